// Candidate scan, ridge following, minutia directions and the false-minutiae passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "common/directions.h"
#include "common/image.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/extract_char_file.h"
#include "minutiae/filter_minutiae.h"
#include "minutiae/follow_ridge.h"
#include "support/golden.h"

using namespace revad;

namespace {

// A 0/1 skeleton drawn in code.
struct Skeleton {
    std::vector<uint8_t> px = std::vector<uint8_t>(kImageSize, 0);

    void Set(int x, int y) { px[PixelIndex(x, y)] = 1; }
    // (x, y) and len pixels leaving it in direction d.
    void Ray(int x, int y, int d, int len) {
        for (int i = 0; i <= len; ++i) Set(x + DIR_STEPS[d].dx * i, y + DIR_STEPS[d].dy * i);
    }
    // An 8-connected line with one pixel per step of its major axis, ends included.
    void Line(int x0, int y0, int x1, int y1) {
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= n; ++i)
            Set(x0 + static_cast<int>(std::lround((x1 - x0) * i / static_cast<double>(n))),
                y0 + static_cast<int>(std::lround((y1 - y0) * i / static_cast<double>(n))));
    }
    const uint8_t* data() const { return px.data(); }
};

// Background outer ring of blocks, foreground inside.
std::vector<uint8_t> InnerForeground() {
    std::vector<uint8_t> mask(kBlockCount, 0);
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx)
            if (bx == 0 || by == 0 || bx == kBlockCols - 1 || by == kBlockRows - 1) mask[BlockIndex(bx, by)] = 1;
    return mask;
}

// count ending candidates: two-pixel dashes (two each) and one T (three) when count is odd.
Skeleton EndingField(int count) {
    Skeleton s;
    int slot = 0;
    auto next = [&](int* x, int* y) {
        *x = 12 + (slot % 50) * 4;
        *y = 12 + (slot / 50) * 4;
        ++slot;
    };
    int x, y;
    if (count % 2 == 1) {
        next(&x, &y);
        s.Line(x, y, x + 4, y);
        s.Line(x + 2, y + 1, x + 2, y + 2);
        next(&x, &y);
        count -= 3;
    }
    for (; count > 0; count -= 2) {
        next(&x, &y);
        s.Set(x, y);
        s.Set(x + 1, y);
    }
    return s;
}

bool Contains(const MinutiaPoint* list, int n, int x, int y) {
    for (int i = 0; i < n; ++i)
        if (list[i].x == x && list[i].y == y) return true;
    return false;
}

MinutiaLists Endings(std::initializer_list<MinutiaRecord> records) {
    MinutiaLists lists{};
    for (const MinutiaRecord& r : records) {
        lists.endings[lists.endingCount++] = r;
        lists.endingCandidates[lists.endingCandidateCount++] = {r.x, r.y};
    }
    return lists;
}

MinutiaLists Bifurcations(std::initializer_list<MinutiaRecord> records) {
    MinutiaLists lists{};
    for (const MinutiaRecord& r : records) {
        lists.bifurcations[lists.bifurcationCount++] = r;
        lists.bifurcationCandidates[lists.bifurcationCandidateCount++] = {r.x, r.y};
    }
    return lists;
}

std::vector<std::pair<int, int>> Positions(const MinutiaRecord* r, int n) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(r[i].x, r[i].y);
    return out;
}
using Points = std::vector<std::pair<int, int>>;

}  // namespace

// ---------------------------------------------------------------- candidate scan

TEST(DetectMinutiae, KindFollowsTheNeighbourhood) {
    enum Kind { None, Ending, Fork };
    struct Case {
        std::vector<int> dirs;  // ridge neighbours of the pixel, as direction numbers
        Kind kind;
    } cases[] = {
        {{}, None},                         // isolated pixel
        {{0}, Ending},                      // end of a line
        {{0, 4}, None},                     // inside a line
        {{0, 4, 6}, Fork},                  // east, west, south: three branches
        {{0, 1, 6}, None},                  // north-east touches east: a corner, not a fork
        {{1, 3, 6}, Fork},                  // diagonals that touch nothing
        {{0, 2, 4, 6}, None},               // even count
        {{0, 1, 2, 4, 6}, Ending},          // five
        {{0, 1, 2, 3, 4, 5, 6}, Ending},    // seven
        {{0, 1, 2, 3, 4, 5, 6, 7}, None},   // eight
    };
    for (const Case& c : cases) {
        Skeleton s;
        s.Set(100, 100);
        for (int d : c.dirs) s.Set(100 + DIR_STEPS[d].dx, 100 + DIR_STEPS[d].dy);
        MinutiaLists lists{};
        ScanCandidates(s.data(), &lists);
        const bool ending = Contains(lists.endingCandidates, lists.endingCandidateCount, 100, 100);
        const bool fork = Contains(lists.bifurcationCandidates, lists.bifurcationCandidateCount, 100, 100);
        EXPECT_EQ(ending, c.kind == Ending) << ::testing::PrintToString(c.dirs);
        EXPECT_EQ(fork, c.kind == Fork) << ::testing::PrintToString(c.dirs);
    }
}

