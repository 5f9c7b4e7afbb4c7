// Thinning, skeleton clean-up and the neighbourhood routines they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"
#include "enhance/clean_skeleton.h"
#include "enhance/thin_pass.h"
#include "enhance/thin_ridges.h"
#include "support/golden.h"

using namespace revad;

namespace {

using Image = std::vector<uint8_t>;
using Art = std::vector<std::string>;

// '#' is a ridge pixel; the top-left character lands on (x0, y0).
Image Draw(const Art& art, int x0 = 100, int y0 = 100) {
    Image img(kImageSize, 0);
    for (size_t r = 0; r < art.size(); ++r)
        for (size_t c = 0; c < art[r].size(); ++c)
            if (art[r][c] == '#') img[PixelIndex(x0 + static_cast<int>(c), y0 + static_cast<int>(r))] = 1;
    return img;
}

// The ridge pixels of the window as art, for readable failures.
Art Render(const Image& img, int x0, int y0, int w, int h) {
    Art art;
    for (int y = y0; y < y0 + h; ++y) {
        std::string row;
        for (int x = x0; x < x0 + w; ++x) row += img[PixelIndex(x, y)] ? '#' : '.';
        art.push_back(row);
    }
    return art;
}

int PopCount(int v) { return __builtin_popcount(static_cast<unsigned>(v)); }

// Yokoi's 8-connectivity number of a live-neighbour code.
int Yokoi8(int q) {
    auto b = [q](int k) { return ((q >> (k & 7)) & 1) ^ 1; };
    int n = 0;
    for (int k = 0; k < 8; k += 2) n += b(k) - b(k) * b(k + 1) * b(k + 2);
    return n;
}

bool Entry(const uint16_t* table, int e) { return (table[e >> 4] >> (e & 15)) & 1; }

void ExpectOnlyZeroOne(const Image& img) {
    for (int i = 0; i < kImageSize; ++i) ASSERT_LE(img[i], 1) << "pixel " << i % kImageWidth << "," << i / kImageWidth;
}

void ExpectSubsetOf(const Image& out, const Image& in) {
    for (int i = 0; i < kImageSize; ++i)
        if (out[i]) {
            ASSERT_TRUE(in[i]) << "pixel " << i % kImageWidth << "," << i / kImageWidth << " appeared";
        }
}

}  // namespace

// ---------------------------------------------------------------------------
// Neighbourhood routines

TEST(Neighbours, ScanGivesBitOfEachDirection) {
    for (int k = 0; k < 8; ++k) {
        Image img(kImageSize, 0);
        img[PixelIndex(50 + DIR_STEPS[k].dx, 60 + DIR_STEPS[k].dy)] = 1;
        const NeighbourScan s = ScanNeighbours(&img[PixelIndex(50, 60)]);
        EXPECT_EQ(s.code, 1 << k) << "direction " << k;
        EXPECT_EQ(s.count, 1) << "direction " << k;
        EXPECT_EQ(PixelIndex(50, 60) + STEP_OFFSETS[k], PixelIndex(50 + DIR_STEPS[k].dx, 60 + DIR_STEPS[k].dy));
    }
}

TEST(Neighbours, ScanTestsBitZeroOnly) {
    struct Case {
        uint8_t neighbours, centre;
        int code, count;
    };
    // The centre's own value is never read; 3 counts as ridge, 2 as background.
    const Case cases[] = {{1, 0, 255, 8}, {1, 1, 255, 8}, {3, 0, 255, 8}, {2, 1, 0, 0}, {0, 1, 0, 0}, {254, 0, 0, 0}};
    for (const Case& c : cases) {
        Image img(kImageSize, 0);
        for (int k = 0; k < 8; ++k) img[PixelIndex(20 + DIR_STEPS[k].dx, 30 + DIR_STEPS[k].dy)] = c.neighbours;
        img[PixelIndex(20, 30)] = c.centre;
        const NeighbourScan s = ScanNeighbours(&img[PixelIndex(20, 30)]);
        EXPECT_EQ(s.code, c.code) << int(c.neighbours);
        EXPECT_EQ(s.count, c.count) << int(c.neighbours);
    }
}

TEST(Neighbours, PruneDropsDiagonalsTouchingAnOrthogonal) {
    struct Case {
        int code, pruned, flag;
    };
    const Case cases[] = {{7, 5, 1}, {10, 10, 0}, {255, 85, 1}, {0, 0, 0}, {0x82, 0x82, 0}, {0x81, 0x01, 1}};
    for (const Case& c : cases) {
        int pruned = -1;
        EXPECT_EQ(PruneNeighbourCode(c.code, &pruned), c.flag) << c.code;
        EXPECT_EQ(pruned, c.pruned) << c.code;
    }
    // Every code against the sequential formulation: clear bit k|1 whenever
    // bits k and k+1 of the code as updated so far are both set.
    for (int code = 0; code < 256; ++code) {
        int expect = code;
        for (int k = 0; k < 8; ++k)
            if ((expect >> k & 1) && (expect >> ((k + 1) & 7) & 1)) expect &= ~(1 << (k | 1));
        int pruned = -1;
        EXPECT_EQ(PruneNeighbourCode(code, &pruned), expect != code ? 1 : 0) << code;
        EXPECT_EQ(pruned, expect) << code;
    }
}

