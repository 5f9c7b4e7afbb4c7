// Cutting the filtered image into ridge and background, and closing small holes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/image.h"
#include "enhance/binarize_ridges.h"
#include "enhance/fill_ridge_holes.h"
#include "support/golden.h"

using namespace revad;

namespace {

std::vector<uint8_t> Filled(uint8_t v) { return std::vector<uint8_t>(kImageSize, v); }

std::vector<uint8_t> InnerCells(uint8_t code) {
    std::vector<uint8_t> map(kBlockCount, 0);
    for (int by = 1; by < kBlockRows - 1; ++by)
        for (int bx = 1; bx < kBlockCols - 1; ++bx) map[BlockIndex(bx, by)] = code;
    return map;
}

// Every pixel 0 or 1, and every 1 inside the ridge margin.
void ExpectRidgeImage(const std::vector<uint8_t>& img) {
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            const uint8_t v = img[PixelIndex(x, y)];
            ASSERT_LE(v, 1) << x << "," << y;
            if (x < 8 || x > 247 || y < 8 || y > 279) {
                ASSERT_EQ(v, 0) << x << "," << y;
            }
        }
}

// The fill turns background into ridge, never the other way.
void ExpectOnlyAdded(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    for (int i = 0; i < kImageSize; ++i)
        if (before[i] == 1) {
            ASSERT_EQ(after[i], 1) << i;
        }
}

}  // namespace

TEST(BinarizeRidges, GreyRules) {
    struct Case {
        uint8_t code;
        uint8_t grey;
        uint8_t a, b;  // the two cross-ridge neighbours
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 0, 255, 255, 0},      // background block, however dark
        {1, 9, 0, 0, 1},          // too dark to compare
        {1, 251, 255, 255, 0},    // too bright to compare
        {1, 10, 10, 10, 1},       // A + B = 2v
        {1, 10, 9, 10, 0},        // one below
        {1, 250, 250, 250, 1},
        {1, 250, 250, 249, 0},
        {1, 100, 0, 201, 1},      // the mean counts, not either side
    };
    for (const auto& c : cases) {
        auto img = Filled(128);
        const auto orient = InnerCells(c.code);
        img[PixelIndex(100, 100)] = c.grey;
        img[PixelIndex(100, 98)] = c.a;
        img[PixelIndex(100, 102)] = c.b;
        BinarizeRidges(StageImage(img.data()), OrientMap::CopyOf(orient.data()));
        EXPECT_EQ(img[PixelIndex(100, 100)], c.expected)
            << "code " << int(c.code) << " grey " << int(c.grey) << " A " << int(c.a) << " B " << int(c.b);
    }
}

TEST(BinarizeRidges, ComparesAcrossTheRidgeOfEachCode) {
    // The pair of each code, as (dx, dy) of the first pixel; the second is opposite.
    const int pairs[9][2] = {{0, 0}, {0, -2}, {-1, -2}, {-2, -2}, {-2, -1}, {-2, 0}, {2, -1}, {2, -2}, {1, -2}};
    for (int code = 1; code <= 8; ++code) {
        const int dx = pairs[code][0], dy = pairs[code][1];
        // On black, only the true pair can reach 2v; on white, only the true pair can fall short.
        for (const uint8_t field : {uint8_t{0}, uint8_t{255}}) {
            auto img = Filled(field);
            img[PixelIndex(100, 100)] = 100;
            img[PixelIndex(100 + dx, 100 + dy)] = 100;
            img[PixelIndex(100 - dx, 100 - dy)] = field == 0 ? 100 : 99;
            const auto orient = InnerCells(static_cast<uint8_t>(code));
            BinarizeRidges(StageImage(img.data()), OrientMap::CopyOf(orient.data()));
            EXPECT_EQ(img[PixelIndex(100, 100)], field == 0 ? 1 : 0) << "code " << code << " field " << int(field);
        }
    }
}

TEST(BinarizeRidges, NoiseGivesARidgeImageInsideTheForeground) {
    std::mt19937 rng(11);
    std::vector<uint8_t> img(kImageSize), orient = InnerCells(0);
    for (auto& p : img) p = static_cast<uint8_t>(rng() & 0xff);
    for (int by = 1; by < kBlockRows - 1; ++by)
        for (int bx = 1; bx < kBlockCols - 1; ++bx) orient[BlockIndex(bx, by)] = static_cast<uint8_t>(rng() % 9);
    const auto in = img;
    BinarizeRidges(StageImage(img.data()), OrientMap::CopyOf(orient.data()));
    ExpectRidgeImage(img);
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            if (orient[BlockIndex(x / 8, y / 8)] == 0) {
                ASSERT_EQ(img[PixelIndex(x, y)], 0) << x << "," << y;
            }
    // A flat grey foreground is all ridge (every pixel equals the mean of its pair).
    auto flat = Filled(120);
    const auto all = InnerCells(3);
    BinarizeRidges(StageImage(flat.data()), OrientMap::CopyOf(all.data()));
    for (int y = 8; y <= 279; ++y)
        for (int x = 8; x <= 247; ++x) ASSERT_EQ(flat[PixelIndex(x, y)], 1) << x << "," << y;
    EXPECT_NE(in, img);
}