TEST(DetectMinutiae, FrameIsNotScannedAndOrderIsRaster) {
    Skeleton s;
    s.Line(3, 100, 20, 100);   // left end inside the frame
    s.Line(30, 285, 30, 270);  // lower end inside the frame
    s.Line(250, 40, 240, 40);  // right end inside the frame
    MinutiaLists lists{};
    ScanCandidates(s.data(), &lists);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < lists.endingCandidateCount; ++i)
        got.emplace_back(lists.endingCandidates[i].x, lists.endingCandidates[i].y);
    EXPECT_EQ(got, (Points{{240, 40}, {20, 100}, {30, 270}}));
}

TEST(DetectMinutiae, EndingCountLimits) {
    const uint8_t canary = 0xA5;
    for (const auto& [count, ok] : {std::pair{10, false}, {11, true}, {299, true}, {300, false}, {1500, false}}) {
        const Skeleton s = EndingField(count);
        MinutiaLists lists{};
        EXPECT_EQ(ScanCandidates(s.data(), &lists), ok ? 1 : 0) << count;
        EXPECT_EQ(lists.endingCandidateCount, std::min(count, MAX_ENDING_CANDIDATES)) << count;

        if (ok) continue;
        uint8_t charFile[kCharFileSize];
        std::memset(charFile, canary, sizeof charFile);
        MinutiaeReport report;
        report.haveCandidates = report.haveRecords = true;
        const auto mask = InnerForeground();
        EXPECT_EQ(ExtractCharFile(ConstStageImage(s.data()), charFile, OrientMap::CopyOf(mask.data()), BlockMask::CopyOf(mask.data()), RefPoint{}, &report), 0);
        EXPECT_FALSE(report.haveCandidates);
        EXPECT_FALSE(report.haveRecords);
        for (int i = 0; i < kCharFileSize; ++i) ASSERT_EQ(charFile[i], (i == 2 || i == 3) ? 0 : canary) << i;
    }
}

TEST(DetectMinutiae, Only199BifurcationsAreKept) {
    // Two ladders: every rung meets each rail in a three-way fork.
    Skeleton s;
    std::vector<std::pair<int, int>> forks;
    for (int rail : {50, 100}) {
        s.Line(15, rail, 235, rail);
        s.Line(15, rail + 4, 235, rail + 4);
        for (int x = 20; x <= 230; x += 3) s.Line(x, rail + 1, x, rail + 3);
        for (int row : {rail, rail + 4})
            for (int x = 20; x <= 230; x += 3) forks.emplace_back(x, row);
    }
    ASSERT_GT(forks.size(), 200u);
    MinutiaLists lists{};
    ScanCandidates(s.data(), &lists);
    ASSERT_EQ(lists.bifurcationCandidateCount, 199);
    for (int i = 0; i < 199; ++i) {
        ASSERT_EQ(lists.bifurcationCandidates[i].x, forks[i].first) << i;
        ASSERT_EQ(lists.bifurcationCandidates[i].y, forks[i].second) << i;
    }
}

TEST(DetectMinutiae, BlockMaskScreen) {
    // Candidate at (100, 100), block (12, 12); offsets name the background blocks.
    struct Case {
        bool fork;
        std::vector<std::pair<int, int>> background;
        bool kept;
    } cases[] = {
        {false, {}, true},
        {false, {{0, 0}}, true},             // its own block is not looked at
        {false, {{0, -1}}, false},           // above
        {false, {{1, 0}}, false},            // right
        {false, {{-1, -1}, {1, 1}}, true},   // diagonals only
        {true, {{0, -1}}, true},             // one background neighbour is tolerated
        {true, {{1, 1}}, true},
        {true, {{1, 1}, {-1, 0}}, false},
        {true, {{0, 0}, {1, 1}}, true},
    };
    for (const Case& c : cases) {
        auto mask = InnerForeground();
        for (auto [dx, dy] : c.background) mask[BlockIndex(12 + dx, 12 + dy)] = 1;
        MinutiaLists lists{};
        // Neighbours far from the background keep their order around the one tested.
        const MinutiaPoint points[3] = {{60, 60}, {100, 100}, {180, 200}};
        for (const MinutiaPoint& p : points) {
            if (c.fork) lists.bifurcationCandidates[lists.bifurcationCandidateCount++] = p;
            else lists.endingCandidates[lists.endingCandidateCount++] = p;
        }
        ScreenCandidates(BlockMask::CopyOf(mask.data()), &lists);
        const MinutiaPoint* list = c.fork ? lists.bifurcationCandidates : lists.endingCandidates;
        const int n = c.fork ? lists.bifurcationCandidateCount : lists.endingCandidateCount;
        ASSERT_EQ(n, c.kept ? 3 : 2);
        EXPECT_EQ(list[0].x, 60);
        EXPECT_EQ(list[n - 1].x, 180);
    }
}