TEST(Neighbours, CodeToDirectionRoundsTheLogarithm) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(CodeToDirection(1 << k), k);
    EXPECT_EQ(CodeToDirection(5), 2);
    EXPECT_EQ(CodeToDirection(6), 3);
    EXPECT_EQ(CodeToDirection(181), 7);
    EXPECT_EQ(CodeToDirection(182), 8);
    // Above its highest bit h a code moves to h + 1 from these thresholds on.
    const int threshold[8] = {256, 3, 6, 12, 23, 46, 91, 182};
    for (int code = 1; code < 256; ++code) {
        const int h = 31 - __builtin_clz(static_cast<unsigned>(code));
        EXPECT_EQ(CodeToDirection(code), code >= threshold[h] ? h + 1 : h) << code;
        EXPECT_EQ(CodeToDirection(code), CodeToDirectionLog(code)) << code;
    }
}

// ---------------------------------------------------------------------------
// Thinning

TEST(ThinRidges, TablesFollowTheConnectivityRule) {
    struct Pass {
        const uint16_t* tableAcrossGone;  // codes whose `across` neighbour is not live
        const uint16_t* tableAcrossLive;   // codes whose `across` neighbour is live
        int across;                 // E for the horizontal pass, N for the vertical one
    };
    const Pass passes[] = {{EAST_EDGE_TABLE, WEST_EDGE_TABLE, 0}, {NORTH_EDGE_TABLE, SOUTH_EDGE_TABLE, 2}};
    for (const Pass& pass : passes) {
        const int a = pass.across, b = (pass.across + 4) & 7;
        int lookedUp = 0, deleting = 0;
        for (int q = 0; q < 256; ++q) {
            const bool sideA = q >> a & 1, sideB = q >> b & 1;
            if (sideA && sideB) continue;  // passed by before any look-up
            ++lookedUp;
            const bool rule = Yokoi8(q) == 1 && PopCount(q) >= 2 && (sideA || sideB);
            deleting += rule;
            const uint16_t* table = sideA ? pass.tableAcrossLive : pass.tableAcrossGone;
            EXPECT_EQ(Entry(table, q), rule) << "pass " << a << " code " << q;
            // The same decision as logic on whole rows of pixels.
            uint64_t n[8];
            for (int k = 0; k < 8; ++k) n[k] = (q >> k & 1) ? ~uint64_t{0} : 0;
            const thinning::DeletionMasks<uint64_t> d = thinning::PassDeletions(a, n);
            EXPECT_EQ(((d.always | (n[4] & d.withWest)) & 1) != 0, rule) << "pass " << a << " code " << q;
        }
        EXPECT_EQ(lookedUp, 192);
        EXPECT_EQ(deleting, 70);
    }
    for (const uint16_t* table : {EAST_EDGE_TABLE, WEST_EDGE_TABLE, NORTH_EDGE_TABLE, SOUTH_EDGE_TABLE}) {
        int set = 0;
        for (int e = 0; e < 256; ++e) set += Entry(table, e);
        EXPECT_EQ(set, 70);
    }
}

