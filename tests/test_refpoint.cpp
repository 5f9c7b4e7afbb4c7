/*
 * Checks the reference-point search step by step, then as a whole. The steps are the signed
 * orientation step, the ring turn sum, the 3 x 3 box sum, and the point-list operations:
 * clustering candidates, merging close points, cancelling core–delta pairs and keeping the nearest
 * two. The whole search runs through FindRefPoint on several inputs: fields drawn from chosen
 * cores and deltas, a checkerboard that forces the curvature fallback, random fields, and golden
 * dumps. Points and lists move in and out through MakeList, MakeCandidates and Points as plain
 * coordinate pairs. In every mask, 1 marks a background block and 0 a foreground block.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/image.h"
#include "refpoint/find_ref_point.h"
#include "refpoint/point_list.h"
#include "support/golden.h"

namespace revad {
namespace {

using Pts = std::vector<std::pair<int, int>>;

// Each pair goes to slot count, which then advances, so the list keeps the input order.
PointList MakeList(const Pts& pts) {
    PointList list;
    for (const auto& [x, y] : pts) {
        list.x[list.count] = x;
        list.y[list.count] = y;
        ++list.count;
    }
    return list;
}

// The live points; also checks that every slot past them is cleared.
Pts Points(const PointList& list) {
    Pts out;
    for (int i = 0; i < list.count; ++i) out.emplace_back(list.x[i], list.y[i]);
    // Checking the cleared tail means any operation that shrinks a list (merge, cancel, keep two)
    // must also zero the slots it gave up, not just lower count.
    for (int i = list.count; i < kPointListCapacity; ++i) {
        EXPECT_EQ(list.x[i], 0) << "slot " << i;
        EXPECT_EQ(list.y[i], 0) << "slot " << i;
    }
    return out;
}

// This goes through AppendCandidate rather than writing slots directly, so the real capacity
// handling applies. The capacity test depends on that.
CandidateList MakeCandidates(const Pts& pts) {
    CandidateList c;
    for (const auto& [x, y] : pts) AppendCandidate(&c, Point{x, y});
    return c;
}

// ---------------------------------------------------------------------------
// Orientation steps, ring sums, box sum

TEST(RefPointSteps, OrientStepWrapsToHalfTurn) {
    struct Case {
        uint8_t a, b;
        int step;
    };
    // Every case fits the rule raw b − a, shifted by 8 into −4..4, with a raw ±4 keeping its sign.
    // So 8→1 is −7+8 = 1, 2→7 is 5−8 = −3, 1→5 is 4 and 5→1 is −4. Code 0 steps like 8: 0→5 gives
    // −3, as 8→5 would.
    const Case cases[] = {
        {1, 5, 4}, {5, 1, -4}, {8, 1, 1}, {1, 8, -1}, {2, 7, -3}, {3, 3, 0}, {7, 2, 3}, {0, 5, -3}, {5, 0, 3}, {0, 4, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrientStep(c.a, c.b), c.step) << int(c.a) << " -> " << int(c.b);
}

// RingTurn sums OrientStep around the eight neighbours in RING8 order, closing from the last back
// to the first. Codes 1..8 give seven steps of +1 plus 8→1 = +1, so 8. Two windings give 16. The
// pattern 1,5,1,5 alternates +4 and −4 to 0, because ±4 keeps its sign.
TEST(RefPointSteps, RingTurnSums) {
    struct Case {
        std::array<uint8_t, 8> ring;  // codes in RING8 walking order
        int turn;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {{1, 8, 7, 6, 5, 4, 3, 2}, -8},
        {{1, 3, 5, 7, 1, 3, 5, 7}, 16},
        {{4, 4, 4, 4, 4, 4, 4, 4}, 0},
        {{1, 5, 1, 5, 1, 5, 1, 5}, 0},
    };
    for (const Case& c : cases) {
        uint8_t orient[kBlockCount] = {};
        orient[BlockIndex(5, 5)] = 7;  // the centre block's own code plays no part
        // Writes the case's codes at the eight RING8 offsets around block (5,5). Every other block
        // stays 0.
        for (int k = 0; k < 8; ++k) orient[BlockIndex(5 + RING8[k].dx, 5 + RING8[k].dy)] = c.ring[k];
        EXPECT_EQ(RingTurn(OrientMap::CopyOf(orient), 5, 5), c.turn) << "ring starting " << int(c.ring[0]) << "," << int(c.ring[1]);
    }
}

// Each interior cell becomes the sum of its 3 x 3 neighbourhood using the original values, and the
// border cells are kept. Cell 5 is 0+1+2+4+5+6+8+9+10 = 45. If cell 6 read the already-updated
// cell 5, it would get 94 instead of 54.
TEST(RefPointSteps, BoxSumReadsTheMapAsItWasBefore) {
    int32_t map[16];
    for (int i = 0; i < 16; ++i) map[i] = i;  // 4 x 4, value 4r + c
    BoxSum3x3(map, 4, 4);
    const int32_t expected[16] = {0, 1, 2, 3, 4, 45, 54, 7, 8, 81, 90, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(map[i], expected[i]) << "cell " << i;
}

// ---------------------------------------------------------------------------
// Point-list operations

TEST(RefPointList, PointDistanceTruncatesAndIndexOfMinTakesFirstBelowLimit) {
    // The distance is the Euclidean one truncated toward zero. dx 24, dy 7 gives √625 = 25, while
    // dx 24, dy 6 gives √612 ≈ 24.7, which becomes 24. The argument order doesn't matter.
    EXPECT_EQ(PointDistance(0, 0, 3, 4), 5);
    EXPECT_EQ(PointDistance(100, 100, 125, 100), 25);
    EXPECT_EQ(PointDistance(100, 100, 124, 107), 25);
    EXPECT_EQ(PointDistance(100, 100, 124, 106), 24);  // sqrt(612)
    EXPECT_EQ(PointDistance(124, 106, 100, 100), 24);

    struct Case {
        std::vector<int> values;
        int index;
    };
    // An empty list and a list with nothing under 10000 both give 0. Otherwise the earliest
    // smallest value wins: {7,3,3} gives 1 and {4,10000,4} gives 0.
    const Case cases[] = {
        {{}, 0}, {{10000, 12000}, 0}, {{7, 3, 3}, 1}, {{10000, 9999}, 1}, {{4, 10000, 4}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IndexOfMin(c.values.data(), static_cast<int>(c.values.size())), c.index);
}

// Candidates sit on the 8-pixel block grid. Neighbours 8 px apart, straight or diagonal, join one
// cluster, but 16 px apart do not. A cluster's point is the truncated mean of its members: for the
// L, x = 76/3 → 25 and y = 68/3 → 22. A candidate left alone is kept only when strength is above
// 5. Clusters come out in the order of their first candidate.
TEST(RefPointList, ClusterCandidates) {
    const Pts xShape = {{92, 92}, {108, 92}, {100, 100}, {92, 108}, {108, 108}};
    struct Case {
        const char* name;
        Pts candidates;
        int strength;
        Pts points;
    };
    const Case cases[] = {
        {"isolated, strength 0", {{20, 20}}, 0, {}},
        {"isolated, strength 5", {{20, 20}}, 5, {}},
        {"isolated, strength 6", {{20, 20}, {60, 60}}, 6, {{20, 20}, {60, 60}}},
        {"side by side", {{20, 20}, {28, 20}}, 0, {{24, 20}}},
        {"diagonal pair truncates", {{20, 20}, {28, 28}}, 0, {{24, 24}}},
        {"L of three truncates", {{20, 20}, {28, 20}, {28, 28}}, 0, {{25, 22}}},
        {"horizontal run of three", {{20, 20}, {28, 20}, {36, 20}}, 0, {{28, 20}}},
        {"two blocks apart are not adjacent", {{20, 20}, {36, 20}}, 0, {}},
        {"X shape, strength 0", xShape, 0, {{100, 94}}},
        {"X shape, strength 6", xShape, 6, {{100, 94}, {92, 108}, {108, 108}}},
        {"two clusters in seed order", {{20, 20}, {28, 20}, {60, 60}, {68, 68}}, 0, {{24, 20}, {64, 64}}},
    };
    for (const Case& c : cases) {
        PointList out;
        ClusterCandidates(MakeCandidates(c.candidates), c.strength, &out);
        EXPECT_EQ(Points(out), c.points) << c.name;
    }
}

// The run of 100 blocks splits into two clusters of 50. Their means are 12 + 8·24.5 = 208 and 12 +
// 8·74.5 = 608.
TEST(RefPointList, ClusterCapacities) {
    // A run of 100 adjacent blocks: the first cluster stops at 50 members and
    // the next block seeds a second one.
    CandidateList run;
    for (int i = 0; i < 100; ++i) AppendCandidate(&run, Point{12 + 8 * i, 20});
    AppendCandidate(&run, Point{12 + 8 * 100, 20});  // beyond the list, ignored
    EXPECT_EQ(run.count, kCandidateCapacity);
    PointList out;
    ClusterCandidates(run, 0, &out);
    EXPECT_EQ(Points(out), (Pts{{208, 20}, {608, 20}}));

    // 100 isolated points of strength: only the first 50 reach the list.
    CandidateList scattered;
    for (int i = 0; i < 100; ++i) AppendCandidate(&scattered, Point{12 + 16 * i, 20});
    PointList many;
    // The points are 16 px apart, so each is isolated, and strength 40 keeps all of them. Slot 49
    // holds the 50th candidate, so the earliest points fill the list.
    ClusterCandidates(scattered, 40, &many);
    ASSERT_EQ(many.count, kPointListCapacity);
    EXPECT_EQ(many.x[49], 12 + 16 * 49);
}

// A pair merges when its truncated distance is below the threshold; exactly 25 stays apart. The
// midpoint is appended after the survivors and truncated: (101+110)/2 → 105. In the "first close
// partner" case, 100 takes 120 (20 away) rather than 90 (10 away). The midpoint 110 then meets 90
// at 20 and merges to 100. With threshold 37, the 30.6 px pair gives 30 < 37 and merges to
// (115,103).
TEST(RefPointList, MergeClosePoints) {
    struct Case {
        const char* name;
        Pts in;
        int threshold;
        Pts out;
    };
    const Case cases[] = {
        {"exactly 25 apart", {{100, 100}, {125, 100}}, 25, {{100, 100}, {125, 100}}},
        {"25.5 apart", {{100, 100}, {124, 107}}, 25, {{100, 100}, {124, 107}}},
        {"24.7 apart", {{100, 100}, {124, 106}}, 25, {{112, 103}}},
        {"24.7 apart, threshold 37", {{100, 100}, {130, 106}}, 37, {{115, 103}}},
        {"midpoint left behind a far point", {{100, 100}, {120, 100}, {140, 100}}, 25, {{140, 100}, {110, 100}}},
        {"midpoint merged again in its pass",
         {{100, 100}, {120, 100}, {160, 100}, {130, 100}},
         25,
         {{160, 100}, {120, 100}}},
        {"first close partner, not the nearest", {{100, 100}, {120, 100}, {90, 100}}, 25, {{100, 100}}},
        {"midpoint truncates", {{101, 101}, {110, 110}}, 25, {{105, 105}}},
    };
    for (const Case& c : cases) {
        PointList list = MakeList(c.in);
        MergeClosePoints(&list, c.threshold);
        EXPECT_EQ(Points(list), c.out) << c.name;
    }
}

// The 45 grid points are 40 apart, so none of them merge. The 5 extra points fill all 50 slots,
// and with no room for a midpoint even the pairs 10 apart stay as they are.
TEST(RefPointList, MergeLeavesAPairWhenEverySlotIsTaken) {
    Pts grid;
    for (int i = 0; i < 45; ++i) grid.emplace_back(40 + 40 * (i % 9), 40 + 40 * (i / 9));

    Pts full = grid;
    full.insert(full.end(), {{1000, 1000}, {1010, 1000}, {2000, 2000}, {2010, 2000}, {3000, 3000}});
    PointList list = MakeList(full);
    MergeClosePoints(&list, 25);
    EXPECT_EQ(Points(list), full);

    // 49 entries: the first pair takes the last slot, the second waits for the next pass.
    Pts two = grid;
    two.insert(two.end(), {{1000, 1000}, {1010, 1000}, {2000, 2000}, {2010, 2000}});
    list = MakeList(two);
    MergeClosePoints(&list, 25);
    Pts expected = grid;
    expected.insert(expected.end(), {{1005, 1000}, {2005, 2000}});
    EXPECT_EQ(Points(list), expected);
}

// A delta cancels every remaining core less than 30 away, and then goes itself. Exactly 30 is not
// enough. A core already taken can't cancel a later delta, so the delta at (90,100) survives.
TEST(RefPointList, CancelCoreDeltaPairs) {
    struct Case {
        const char* name;
        Pts cores, deltas, coresOut, deltasOut;
    };
    const Case cases[] = {
        {"one delta takes two cores", {{100, 100}, {200, 200}, {120, 100}}, {{110, 110}}, {{200, 200}}, {}},
        {"a taken core no longer counts",
         {{100, 100}},
         {{110, 100}, {90, 100}, {200, 200}},
         {},
         {{90, 100}, {200, 200}}},
        {"exactly 30 apart", {{100, 100}}, {{130, 100}}, {{100, 100}}, {{130, 100}}},
        {"no deltas", {{100, 100}, {120, 100}}, {}, {{100, 100}, {120, 100}}, {}},
    };
    for (const Case& c : cases) {
        PointList cores = MakeList(c.cores);
        PointList deltas = MakeList(c.deltas);
        CancelCoreDeltaPairs(&cores, &deltas);
        EXPECT_EQ(Points(cores), c.coresOut) << c.name;
        EXPECT_EQ(Points(deltas), c.deltasOut) << c.name;
    }
}

// The list is cut to the two smallest truncated distances to (cx,cy), nearest first, with ties
// kept in list order. In the second list the distances are 141, 70, 113, 5 and 40, so 5 and 40
// remain.
TEST(RefPointList, KeepNearestTwoComparesTruncatedDistances) {
    // Distances sqrt(104), sqrt(117), 5: both of the first two count as 10.
    PointList list = MakeList({{110, 102}, {109, 106}, {103, 104}});
    KeepNearestTwo(&list, 100, 100);
    EXPECT_EQ(Points(list), (Pts{{103, 104}, {110, 102}}));

    list = MakeList({{200, 200}, {150, 150}, {20, 20}, {105, 100}, {140, 100}});
    KeepNearestTwo(&list, 100, 100);
    EXPECT_EQ(Points(list), (Pts{{105, 100}, {140, 100}}));
}

// ---------------------------------------------------------------------------
// The whole search on fields drawn in code

struct Result {
    std::array<int, 6> fields;  // core1, core2, delta
    // The value FindRefPoint returns.
    int cores;
    // The defaulted equality lets EXPECT_EQ compare all seven values at once; the stream operator
    // below prints them on failure.
    bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    os << "core1 " << r.fields[0] << "," << r.fields[1] << " core2 " << r.fields[2] << "," << r.fields[3]
       << " delta " << r.fields[4] << "," << r.fields[5] << " cores " << r.cores;
    return os;
}

// The default centroid (128,144) is the point the drawn fields are centred on.
Result Search(const uint8_t* orient, const uint8_t* mask, int cx = 128, int cy = 144) {
    // Starting from nonzero values shows that FindRefPoint writes every field, including those it
    // leaves at 0.
    RefPoint rp{1, 1, 1, 1, 1, 1};  // must be overwritten
    const int cores = FindRefPoint(OrientMap::CopyOf(orient), BlockMask::CopyOf(mask), cx, cy, &rp);
    return Result{{rp.core1X, rp.core1Y, rp.core2X, rp.core2Y, rp.deltaX, rp.deltaY}, cores};
}

// Background only on the outer ring of blocks.
std::vector<uint8_t> InnerMask() {
    // Blocks 1..30 across and 1..34 down are foreground. Their centres, 8·b + 4, run from 12 to
    // 244 in x and from 12 to 276 in y.
    std::vector<uint8_t> mask(kBlockCount, 1);
    for (int by = 1; by <= 34; ++by)
        for (int bx = 1; bx <= 30; ++bx) mask[BlockIndex(bx, by)] = 0;
    return mask;
}

struct Singularity {
    int x, y;
    int sense;  // +1 core, -1 delta
};

// Each singularity turns the ridge angle by half its winding angle.
std::vector<uint8_t> SingularField(const std::vector<Singularity>& points) {
    // Each block is sampled at its pixel centre. y is negated, so atan2 counts angles upward. Each
    // singularity adds or subtracts half its angle, depending on sense.
    std::vector<uint8_t> orient(kBlockCount);
    for (int by = 0; by < kBlockRows; ++by) {
        for (int bx = 0; bx < kBlockCols; ++bx) {
            const double x = 8 * bx + 4, y = 8 * by + 4;
            double angle = 0;
            for (const Singularity& s : points) angle += s.sense * 0.5 * std::atan2(-(y - s.y), x - s.x);
            // The angle is rounded half up to a step of π/8. The double modulo folds negative
            // steps into 0..7 before the +1, so −1 becomes 8.
            const int code = static_cast<int>(std::floor(angle / (std::numbers::pi / 8) + 0.5));
            orient[BlockIndex(bx, by)] = static_cast<uint8_t>(((code % 8) + 8) % 8 + 1);
        }
    }
    return orient;
}

TEST(RefPointSearch, NothingToFind) {
    // Everything is background, so even a centroid at (0,0) must give all zeros and no cores.
    const std::vector<uint8_t> allBackground(kBlockCount, 1);
    const std::vector<uint8_t> flat(kBlockCount, 3);
    const Result none{{0, 0, 0, 0, 0, 0}, 0};
    EXPECT_EQ(Search(flat.data(), allBackground.data(), 0, 0), none);
    EXPECT_EQ(Search(flat.data(), InnerMask().data()), none);
}

TEST(RefPointSearch, SingularPointsOfDrawnFields) {
    struct Case {
        const char* name;
        std::vector<Singularity> field;
        int cx, cy;
        Result expected;
    };
    // FindRefPoint reports at most two cores and one delta, and returns the core count. For the
    // three cores, (128,208) is 64 from the centroid, ahead of the tied pair at 80.
    const Case cases[] = {
        {"one core", {{128, 144, 1}}, 128, 144, {{128, 144, 0, 0, 0, 0}, 1}},
        {"core and delta", {{128, 96, 1}, {128, 208, -1}}, 128, 144, {{128, 96, 0, 0, 128, 208}, 1}},
        {"delta only", {{96, 144, -1}}, 128, 144, {{0, 0, 0, 0, 96, 144}, 0}},
        // The nearest to the centroid first; the two at 80 tie and the earlier wins.
        {"three cores", {{64, 96, 1}, {192, 96, 1}, {128, 208, 1}}, 128, 144, {{128, 208, 64, 96, 0, 0}, 2}},
        // Deltas are cut to the nearest even without any core.
        {"three deltas", {{64, 96, -1}, {192, 96, -1}, {128, 208, -1}}, 128, 200, {{0, 0, 0, 0, 128, 208}, 0}},
        // 24 pixels apart: both cancel, and the curvature between them takes over.
        {"core and delta cancel", {{128, 144, 1}, {128, 168, -1}}, 128, 144, {{128, 156, 0, 0, 0, 2}, 1}},
    };
    const std::vector<uint8_t> mask = InnerMask();
    for (const Case& c : cases) {
        const std::vector<uint8_t> orient = SingularField(c.field);
        EXPECT_EQ(Search(orient.data(), mask.data(), c.cx, c.cy), c.expected) << c.name;
    }
}

// Codes 1 and 5 alternating from block to block: no ring ever turns, and the
// curvature of a block whose 5 x 5 ring lies in the foreground is 32.
std::vector<uint8_t> Checkerboard() {
    std::vector<uint8_t> orient(kBlockCount);
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) orient[BlockIndex(bx, by)] = (bx + by) % 2 == 0 ? 1 : 5;
    return orient;
}

using BlockSet = std::set<std::pair<int, int>>;

// Bounds are inclusive on both axes.
BlockSet Rect(int x0, int y0, int x1, int y1) {
    BlockSet s;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) s.insert({x, y});
    return s;
}

// A 7 x 7 foreground square: curvature on its inner 3 x 3 blocks, whose box sum
// peaks at the centre block alone.
BlockSet Square(int cx, int cy) { return Rect(cx - 3, cy - 3, cx + 3, cy + 3); }

BlockSet operator|(BlockSet a, const BlockSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST(RefPointSearch, CurvatureFallback) {
    struct Case {
        const char* name;
        BlockSet foreground;
        Result expected;
    };
    // The 5 x 5 rectangle gives only block (10,10) a full foreground ring, so the peak is just 32
    // and nothing is reported; the fallback needs more than that. Single peaks report their block
    // centre, 8·11 + 4 = 92. Squares at 84 and 108, about 33 px apart, come out as one core at
    // their midpoint 96. The fallback fills the delta pair with the same values in every case.
    const Case cases[] = {
        {"peak of exactly 32", Rect(8, 8, 12, 12), {{0, 0, 0, 0, 0, 0}, 0}},
        {"one block", Square(11, 11), {{92, 92, 0, 0, 0, 2}, 1}},
        {"two blocks far apart, raster order", Square(20, 10) | Square(10, 14), {{164, 84, 84, 116, 0, 2}, 2}},
        {"two blocks 33 px apart", Square(10, 10) | Square(13, 13), {{96, 96, 0, 0, 0, 2}, 1}},
        {"adjacent peak blocks", Rect(8, 8, 13, 12), {{88, 84, 0, 0, 0, 2}, 1}},
        // The peak column spans rows 2..4; row 2 lies in the outer band.
        {"peak reaching the outer band", Rect(6, 1, 12, 5), {{76, 32, 0, 0, 0, 2}, 1}},
    };
    const std::vector<uint8_t> orient = Checkerboard();
    for (const Case& c : cases) {
        // Everything starts as background, so only the listed blocks are foreground.
        std::vector<uint8_t> mask(kBlockCount, 1);
        for (const auto& [bx, by] : c.foreground) mask[BlockIndex(bx, by)] = 0;
        EXPECT_EQ(Search(orient.data(), mask.data()), c.expected) << c.name;
    }
}

// 0 counts as an empty slot, so unset coordinates pass.
bool InRange(int v, int lo, int hi) { return v == 0 || (v >= lo && v <= hi); }

TEST(RefPointSearch, NoisyFieldsStayWithinTheirLists) {
    std::mt19937 rng(12345);
    const std::vector<uint8_t> mask = InnerMask();
    // Random codes give far more candidates of each kind than the lists hold;
    // the checkerboard gives the fallback hundreds of equal peaks.
    std::vector<std::vector<uint8_t>> fields = {Checkerboard()};
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> orient(kBlockCount);
        // Codes 0..8 include 0, which OrientStep treats like 8.
        for (auto& v : orient) v = static_cast<uint8_t>(rng() % 9);
        fields.push_back(orient);
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        const Result r = Search(fields[i].data(), mask.data());
        SCOPED_TRACE(i);
        EXPECT_GE(r.cores, 0);
        EXPECT_LE(r.cores, 2);
        for (int f = 0; f < 4; f += 2) {
            // The ranges are the centres of the inner-mask foreground blocks, so any reported core
            // lies on a foreground block centre.
            EXPECT_TRUE(InRange(r.fields[f], 12, 244)) << r;
            EXPECT_TRUE(InRange(r.fields[f + 1], 12, 276)) << r;
        }
        // A reported core's x is at least 12, so counting the nonzero x fields must match the
        // returned count.
        EXPECT_EQ(r.cores, (r.fields[0] != 0) + (r.fields[2] != 0)) << r;
        // A delta is either the fallback mark or a foreground block centre.
        const bool mark = r.fields[4] == FALLBACK_MARK.x && r.fields[5] == FALLBACK_MARK.y;
        EXPECT_TRUE(mark || (InRange(r.fields[4], 12, 244) && InRange(r.fields[5], 12, 276))) << r;
    }
}

TEST(RefPointGolden, MatchesGoldenDumps) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const auto orient = revad::testing::LoadDump(folder, "06-orientmap.pgm");
        const auto mask = revad::testing::LoadDump(folder, "02-blockmask.pgm");
        ASSERT_EQ(orient.size(), static_cast<size_t>(kBlockCount));
        ASSERT_EQ(mask.size(), static_cast<size_t>(kBlockCount));
        const auto seg = revad::testing::ReadText(folder + "/02-segment.json");
        const auto ref = revad::testing::ReadText(folder + "/08-refpoint.json");
        const auto core1 = revad::testing::JsonInts(ref, "core1");
        const auto core2 = revad::testing::JsonInts(ref, "core2");
        const auto delta = revad::testing::JsonInts(ref, "delta");
        // The three pairs must give six integers before they are indexed below.
        ASSERT_EQ(core1.size() + core2.size() + delta.size(), 6u);
        const Result expected{{core1[0], core1[1], core2[0], core2[1], delta[0], delta[1]},
                              revad::testing::JsonInts(ref, "cores").at(0)};
        EXPECT_EQ(Search(orient.data(), mask.data(), revad::testing::JsonInts(seg, "centroid_x").at(0),
                         revad::testing::JsonInts(seg, "centroid_y").at(0)),
                  expected);
    }
}

}  // namespace
}  // namespace revad