TEST(DetectMinutiae, NoEndingInsideTheMaskFails) {
    // Foreground blocks 10..15 only; the ladder's rail ends touch the background, its forks do not.
    std::vector<uint8_t> mask(kBlockCount, 1);
    for (int by = 10; by <= 15; ++by)
        for (int bx = 10; bx <= 15; ++bx) mask[BlockIndex(bx, by)] = 0;
    Skeleton s = EndingField(12);
    s.Line(80, 100, 127, 100);
    s.Line(80, 104, 127, 104);
    for (int x = 83; x <= 125; x += 3) s.Line(x, 101, x, 103);
    uint8_t charFile[kCharFileSize];
    std::memset(charFile, 7, sizeof charFile);
    MinutiaeReport report;
    EXPECT_EQ(ExtractCharFile(ConstStageImage(s.data()), charFile, OrientMap::CopyOf(mask.data()), BlockMask::CopyOf(mask.data()), RefPoint{}, &report), 0);
    EXPECT_TRUE(report.haveCandidates);
    EXPECT_FALSE(report.haveRecords);
    EXPECT_EQ(report.lists.endingCandidateCount, 0);
    EXPECT_GT(report.lists.bifurcationCandidateCount, 0);
    EXPECT_EQ(charFile[2], 0);
    EXPECT_EQ(charFile[3], 0);
    EXPECT_EQ(charFile[4], 7);
}

// ---------------------------------------------------------------- ridge following

constexpr StopReason kAll = StopReason::AllStepsTaken, kEnded = StopReason::RidgeEnded,
                     kFork = StopReason::ForkAhead, kNone = StopReason::NoDirection;

TEST(FollowRidge, Walks) {
    Skeleton bar;  // 30 pixels, x = 50..79
    bar.Line(50, 100, 79, 100);
    Skeleton fork = bar;  // splits at x = 79 into two forward branches
    fork.Ray(79, 100, 1, 10);
    fork.Ray(79, 100, 7, 10);
    Skeleton cross;  // arriving from the west at a crossing
    cross.Line(50, 100, 90, 100);
    cross.Line(70, 80, 70, 120);

    struct Case {
        const Skeleton* s;
        int x, y, d, n;
        RidgeWalk expect;
    } cases[] = {
        {&bar, 50, 100, 0, 12, {62, 100, 0, kAll, 12}},
        {&bar, 50, 100, 0, 40, {79, 100, 10, kEnded, 29}},
        {&bar, 50, 100, 0, 29, {79, 100, 10, kEnded, 29}},  // the last pixel reached at the limit still stops
        {&bar, 50, 100, 0, 28, {78, 100, 0, kAll, 28}},
        {&bar, 79, 100, 4, 5, {74, 100, 4, kAll, 5}},
        {&fork, 50, 100, 0, 40, {79, 100, 10, kFork, 29}},
        {&cross, 50, 100, 0, 30, {70, 110, 6, kAll, 30}},  // three ways ahead: the highest direction, south
        {&bar, 60, 100, 10, 12, {60, 100, 10, kNone, 0}},
        {&bar, 60, 100, 8, 30, {60, 100, 8, kNone, 0}},
        {&bar, 60, 100, 0, 0, {60, 100, 0, kAll, 0}},
        {&bar, 50, 100, 2, 5, {50, 99, 10, kEnded, 1}},  // first step off the ridge
    };
    for (const Case& c : cases) {
        const RidgeWalk w = FollowRidge(c.s->data(), c.x, c.y, c.d, c.n);
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " d=" << c.d << " n=" << c.n);
        EXPECT_EQ(w.endX, c.expect.endX);
        EXPECT_EQ(w.endY, c.expect.endY);
        EXPECT_EQ(w.lastDir, c.expect.lastDir);
        EXPECT_EQ(w.reason, c.expect.reason);
        EXPECT_EQ(w.steps, c.expect.steps);
    }
}

TEST(FollowRidge, StopsAtTheImageEdge) {
    Skeleton s;
    s.Line(100, 0, 100, 20);
    s.Line(0, 200, 20, 200);
    const RidgeWalk up = FollowRidge(s.data(), 100, 20, 2, 40);
    EXPECT_EQ(up.reason, StopReason::RidgeEnded);
    EXPECT_EQ(up.endY, 0);
    const RidgeWalk left = FollowRidge(s.data(), 20, 200, 4, 40);
    EXPECT_EQ(left.reason, StopReason::RidgeEnded);
    EXPECT_EQ(left.endX, 0);
}

TEST(VectorDegrees, Table) {
    const int cases[][3] = {
        // dy, dx, degrees
        {1, 1, 45},   {1, -1, 135},  {-1, -1, 225}, {-1, 1, 315}, {0, 1, 360},   {0, -1, 180},
        {0, 0, 0},    {1, 0, 90},    {-1, 0, 270},  {1, 2, 27},   {-1, 2, 333},  {2, -1, 117},
        {-2, -1, 243}, {1, 200, 0},  {-1, 200, 360}, {12, 12, 45}, {-12, 12, 315},
        // Either side of the reach of the tabulated angles.
        {48, 48, 45},  {49, 49, 45},  {1, 48, 1},    {-1, -49, 181},
    };
    for (const auto& c : cases) EXPECT_EQ(VectorDegrees(c[0], c[1]), c[2]) << c[0] << "," << c[1];
}