TEST(ThinRidges, ShapesThinAsExpected) {
    const std::string bar30(30, '#');
    const std::string bar28 = "." + std::string(28, '#') + ".";
    Art stairs, diagonal;
    for (int i = 0; i < 10; ++i) {
        stairs.push_back(std::string(i, '.') + "##");
        diagonal.push_back(std::string(i + 1, '.') + "#");
    }
    struct Case {
        const char* name;
        Art in, out;
        int iterations;  // 0: not checked
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, 2},
        {"isolated pixel", {"#"}, {"#"}, 2},
        {"horizontal line", {"##########"}, {"##########"}, 2},
        {"vertical line", {"#", "#", "#", "#", "#", "#"}, {"#", "#", "#", "#", "#", "#"}, 2},
        {"falling diagonal", {"#...", ".#..", "..#.", "...#"}, {"#...", ".#..", "..#.", "...#"}, 2},
        {"rising diagonal", {"...#", "..#.", ".#..", "#..."}, {"...#", "..#.", ".#..", "#..."}, 2},
        // The pixel over the stem is redundant for 8-connectivity and goes.
        {"T junction", {"#####", "..#..", "..#..", "..#.."}, {"##.##", "..#..", "..#..", "..#.."}, 3},
        {"2 x 30 bar", {bar30, bar30}, {"", bar28}, 3},
        {"3 x 3 square", {"###", "###", "###"}, {".#.", ".#.", ".#."}, 0},
        {"staircase", stairs, diagonal, 0},
        // Clearing deletions at once, instead of when their row is next
        // examined, thins the fourth row to ".#.#..#".
        {"delayed clearing",
         {".....#.", "####...", "#.#.#..", ".###..#", ".####.#", "#.##.##"},
         {".....#.", ".#.#...", "#.#.#..", ".###..#", ".#..#.#", "#....#."},
         0},
        // Examining every row each iteration, instead of only those near a
        // change, keeps one pixel fewer in the seventh row.
        {"row skipping",
         {"#.###.", ".#..##", "###.#.", "######", "######", "####.#", ".####.", "#.####", "##.##."},
         {"#.##..", ".#..#.", ".#..#.", "..#.#.", "...##.", "..#..#", ".##.#.", "#.##..", ".#...."},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = Draw(c.in);
        const int iterations = ThinRidges(StageImage(img.data()));
        if (c.iterations) {
            EXPECT_EQ(iterations, c.iterations);
        }
        EXPECT_EQ(Render(img, 98, 98, 36, 16), Render(Draw(c.out), 98, 98, 36, 16));
        EXPECT_EQ(img, Draw(c.out));
    }
}

TEST(ThinRidges, ThickRidgeKeepsItsEndsAndConnectivity) {
    // A 5-pixel-thick L: the skeleton must stay one connected piece reaching
    // into both arms.
    Art art;
    for (int r = 0; r < 30; ++r) art.push_back(r < 25 ? "#####" : std::string(30, '#'));
    Image img = Draw(art, 40, 40);
    ThinRidges(StageImage(img.data()));
    ExpectOnlyZeroOne(img);
    ExpectSubsetOf(img, Draw(art, 40, 40));
    // Flood the skeleton from one pixel and check it covers everything.
    std::vector<int> stack;
    Image seen(kImageSize, 0);
    int total = 0, topmost = kImageHeight, rightmost = 0;
    for (int i = 0; i < kImageSize; ++i)
        if (img[i]) {
            ++total;
            if (stack.empty()) stack.push_back(i), seen[i] = 1;
        }
    int reached = 0;
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        ++reached;
        topmost = std::min(topmost, i / kImageWidth);
        rightmost = std::max(rightmost, i % kImageWidth);
        for (int k = 0; k < 8; ++k) {
            const int j = i + STEP_OFFSETS[k];
            if (img[j] && !seen[j]) seen[j] = 1, stack.push_back(j);
        }
    }
    EXPECT_EQ(reached, total);
    EXPECT_LE(topmost, 43);
    EXPECT_GE(rightmost, 66);
}

TEST(ThinRidges, AnyImageWithinTheMarginTerminatesAsZeroOne) {
    std::mt19937 rng(20240611);
    for (int percent : {5, 30, 50, 70, 95, 100}) {
        SCOPED_TRACE(percent);
        Image in(kImageSize, 0);
        for (int y = 8; y <= 279; ++y)
            for (int x = 8; x <= 247; ++x) in[PixelIndex(x, y)] = static_cast<int>(rng() % 100) < percent;
        Image img = in;
        const int iterations = ThinRidges(StageImage(img.data()));
        EXPECT_GE(iterations, 2);
        ExpectOnlyZeroOne(img);
        ExpectSubsetOf(img, in);
        for (int y = 0; y < kImageHeight; ++y) ASSERT_EQ(img[PixelIndex(0, y)], 0);
        const Image thin = img;
        CleanSkeleton(StageImage(img.data()));
        ExpectOnlyZeroOne(img);
        ExpectSubsetOf(img, thin);
    }
}

// ---------------------------------------------------------------------------
// Skeleton clean-up

