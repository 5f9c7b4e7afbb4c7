// Smoothing, segmentation and normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/image.h"
#include "prep/normalize_grey.h"
#include "prep/segment_blocks.h"
#include "prep/smooth_image.h"
#include "support/golden.h"

using namespace revad;

namespace {
std::vector<uint8_t> Filled(uint8_t v) { return std::vector<uint8_t>(kImageSize, v); }
}  // namespace

TEST(SmoothImage, UniformImageIsUnchanged) {
    auto img = Filled(137);
    SmoothImage(StageImage(img.data()));
    EXPECT_EQ(img, Filled(137));
}

TEST(SmoothImage, SinglePixelSpreadsAsTheKernel) {
    auto img = Filled(0);
    img[PixelIndex(100, 100)] = 255;
    SmoothImage(StageImage(img.data()));
    // 255 * weight / 100, truncated: the remainder is dropped, never rounded.
    const int expect[5][5] = {{2, 5, 10, 5, 2}, {5, 10, 20, 10, 5}, {10, 20, 40, 20, 10},
                              {5, 10, 20, 10, 5}, {2, 5, 10, 5, 2}};
    int nonzero = 0;
    for (int i = 0; i < kImageSize; ++i) nonzero += img[i] != 0;
    EXPECT_EQ(nonzero, 25);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            EXPECT_EQ(img[PixelIndex(100 + dx, 100 + dy)], expect[dy + 2][dx + 2]) << dx << "," << dy;
        }
}

TEST(SmoothImage, SumOf399GivesThree) {
    auto img = Filled(0);
    // Centre weight 16 * 24 = 384, plus 15 from a corner weight-1 pixel: 399.
    img[PixelIndex(50, 50)] = 24;
    img[PixelIndex(48, 48)] = 15;
    EXPECT_EQ(SmoothPixel(img.data(), 50, 50), 3);
}

TEST(SmoothImage, FrameKeepsItsInput) {
    std::vector<uint8_t> img(kImageSize);
    for (int i = 0; i < kImageSize; ++i) img[i] = static_cast<uint8_t>((i * 37) ^ (i >> 5));
    const auto before = img;
    SmoothImage(StageImage(img.data()));
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            if (x < 2 || x > 253 || y < 2 || y > 285) {
                ASSERT_EQ(img[PixelIndex(x, y)], before[PixelIndex(x, y)]) << x << "," << y;
            }
    // Inner pixels come from the input, not from already smoothed neighbours.
    EXPECT_EQ(img[PixelIndex(2, 2)], SmoothPixel(before.data(), 2, 2));
    EXPECT_EQ(img[PixelIndex(200, 150)], SmoothPixel(before.data(), 150, 200));
}

namespace {
// An image whose blocks are flat (variance 0) or a 0/200 checkerboard (variance 10000).
std::vector<uint8_t> BlockPattern(const std::vector<std::pair<int, int>>& textured) {
    auto img = Filled(100);
    for (auto [bx, by] : textured)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) img[PixelIndex(bx * 8 + x, by * 8 + y)] = ((x + y) & 1) ? 200 : 0;
    return img;
}
}  // namespace

TEST(SegmentBlocks, UniformImageHasNoForeground) {
    auto img = Filled(90);
    BlockMask mask;
    int cx = -1, cy = -1;
    EXPECT_EQ(SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy), 0);
    for (uint8_t m : mask) ASSERT_EQ(m, 1);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
}

TEST(SegmentBlocks, AllBlocksEquallyTexturedLoseOnlyTheInnerCorners) {
    std::vector<std::pair<int, int>> all;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) all.push_back({bx, by});
    auto img = BlockPattern(all);
    BlockMask mask;
    int cx = 0, cy = 0;
    EXPECT_EQ(SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy), 99);
    EXPECT_EQ(cx, 124);
    EXPECT_EQ(cy, 140);
    for (auto [bx, by] : std::vector<std::pair<int, int>>{{1, 1}, {30, 1}, {1, 34}, {30, 34}, {0, 5}, {31, 5}})
        EXPECT_EQ(mask[BlockIndex(bx, by)], 1) << bx << "," << by;
    EXPECT_EQ(mask[BlockIndex(2, 1)], 0);
}