TEST(MeanAngle, Table) {
    const int cases[][4] = {
        // a, b, mean, difference
        {350, 10, 0, 20}, {10, 350, 0, 20}, {0, 180, 90, 180}, {360, 0, 0, 0},   {90, 120, 105, 30},
        {45, 315, 0, 90}, {300, 100, 20, 160}, {270, 0, 315, 90}, {0, 270, 315, 90}, {181, 0, 270, 179},
    };
    for (const auto& c : cases) {
        const AnglePair p = MeanAngle(c[0], c[1]);
        EXPECT_EQ(p.mean, c[2]) << c[0] << "," << c[1];
        EXPECT_EQ(p.difference, c[3]) << c[0] << "," << c[1];
    }
}

TEST(MinutiaDirection, EndingsPointAlongTheirRidge) {
    Skeleton s;
    s.Line(60, 100, 140, 100);  // horizontal
    s.Line(60, 150, 60, 230);   // vertical
    s.Line(160, 40, 180, 40);   // short: the walk stops after 20 steps
    MinutiaLists lists{};
    for (MinutiaPoint p : {MinutiaPoint{60, 100}, {140, 100}, {60, 150}, {60, 230}, {160, 40}})
        lists.endingCandidates[lists.endingCandidateCount++] = p;
    BuildEndingRecords(s.data(), &lists);
    ASSERT_EQ(lists.endingCount, 5);
    const int expect[] = {360, 180, 90, 270, 360};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lists.endings[i].direction, expect[i]) << i;
    EXPECT_EQ(TraceDirection(s.data(), 60, 100, 8), 0);  // nothing walked
}

TEST(MinutiaDirection, ForkBisectsItsClosestBranches) {
    Skeleton s;
    s.Ray(100, 100, 1, 50);  // north-east arm, 315 degrees
    s.Ray(100, 100, 7, 50);  // south-east arm, 45 degrees
    s.Ray(100, 100, 4, 50);  // stem to the west, 180 degrees
    MinutiaLists lists{};
    ScanCandidates(s.data(), &lists);
    ASSERT_EQ(lists.bifurcationCandidateCount, 1);
    BuildBifurcationRecords(s.data(), &lists);
    ASSERT_EQ(lists.bifurcationCount, 1);
    EXPECT_EQ(lists.bifurcations[0].direction, 0);

    Skeleton t;  // arms at 90 (stem south), 180 and 360: the first pair kept on a tie
    t.Ray(100, 100, 0, 50);
    t.Ray(100, 100, 4, 50);
    t.Ray(100, 100, 6, 50);
    lists = MinutiaLists{};
    lists.bifurcationCandidates[lists.bifurcationCandidateCount++] = {100, 100};
    BuildBifurcationRecords(t.data(), &lists);
    // (360, 180) differ by 180, (180, 90) by 90, (90, 360) by 90: the second pair wins.
    EXPECT_EQ(lists.bifurcations[0].direction, 135);
}

// ---------------------------------------------------------------- filters

TEST(RidgeBetween, TestedPixels) {
    struct Case {
        MinutiaRecord p, q;
        std::vector<std::pair<int, int>> ridge;
        bool expect;
    } cases[] = {
        {{100, 100, 0}, {112, 100, 0}, {}, false},
        {{100, 100, 0}, {112, 100, 0}, {{102, 100}}, false},  // next to P: its own ridge
        {{100, 100, 0}, {112, 100, 0}, {{103, 100}}, true},
        {{100, 100, 0}, {112, 100, 0}, {{109, 100}}, true},
        {{100, 100, 0}, {112, 100, 0}, {{110, 100}}, false},
        {{112, 100, 0}, {100, 100, 0}, {{109, 100}}, true},  // from right to left
        {{112, 100, 0}, {100, 100, 0}, {{110, 100}}, false},
        {{100, 100, 0}, {100, 112, 0}, {{100, 103}}, true},  // along y
        {{100, 100, 0}, {100, 112, 0}, {{103, 100}}, false},
        {{100, 100, 0}, {106, 100, 0}, {{103, 100}}, false},  // 6 steps: never looked at
        {{100, 100, 0}, {112, 106, 0}, {{106, 103}}, true},   // on the line, after a minor move
        {{100, 100, 0}, {112, 106, 0}, {{105, 102}}, true},   // just before the move
        {{100, 100, 0}, {112, 106, 0}, {{106, 104}}, false},
    };
    for (const Case& c : cases) {
        Skeleton s;
        for (auto [x, y] : c.ridge) s.Set(x, y);
        EXPECT_EQ(RidgeBetween(s.data(), c.p, c.q), c.expect)
            << c.p.x << "," << c.p.y << " -> " << c.q.x << "," << c.q.y << " " << ::testing::PrintToString(c.ridge);
    }
    // A ridge crossing a diagonal line between two of its pixels is still seen.
    Skeleton s;
    s.Line(95, 114, 114, 95);  // x + y = 209
    EXPECT_TRUE(RidgeBetween(s.data(), {100, 100, 0}, {110, 110, 0}));
    // Only a byte of exactly 1 is a ridge here.
    Skeleton marked;
    marked.px[PixelIndex(105, 100)] = 3;
    EXPECT_FALSE(RidgeBetween(marked.data(), {100, 100, 0}, {112, 100, 0}));
}