TEST(CleanSkeleton, ShortIsolatedPiecesGoLongOnesStay) {
    struct Case {
        const char* name;
        Art art;
        bool stays;
    };
    auto line = [](int n) { return Art{std::string(n, '#')}; };
    auto column = [](int n) { return Art(n, "#"); };
    auto diagonal = [](int n) {
        Art art;
        for (int i = 0; i < n; ++i) art.push_back(std::string(i, '.') + "#");
        return art;
    };
    const std::vector<Case> cases = {
        {"1 pixel", line(1), false},       {"2 pixels", line(2), false},
        {"8 pixels", line(8), false},      {"9 pixels", line(9), true},
        {"vertical 8", column(8), false},  {"vertical 9", column(9), true},
        {"diagonal 8", diagonal(8), false}, {"diagonal 9", diagonal(9), true},
        {"bent 8", {"####", "....####"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = Draw(c.art);
        CleanSkeleton(StageImage(img.data()));
        EXPECT_EQ(img, c.stays ? Draw(c.art) : Image(kImageSize, 0));
    }
}

// Short strokes that run into the image frame, as a direct caller may pass them: the walk ends at
// the frame without looking past it, erases what it walked and leaves the frame pixel.
TEST(CleanSkeleton, WalksStopAtTheImageFrame) {
    Image img(kImageSize, 0);
    const int frame[4][2] = {{100, 0}, {50, kImageHeight - 1}, {0, 100}, {kImageWidth - 1, 150}};
    for (int i = 0; i <= 8; ++i) {
        img[PixelIndex(100, i)] = 1;                     // up to the top row
        img[PixelIndex(50, kImageHeight - 1 - i)] = 1;   // down to the bottom row
        img[PixelIndex(i, 100)] = 1;                     // to the left column
        img[PixelIndex(kImageWidth - 1 - i, 150)] = 1;   // to the right column
    }
    Image expected(kImageSize, 0);
    for (const auto& p : frame) expected[PixelIndex(p[0], p[1])] = 1;
    for (CpuLevel level : {CpuLevel::Scalar, CpuLevel::Avx2, CpuLevel::Avx512, CpuLevel::Neon}) {
        if (level > DetectedCpuLevel() && level != CpuLevel::Scalar) continue;
        const auto clean = KernelsFor(level).cleanSkeleton;
        Image out = img;
        clean(out.data());
        EXPECT_EQ(out, expected);
    }
}

TEST(CleanSkeleton, SpursGoWithTheirRootRidgesStay) {
    const std::string ridge41(41, '#');
    auto hanging = [&](int spur) {
        Art art{ridge41};
        for (int i = 0; i < spur; ++i) art.push_back(std::string(20, '.') + "#");
        return art;
    };
    Art diagonalSpur{ridge41};
    for (int i = 1; i <= 5; ++i) diagonalSpur.push_back(std::string(20 + i, '.') + "#");
    // A Y whose short arm is a spur: the fork pixel has NW, SW and E, spread
    // out, so it is a true junction and stays.
    Art fork;
    for (int r = 0; r < 12; ++r) fork.push_back(std::string(r, '.') + "#");
    fork.push_back(std::string(12, '.') + "######");
    for (int r = 13; r < 25; ++r) fork.push_back(std::string(24 - r, '.') + "#");
    Art forkKept = fork;
    forkKept[12] = std::string(12, '.') + "#";
    // A spur whose root touches the ridge at E and SE only: bits 7 and 0 are
    // neighbours around the ring too.
    Art wrap;
    for (int r = 0; r < 12; ++r) wrap.push_back(std::string(23 - r, '.') + "#");
    wrap.push_back(std::string(4, '.') + std::string(8, '#'));
    for (int r = 13; r < 26; ++r) wrap.push_back(std::string(11, '.') + "#");
    Art wrapKept = wrap;
    wrapKept[12] = std::string(11, '.') + "#";

    struct Case {
        const char* name;
        Art in, out;
    };
    const std::vector<Case> cases = {
        {"vertical spur of 9", hanging(9), {ridge41}},
        {"vertical spur of 10", hanging(10), hanging(10)},
        {"diagonal spur of 5", diagonalSpur, {ridge41}},
        {"spur at a true junction", fork, forkKept},
        {"root touching E and SE", wrap, wrapKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = Draw(c.in, 60, 60);
        CleanSkeleton(StageImage(img.data()));
        EXPECT_EQ(Render(img, 58, 58, 45, 28), Render(Draw(c.out, 60, 60), 58, 58, 45, 28));
    }
}

// ---------------------------------------------------------------------------
// Real prints

TEST(SkeletonGolden, MatchesGoldenDumps) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        auto img = revad::testing::LoadDump(folder, "10-fill.pgm");
        ASSERT_EQ(img.size(), static_cast<size_t>(kImageSize));
        ThinRidges(StageImage(img.data()));
        EXPECT_EQ(img, revad::testing::LoadDump(folder, "11-thin.pgm"));
        ExpectOnlyZeroOne(img);
        for (int y = 0; y < kImageHeight; ++y) ASSERT_EQ(img[PixelIndex(0, y)], 0);
        for (int y = 0; y + 1 < kImageHeight; ++y)
            for (int x = 0; x + 1 < kImageWidth; ++x)
                ASSERT_FALSE(img[PixelIndex(x, y)] && img[PixelIndex(x + 1, y)] && img[PixelIndex(x, y + 1)] &&
                             img[PixelIndex(x + 1, y + 1)])
                    << "2x2 block at " << x << "," << y;

        img = revad::testing::LoadDump(folder, "11-thin.pgm");
        CleanSkeleton(StageImage(img.data()));
        EXPECT_EQ(img, revad::testing::LoadDump(folder, "12-clean.pgm"));
    }
}