TEST(SegmentBlocks, VotesAndSweeps) {
    // A solid 6 x 6 patch, an isolated block far away, and a hole in the patch.
    std::vector<std::pair<int, int>> blocks;
    for (int by = 10; by < 16; ++by)
        for (int bx = 10; bx < 16; ++bx)
            if (!(bx == 12 && by == 12)) blocks.push_back({bx, by});
    blocks.push_back({25, 30});
    auto img = BlockPattern(blocks);
    BlockMask mask;
    int cx, cy;
    SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy);
    EXPECT_EQ(mask[BlockIndex(25, 30)], 1);  // isolated: removed by the vote
    EXPECT_EQ(mask[BlockIndex(12, 12)], 0);  // hole: filled by the vote
    for (int bx = 10; bx <= 15; ++bx) EXPECT_EQ(mask[BlockIndex(bx, 11)], 0);
    EXPECT_EQ(mask[BlockIndex(16, 11)], 1);
}

TEST(SegmentBlocks, RowSweepFillsFromTheLeftRunToColumn15) {
    // Foreground in columns 3..5 of rows 10..14 (five rows so the votes keep it).
    std::vector<std::pair<int, int>> blocks;
    for (int by = 10; by <= 14; ++by)
        for (int bx = 3; bx <= 5; ++bx) blocks.push_back({bx, by});
    auto img = BlockPattern(blocks);
    BlockMask mask;
    int cx, cy;
    SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy);
    for (int bx = 3; bx <= 15; ++bx) EXPECT_EQ(mask[BlockIndex(bx, 12)], 0) << bx;
    EXPECT_EQ(mask[BlockIndex(16, 12)], 1);
    EXPECT_EQ(mask[BlockIndex(2, 12)], 1);
}

TEST(SegmentBlocks, VarianceEqualToThresholdStaysBackground) {
    // 25 blocks with k pixels at 100 +- 4 and the rest at 100: variance k * 16 / 64.
    // With so little texture T = 25 * v / 9216 + 10 = 10.
    auto textured = [](int k) {
        auto img = Filled(100);
        for (int by = 5; by <= 9; ++by)
            for (int bx = 5; bx <= 9; ++bx)
                for (int j = 0; j < k; ++j)
                    img[PixelIndex(bx * 8 + j % 8, by * 8 + j / 8)] = (j & 1) ? 96 : 104;
        return img;
    };
    BlockMask mask;
    int cx, cy;
    auto img = textured(40);  // variance 10 = T
    SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy);
    EXPECT_EQ(mask[BlockIndex(7, 7)], 1);
    img = textured(44);  // variance 11 > T
    SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy);
    EXPECT_EQ(mask[BlockIndex(7, 7)], 0);
}

TEST(SegmentBlocks, ColumnSweepFillsBetweenForegroundCells) {
    // Two separate horizontal bands: after the row sweeps, column 20 has
    // foreground in rows 5..7 and 20..22 only, and the column sweep joins them.
    std::vector<std::pair<int, int>> blocks;
    for (int by : {5, 6, 7, 20, 21, 22})
        for (int bx = 14; bx <= 25; ++bx) blocks.push_back({bx, by});
    auto img = BlockPattern(blocks);
    BlockMask mask;
    int cx, cy;
    SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy);
    for (int by = 5; by <= 22; ++by) EXPECT_EQ(mask[BlockIndex(20, by)], 0) << by;
    EXPECT_EQ(mask[BlockIndex(20, 4)], 1);
    EXPECT_EQ(mask[BlockIndex(20, 23)], 1);
}

namespace {
// An image whose foreground (every block inside the ring) alternates mean - d, mean + d.
std::vector<uint8_t> Alternating(int mean, int d) {
    std::vector<uint8_t> img(kImageSize);
    for (int i = 0; i < kImageSize; ++i) img[i] = static_cast<uint8_t>(((i + i / 256) & 1) ? mean + d : mean - d);
    return img;
}
std::vector<uint8_t> InnerForeground() {
    std::vector<uint8_t> mask(kBlockCount, 1);
    for (int by = 1; by <= 34; ++by)
        for (int bx = 1; bx <= 30; ++bx) mask[BlockIndex(bx, by)] = 0;
    return mask;
}
}  // namespace