TEST(EndingFilters, BrokenRidges) {
    struct Case {
        int gap;
        int dirLeft, dirRight;
        bool ridgeBetween;
        bool removed;
    } cases[] = {
        {12, 180, 360, false, true},
        {12, 180, 360, true, false},
        {19, 180, 360, false, true},
        {20, 180, 360, false, false},
        {5, 180, 360, true, true},   // too short for the line test: directions decide
        {12, 225, 315, false, true}, // 45 degrees off the gap on both sides
        {12, 226, 360, false, false},
        {12, 90, 360, false, false},
    };
    for (const Case& c : cases) {
        Skeleton s;
        if (c.ridgeBetween) s.Set(100 + c.gap / 2, 100);
        MinutiaLists lists = Endings({{100, 100, static_cast<uint16_t>(c.dirLeft)},
                                      {static_cast<uint16_t>(100 + c.gap), 100, static_cast<uint16_t>(c.dirRight)},
                                      {200, 200, 0}});
        RemoveBrokenRidges(s.data(), &lists);
        EXPECT_EQ(lists.endingCount, c.removed ? 1 : 3) << c.gap << " " << c.dirLeft << "/" << c.dirRight;
    }
    // Removal is immediate: the left record, gone with its first partner, takes no second one along.
    Skeleton empty;
    MinutiaLists lists = Endings({{100, 100, 180}, {110, 100, 360}, {112, 100, 360}});
    RemoveBrokenRidges(empty.data(), &lists);
    EXPECT_EQ(Positions(lists.endings, lists.endingCount), (Points{{112, 100}}));
}

TEST(EndingFilters, Clusters) {
    MinutiaLists pair = Endings({{100, 100, 0}, {106, 100, 0}, {150, 150, 0}});
    RemoveClusters(&pair);
    EXPECT_EQ(Positions(pair.endings, pair.endingCount), (Points{{150, 150}}));

    MinutiaLists ring = Endings({{100, 90, 0}, {90, 100, 0}, {100, 100, 0}, {110, 100, 0}, {160, 160, 0}});
    RemoveClusters(&ring);
    EXPECT_EQ(Positions(ring.endings, ring.endingCount), (Points{{160, 160}}));

    MinutiaLists two = Endings({{90, 100, 0}, {100, 100, 0}, {110, 100, 0}});
    RemoveClusters(&two);
    EXPECT_EQ(two.endingCount, 3);

    // The walk of (100, 100) stops at (104, 104): the ring record after it does not count,
    // the three before it are marked.
    MinutiaLists stopped =
        Endings({{100, 90, 0}, {90, 100, 0}, {100, 100, 0}, {110, 100, 0}, {104, 104, 0}, {100, 110, 0}});
    RemoveClusters(&stopped);
    EXPECT_EQ(Positions(stopped.endings, stopped.endingCount), (Points{{100, 110}}));
}

TEST(EndingFilters, ClosePairs) {
    struct Case {
        int gap, dirRight;
        bool ridgeBetween;
        bool marked;
    } cases[] = {
        {10, 120, false, true},
        {10, 270, false, false},
        {10, 224, false, true},  // 134 apart
        {10, 225, false, false},
        {10, 120, true, false},
        {15, 120, false, true},
        {16, 120, false, false},
    };
    for (const Case& c : cases) {
        Skeleton s;
        if (c.ridgeBetween) s.Set(100 + c.gap / 2, 100);
        MinutiaLists lists = Endings({{100, 100, 90},
                                      {static_cast<uint16_t>(100 + c.gap), 100, static_cast<uint16_t>(c.dirRight)},
                                      {200, 200, 0}});
        RemoveBrokenRidges(s.data(), &lists);
        ASSERT_EQ(lists.endingCount, 3);
        RemoveClosePairs(s.data(), &lists);
        EXPECT_EQ(lists.endingCount, c.marked ? 1 : 3) << c.gap << " " << c.dirRight;
    }
}