namespace {

// A 0/1 image drawn from text rows, '#' for ridge, placed with its top-left corner at (x0, y0).
std::vector<uint8_t> Drawn(const std::vector<std::string>& rows, int x0, int y0) {
    auto img = Filled(0);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (rows[r][c] == '#') img[PixelIndex(x0 + static_cast<int>(c), y0 + static_cast<int>(r))] = 1;
    return img;
}

std::vector<std::string> SquareOutline(int side, bool filled) {
    std::vector<std::string> rows(side, std::string(side, filled ? '#' : '.'));
    for (int i = 0; i < side; ++i) rows[0][i] = rows[side - 1][i] = rows[i][0] = rows[i][side - 1] = '#';
    return rows;
}

}  // namespace

TEST(FillRidgeHoles, ClosedShapes) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
        int x0, y0;
    };
    const std::vector<std::string> diamond = {".#.", "#.#", ".#."};
    const std::vector<std::string> diamondFilled = {".#.", "###", ".#."};
    // Open at the top: the walk from the only start climbs above it and gives up.
    const std::vector<std::string> cup = {".#...#", ".#...#", ".#...#", ".#...#", ".#####", "#....."};
    const Case cases[] = {
        {"diamond", diamond, diamondFilled, 100, 100},
        // Right of the right pixel the row is empty to its end, and the next row starts with a
        // recorded pixel: a search that ran on past the row end would fill through it.
        {"diamond near the right margin", diamond, diamondFilled, 245, 200},
        {"5x5 outline", SquareOutline(5, false), SquareOutline(5, true), 40, 40},
        {"11x11 outline", SquareOutline(11, false), SquareOutline(11, true), 237, 269},
        {"12x12 outline stays open", SquareOutline(12, false), SquareOutline(12, false), 60, 8},
        {"cup", cup, cup, 8, 100},
    };
    for (const auto& c : cases) {
        auto img = Drawn(c.before, c.x0, c.y0);
        FillRidgeHoles(StageImage(img.data()));
        EXPECT_EQ(img, Drawn(c.after, c.x0, c.y0)) << c.name;
    }
}

TEST(FillRidgeHoles, NoiseOnlyAddsRidgeAndStaysInside) {
    // Ridge density of a quarter, a half and three quarters.
    for (uint32_t quarters : {1u, 2u, 3u}) {
        std::mt19937 rng(quarters);
        auto img = Filled(0);
        for (int y = 8; y <= 279; ++y)
            for (int x = 8; x <= 247; ++x) img[PixelIndex(x, y)] = rng() % 4 < quarters;
        const auto in = img;
        FillRidgeHoles(StageImage(img.data()));
        ExpectRidgeImage(img);
        ExpectOnlyAdded(in, img);
    }
    // Stray ridge on the image border must not lead the trace outside the image.
    auto border = Filled(0);
    for (int x = 0; x < kImageWidth; ++x) border[PixelIndex(x, 287)] = border[PixelIndex(x, 0)] = (x % 3) != 0;
    for (int y = 0; y < kImageHeight; ++y) border[PixelIndex(0, y)] = border[PixelIndex(255, y)] = (y % 2) != 0;
    const auto strays = border;
    FillRidgeHoles(StageImage(border.data()));
    EXPECT_EQ(border, strays);
}

TEST(BinarizeFill, MatchesGoldenDumps) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        auto img = revad::testing::LoadDump(folder, "07-gabor11.pgm");
        const auto orient = revad::testing::LoadDump(folder, "06-orientmap.pgm");
        ASSERT_EQ(img.size(), static_cast<size_t>(kImageSize));
        ASSERT_EQ(orient.size(), static_cast<size_t>(kBlockCount));
        BinarizeRidges(StageImage(img.data()), OrientMap::CopyOf(orient.data()));
        EXPECT_EQ(img, revad::testing::LoadDump(folder, "09-binarize.pgm"));
        ExpectRidgeImage(img);

        img = revad::testing::LoadDump(folder, "09-binarize.pgm");
        const auto in = img;
        FillRidgeHoles(StageImage(img.data()));
        EXPECT_EQ(img, revad::testing::LoadDump(folder, "10-fill.pgm"));
        ExpectRidgeImage(img);
        ExpectOnlyAdded(in, img);
    }
}