TEST(NormalizeGrey, LowVarianceOrNoForegroundLeavesTheImage) {
    auto mask = InnerForeground();
    // d = 9 gives variance 81 < 100.
    auto img = Alternating(100, 9);
    const auto before = img;
    NormalizeGrey(StageImage(img.data()), BlockMask::CopyOf(mask.data()));
    EXPECT_EQ(img, before);
    std::vector<uint8_t> background(kBlockCount, 1);
    img = Alternating(100, 50);
    const auto before2 = img;
    NormalizeGrey(StageImage(img.data()), BlockMask::CopyOf(background.data()));
    EXPECT_EQ(img, before2);
}

TEST(NormalizeGrey, MapsAroundTheMeanWithTruncation) {
    auto mask = InnerForeground();
    struct Case {
        int d;        // variance d * d
        int pixel;    // offset from the mean, put into the outer ring (background, mapped all the same)
        int expect;
    } cases[] = {
        {10, 10, 154}, {10, -10, 86}, {10, 100, 255}, {10, -100, 0},  // variance 100
        {20, 0, 120},  {20, 3, 125},  {20, -3, 115},                   // variance 400: 3 * 1.73 -> 5
    };
    for (const Case& c : cases) {
        auto img = Alternating(128, c.d);
        img[PixelIndex(0, 0)] = static_cast<uint8_t>(128 + c.pixel);
        NormalizeGrey(StageImage(img.data()), BlockMask::CopyOf(mask.data()));
        EXPECT_EQ(img[PixelIndex(0, 0)], c.expect) << "d=" << c.d << " pixel=" << c.pixel;
    }
}

TEST(NormalizeGrey, Variance1200OnlyShifts) {
    // Mean 100 and variance 1200 need a mix: 3/4 of pixels at +20, 1/4 at -60 gives mean 0,
    // variance 0.75 * 400 + 0.25 * 3600 = 1200.
    auto mask = InnerForeground();
    std::vector<uint8_t> img(kImageSize);
    for (int i = 0; i < kImageSize; ++i) img[i] = (i % 4 == 0) ? 40 : 120;
    img[PixelIndex(0, 0)] = 200;  // 100 above the mean
    img[PixelIndex(1, 0)] = 0;    // 100 below
    NormalizeGrey(StageImage(img.data()), BlockMask::CopyOf(mask.data()));
    EXPECT_EQ(img[PixelIndex(0, 0)], 220);
    EXPECT_EQ(img[PixelIndex(1, 0)], 20);
    EXPECT_EQ(img[PixelIndex(10, 10)], 140);
}

// The prep stages against the expected outputs of the real prints.
TEST(PrepGolden, MatchesGoldenDumps) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        auto img = revad::testing::LoadDump(folder, "01-smooth.pgm");
        ASSERT_EQ(img.size(), static_cast<size_t>(kImageSize));
        BlockMask mask;
        int cx, cy;
        const int percent = SegmentBlocks(ConstStageImage(img.data()), mask, &cx, &cy);
        const auto seg = revad::testing::ReadText(folder + "/02-segment.json");
        EXPECT_EQ(cx, revad::testing::JsonInts(seg, "centroid_x").at(0));
        EXPECT_EQ(cy, revad::testing::JsonInts(seg, "centroid_y").at(0));
        EXPECT_EQ(percent, revad::testing::JsonInts(seg, "percent").at(0));
        EXPECT_EQ(std::vector<uint8_t>(mask.begin(), mask.end()), revad::testing::LoadDump(folder, "02-blockmask.pgm"));
        NormalizeGrey(StageImage(img.data()), mask);
        EXPECT_EQ(img, revad::testing::LoadDump(folder, "03-normalize.pgm"));
    }
}