TEST(EndingFilters, Spurs) {
    Skeleton s;
    s.Line(100, 50, 105, 50);  // forks after 5 steps
    s.Ray(105, 50, 1, 10);
    s.Ray(105, 50, 7, 10);
    s.Line(100, 100, 108, 100);  // forks after 8 steps
    s.Ray(108, 100, 1, 10);
    s.Ray(108, 100, 7, 10);
    s.Line(100, 150, 109, 150);  // forks after 9 steps
    s.Ray(109, 150, 1, 10);
    s.Ray(109, 150, 7, 10);
    s.Line(100, 200, 105, 200);  // ends after 5 steps
    MinutiaLists lists = Endings({{100, 50, 0}, {100, 100, 0}, {100, 150, 0}, {100, 200, 0}});
    RemoveSpurs(s.data(), &lists);
    EXPECT_EQ(Positions(lists.endings, lists.endingCount), (Points{{100, 150}, {100, 200}}));
}

TEST(EndingFilters, Density) {
    for (const auto& [others, removed] : {std::pair{3, false}, {4, true}}) {
        MinutiaLists lists = Endings({{100, 100, 0}, {200, 200, 0}});
        // Removed candidates count as well; mixed kinds; (116, 100) is 16 away and does not.
        const MinutiaPoint near[] = {{110, 100}, {100, 110}, {90, 95}, {105, 105}};
        for (int k = 0; k < others; ++k) {
            if (k % 2 == 0) lists.endingCandidates[lists.endingCandidateCount++] = near[k];
            else lists.bifurcationCandidates[lists.bifurcationCandidateCount++] = near[k];
        }
        lists.bifurcationCandidates[lists.bifurcationCandidateCount++] = {116, 100};
        RemoveDenseEndings(&lists);
        EXPECT_EQ(Positions(lists.endings, lists.endingCount),
                  removed ? (Points{{200, 200}}) : (Points{{100, 100}, {200, 200}}))
            << others;
    }
}

TEST(EndingFilters, ShortListsSkipPasses) {
    Skeleton s;
    // Both would go in the first pass as the two ends of a broken ridge.
    MinutiaLists two = Endings({{100, 100, 180}, {110, 100, 360}});
    FilterEndings(s.data(), &two);
    EXPECT_EQ(two.endingCount, 2);

    // The first pass leaves two records; the close-pair pass needs three, and the
    // spur pass after it is skipped too, so the spur at (100, 50) survives.
    s.Line(100, 50, 105, 50);
    s.Ray(105, 50, 1, 10);
    s.Ray(105, 50, 7, 10);
    s.Line(150, 200, 190, 200);
    MinutiaLists four = Endings({{100, 50, 0}, {100, 100, 180}, {110, 100, 360}, {150, 200, 360}});
    FilterEndings(s.data(), &four);
    EXPECT_EQ(Positions(four.endings, four.endingCount), (Points{{100, 50}, {150, 200}}));

    // With a third record the spur pass runs and takes the spur.
    s.Line(200, 240, 230, 240);
    MinutiaLists five = Endings({{100, 50, 0}, {100, 100, 180}, {110, 100, 360}, {150, 200, 360}, {200, 240, 360}});
    FilterEndings(s.data(), &five);
    EXPECT_EQ(Positions(five.endings, five.endingCount), (Points{{150, 200}, {200, 240}}));
}

namespace {
// A fork at (cx, cy): stem to the west, arms north-east and south-east.
void DrawFork(Skeleton* s, int cx, int cy, int stem, int up, int down) {
    s->Ray(cx, cy, 4, stem);
    s->Ray(cx, cy, 1, up);
    s->Ray(cx, cy, 7, down);
}
}  // namespace

TEST(BifurcationFilters, BranchLengths) {
    struct Case {
        int stem, up, down;
        bool marked;
    } cases[] = {
        {40, 40, 40, false},
        {40, 8, 40, true},   // a branch ends within 8 steps
        {40, 9, 40, false},  // one short end is tolerated
        {40, 10, 11, true},  // two short ends
        {40, 10, 12, false},
        {20, 20, 20, true},  // every branch ends within 30 steps
    };
    for (const Case& c : cases) {
        Skeleton s;
        DrawFork(&s, 100, 100, c.stem, c.up, c.down);
        MinutiaLists lists = Bifurcations({{100, 100, 0}});
        RemoveFalseForks(s.data(), &lists);
        EXPECT_EQ(lists.bifurcationCount, c.marked ? 0 : 1) << c.stem << " " << c.up << " " << c.down;
    }
}

TEST(BifurcationFilters, LoopBack) {
    Skeleton s;
    s.Ray(100, 100, 4, 40);
    s.Line(101, 100, 105, 100);  // a square loop leaving east and coming back from the south
    s.Line(105, 101, 105, 105);
    s.Line(100, 105, 104, 105);
    s.Line(100, 101, 100, 104);
    MinutiaLists lists = Bifurcations({{100, 100, 0}});
    RemoveFalseForks(s.data(), &lists);
    EXPECT_EQ(lists.bifurcationCount, 0);
}

TEST(BifurcationFilters, NeighbouringForks) {
    // Fork A at (100, 100) joined by a straight link of `link` steps to fork B east of it.
    struct Case {
        int link, dirB;
        bool marked;
    } cases[] = {
        {10, 90, true},   // 90 degrees apart: both
        {10, 60, false},  // 60 apart is not enough
        {12, 90, true},
        {13, 90, false},  // too far for the comparison
    };
    for (const Case& c : cases) {
        Skeleton s;
        const int bx = 100 + c.link;
        s.Ray(100, 100, 4, 40);
        s.Ray(100, 100, 6, 40);
        s.Line(101, 100, bx, 100);
        s.Ray(bx, 100, 1, 40);
        s.Ray(bx, 100, 7, 40);
        MinutiaLists lists =
            Bifurcations({{100, 100, 0}, {static_cast<uint16_t>(bx), 100, static_cast<uint16_t>(c.dirB)}});
        RemoveFalseForks(s.data(), &lists);
        EXPECT_EQ(lists.bifurcationCount, c.marked ? 0 : 2) << c.link << " " << c.dirB;
    }

    // A with two fork ends 10 steps away, B east and C south, close together:
    // all three go although no direction disagrees.
    Skeleton s;
    s.Ray(100, 100, 4, 40);
    s.Line(101, 100, 110, 100);
    s.Ray(110, 100, 1, 40);
    s.Ray(110, 100, 7, 40);
    s.Line(100, 101, 100, 110);
    s.Ray(100, 110, 5, 40);
    s.Ray(100, 110, 7, 40);
    MinutiaLists lists = Bifurcations({{100, 100, 0}, {110, 100, 0}, {100, 110, 0}, {200, 60, 0}});
    s.Ray(200, 60, 4, 40);
    s.Ray(200, 60, 1, 40);
    s.Ray(200, 60, 7, 40);
    RemoveFalseForks(s.data(), &lists);
    EXPECT_EQ(Positions(lists.bifurcations, lists.bifurcationCount), (Points{{200, 60}}));
}

TEST(BifurcationFilters, Density) {
    MinutiaLists lists = Bifurcations({{100, 100, 0}, {200, 200, 0}});
    for (MinutiaPoint p : {MinutiaPoint{110, 100}, {100, 110}, {90, 95}, {105, 105}})
        lists.endingCandidates[lists.endingCandidateCount++] = p;
    RemoveDenseBifurcations(&lists);
    EXPECT_EQ(Positions(lists.bifurcations, lists.bifurcationCount), (Points{{200, 200}}));
}

TEST(BifurcationFilters, BranchSpread) {
    Skeleton wide;  // branches at 0, about 120 and about 240 degrees
    wide.Ray(100, 100, 0, 20);
    wide.Line(100, 100, 89, 119);
    wide.Line(100, 100, 89, 81);
    Skeleton narrow;  // 0, about 60 and 180: leaves south, then bends
    narrow.Ray(100, 100, 0, 20);
    narrow.Ray(100, 100, 4, 20);
    narrow.Line(100, 101, 111, 120);
    for (const auto& [s, kept] : {std::pair{&wide, false}, {&narrow, true}}) {
        MinutiaLists lists = Bifurcations({{100, 100, 0}, {150, 150, 0}});
        RemoveWideSpreads(s->data(), &lists);
        EXPECT_EQ(lists.bifurcationCount, kept ? 2 : 1);
        EXPECT_EQ(lists.bifurcations[lists.bifurcationCount - 1].x, 150);
    }
}

TEST(BifurcationFilters, SingleRecordIsKept) {
    Skeleton s;
    DrawFork(&s, 100, 100, 40, 5, 40);
    MinutiaLists one = Bifurcations({{100, 100, 0}});
    FilterBifurcations(s.data(), &one);
    EXPECT_EQ(one.bifurcationCount, 1);
    DrawFork(&s, 180, 200, 40, 40, 40);
    MinutiaLists two = Bifurcations({{100, 100, 0}, {180, 200, 0}});
    FilterBifurcations(s.data(), &two);
    EXPECT_EQ(Positions(two.bifurcations, two.bifurcationCount), (Points{{180, 200}}));
}

// ---------------------------------------------------------------- whole extraction

TEST(ExtractCharFile, NoiseEndsCleanly) {
    const auto mask = InnerForeground();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pct(0, 99), ax(0, kImageWidth - 1), ay(0, kImageHeight - 1), len(-20, 20);
    // Scattered pixels (frame included) and random strokes that cross into forks.
    std::vector<Skeleton> inputs;
    for (int density : {2, 30}) {
        Skeleton s;
        for (uint8_t& p : s.px) p = pct(rng) < density ? 1 : 0;
        inputs.push_back(s);
    }
    for (int strokes : {40, 160, 400}) {
        Skeleton s;
        for (int k = 0; k < strokes; ++k) {
            const int x = ax(rng), y = ay(rng);
            s.Line(x, y, std::clamp(x + len(rng), 0, kImageWidth - 1), std::clamp(y + len(rng), 0, kImageHeight - 1));
        }
        inputs.push_back(s);
    }
    int written = 0;
    for (const Skeleton& s : inputs) {
        uint8_t charFile[kCharFileSize];
        std::memset(charFile, 0x5A, sizeof charFile);
        MinutiaeReport report;
        const int result = ExtractCharFile(ConstStageImage(s.data()), charFile, OrientMap::CopyOf(mask.data()), BlockMask::CopyOf(mask.data()), RefPoint{}, &report);
        const MinutiaLists& l = report.lists;
        EXPECT_LE(l.endingCandidateCount, MAX_ENDING_CANDIDATES - 1);
        EXPECT_LE(l.bifurcationCandidateCount, MAX_BIFURCATION_CANDIDATES - 1);
        EXPECT_LE(l.endingCount, l.endingCandidateCount);
        EXPECT_LE(l.bifurcationCount, l.bifurcationCandidateCount);
        if (result == 1) {
            ++written;
            EXPECT_TRUE(report.haveRecords);
            EXPECT_GE(charFile[3], 5);
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(charFile[2], 0);
            EXPECT_EQ(charFile[3], 0);
            EXPECT_EQ(charFile[4], 0x5A);
        }
    }
    EXPECT_GT(written, 0);  // the filters were reached, not only the early failures
}

namespace {
struct GoldenInputs {
    std::vector<uint8_t> skeleton, orientMap, blockMask;
    RefPoint refPoint;
};

GoldenInputs LoadGoldenInputs(const std::string& folder) {
    GoldenInputs in;
    in.skeleton = revad::testing::LoadDump(folder, "12-clean.pgm");
    in.orientMap = revad::testing::LoadDump(folder, "06-orientmap.pgm");
    in.blockMask = revad::testing::LoadDump(folder, "02-blockmask.pgm");
    const auto json = revad::testing::ReadText(folder + "/08-refpoint.json");
    const auto c1 = revad::testing::JsonInts(json, "core1");
    const auto c2 = revad::testing::JsonInts(json, "core2");
    const auto d = revad::testing::JsonInts(json, "delta");
    if (c1.size() == 2 && c2.size() == 2 && d.size() == 2) in.refPoint = {c1[0], c1[1], c2[0], c2[1], d[0], d[1]};
    return in;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string text = revad::testing::ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}
}  // namespace

// Every minutia of a golden file must be a kept record with the same direction and
// kind; when the file holds fewer than 50, it holds them all.
TEST(MinutiaeGolden, KeptRecordsMatchTheFileMinutiae) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        GoldenInputs in = LoadGoldenInputs(folder);
        ASSERT_EQ(in.skeleton.size(), static_cast<size_t>(kImageSize));
        const auto golden = ReadBytes(folder + "/13-charfile.bin");
        ASSERT_EQ(golden.size(), static_cast<size_t>(kCharFileSize));
        uint8_t charFile[kCharFileSize] = {};
        MinutiaeReport report;
        ExtractCharFile(ConstStageImage(in.skeleton.data()), charFile, OrientMap::CopyOf(in.orientMap.data()), BlockMask::CopyOf(in.blockMask.data()), in.refPoint, &report);
        const int n = golden[3];
        if (n == 0) {
            EXPECT_TRUE(!report.haveRecords || report.lists.endingCount + report.lists.bifurcationCount <= 4);
            continue;
        }
        ASSERT_TRUE(report.haveRecords);
        const MinutiaLists& l = report.lists;
        for (int k = 0; k < n; ++k) {
            const uint8_t* b = &golden[56 + 4 * k];
            const uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
            const int x = v >> 23, y = (v >> 14) & 511, dir = (v >> 5) & 511, kind = v & 1;
            const MinutiaRecord* list = kind ? l.bifurcations : l.endings;
            const int count = kind ? l.bifurcationCount : l.endingCount;
            bool found = false;
            for (int i = 0; i < count && !found; ++i) found = list[i].x == x && list[i].y == y && list[i].direction == dir;
            EXPECT_TRUE(found) << "slot " << k << ": " << x << "," << y << " dir " << dir << " kind " << kind;
        }
        if (n < MAX_CHAR_MINUTIAE) {
            EXPECT_EQ(l.endingCount + l.bifurcationCount, n);
        }
    }
}

TEST(MinutiaeGolden, CharFileMatchesGoldenDumps) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        GoldenInputs in = LoadGoldenInputs(folder);
        ASSERT_EQ(in.skeleton.size(), static_cast<size_t>(kImageSize));
        uint8_t charFile[kCharFileSize] = {};
        const int result =
            ExtractCharFile(ConstStageImage(in.skeleton.data()), charFile, OrientMap::CopyOf(in.orientMap.data()), BlockMask::CopyOf(in.blockMask.data()), in.refPoint, nullptr);
        EXPECT_EQ(result, revad::testing::JsonInts(revad::testing::ReadText(folder + "/13-result.json"), "result").at(0));
        EXPECT_EQ(std::vector<uint8_t>(charFile, charFile + kCharFileSize), ReadBytes(folder + "/13-charfile.bin"));
    }
}
