// Minutia grades, image score, the choice of minutiae and the character file layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/ref_point.h"
#include "minutiae/char_file.h"
#include "formats/char_file_decoder.h"
#include "match/matcher.h"
#include "minutiae/minutia_quality.h"
#include "support/golden.h"

using namespace revad;

namespace {

// A pixel displacement from the graded minutia at (100, 100).
struct Offset {
    int dx, dy;
};

// Appends a candidate to the ending list for kind 0, else to the bifurcation list. Each count is
// bumped after the write, so points keep the order in which they were added.
void AddCandidate(MinutiaLists* l, int kind, int x, int y) {
    const MinutiaPoint p{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    if (kind == 0)
        l->endingCandidates[l->endingCandidateCount++] = p;
    else
        l->bifurcationCandidates[l->bifurcationCandidateCount++] = p;
}

// A kept minutia always sits on a candidate of its kind.
void AddKept(MinutiaLists* l, int kind, int x, int y, int direction = 0) {
    // Adding the point as a candidate first keeps the kept list a subset of the candidates, which
    // the survival ratios and grades below rely on.
    AddCandidate(l, kind, x, y);
    const MinutiaRecord r{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(direction)};
    if (kind == 0)
        l->endings[l->endingCount++] = r;
    else
        l->bifurcations[l->bifurcationCount++] = r;
}

// An all-background 0/1 ridge image with no pixel set.
std::vector<uint8_t> Blank() { return std::vector<uint8_t>(kImageSize, 0); }

// Foreground inside the outer ring of blocks, background on it.
std::vector<uint8_t> RingMask() {
    // In a block mask, 1 marks background and 0 marks foreground. The inner 30 × 34 blocks of the
    // 32 × 36 grid become foreground, 1020 in all.
    std::vector<uint8_t> mask(kBlockCount, 1);
    for (int by = 1; by < kBlockRows - 1; ++by)
        for (int bx = 1; bx < kBlockCols - 1; ++bx) mask[BlockIndex(bx, by)] = 0;
    return mask;
}

// Orientation code over the foreground of mask, 0 elsewhere.
std::vector<uint8_t> EvenField(const std::vector<uint8_t>& mask, uint8_t code) {
    // Background blocks get code 0 and every foreground block gets the same code, which serves as
    // an even field.
    std::vector<uint8_t> orient(kBlockCount, 0);
    for (int i = 0; i < kBlockCount; ++i) orient[i] = mask[i] == 0 ? code : 0;
    return orient;
}

void DrawLine(std::vector<uint8_t>* img, int x, int y, int dx, int dy, int length) {
    // Sets length pixels stepping (dx, dy) from (x, y) but leaves (x, y) itself unset, so callers
    // set the start pixel themselves.
    for (int k = 1; k <= length; ++k) (*img)[PixelIndex(x + k * dx, y + k * dy)] = 1;
}

std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> buf(kCharFileSize);
    // A byte pattern of i × 7 + 3 (mod 256), so any byte a function writes, or fails to write, can
    // be told apart from what was there.
    for (int i = 0; i < kCharFileSize; ++i) buf[i] = static_cast<uint8_t>(i * 7 + 3);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------- MinutiaQuality

TEST(MinutiaQuality, GradesFromTheCandidatesAround) {
    // Ring of 12 points at distance 10 (d2 = 100).
    const std::vector<Offset> ring = {{10, 0}, {-10, 0}, {0, 10}, {0, -10}, {6, 8},   {8, 6},
                                      {-6, 8}, {-8, 6},  {6, -8}, {8, -6}, {-6, -8}, {-8, -6}};
    // kept and discarded are ending offsets. discardedBifurcations are bifurcation candidates that
    // were not kept, showing that candidates of either kind count.
    struct Case {
        const char* name;
        std::vector<Offset> kept, discarded, discardedBifurcations;
        int quality;
    };
    // Distance sets the first term: 3 px gives 0, 4 gives 1, 10 gives 2, 19 gives 4, and 20 or 22
    // give 5. Points beyond 22 px, such as (22, 1) at about 22.02, are ignored, so the minutia
    // scores as alone. All twelve ring offsets lie exactly 10 px away.
    const std::vector<Case> cases = {
        {"alone: 5 + 6 + 5 capped", {}, {}, {}, 15},
        {"only candidate just outside 22 px", {}, {{22, 1}, {-1, 22}}, {}, 15},
        {"nearest 3 px away: t1 = 0", {}, {{3, 0}, {-3, 0}, {0, 3}, {0, -3}}, {}, 0 + 2 + 3},
        {"nearest 4 px away: t1 = 1", {}, {{4, 0}, {-4, 0}, {0, 4}, {0, -4}}, {}, 1 + 2 + 3},
        {"nearest 19 px away: t1 = 4", {}, {{19, 0}, {-19, 0}, {0, 19}, {0, -19}}, {}, 4 + 2 + 3},
        {"nearest exactly 20 px away: t1 = 5", {}, {{20, 0}, {-20, 0}, {0, 20}, {0, -20}}, {}, 5 + 2 + 3},
        {"exactly 22 px still counts", {}, {{22, 0}, {-22, 0}, {0, 22}, {0, -22}}, {}, 5 + 2 + 3},
        {"twelve kept: t2 = 6, t3 = 0", ring, {}, {}, 2 + 6 + 0},
        {"ten, four discarded: t2 = 2, t3 = 0",
         {ring.begin(), ring.begin() + 6}, {ring.begin() + 6, ring.begin() + 8}, {ring.begin() + 8, ring.begin() + 10},
         2 + 2 + 0},
        {"more than six discarded: t2 = 0", {}, {ring.begin(), ring.begin() + 8}, {}, 2 + 0 + 1},
    };
    // Each case grades the kept ending at (100, 100). The alone case scores 15, which shows that
    // the point's own candidate entry is not counted as a neighbour.
    for (const Case& c : cases) {
        MinutiaLists lists;
        AddKept(&lists, 0, 100, 100);
        for (auto o : c.kept) AddKept(&lists, 0, 100 + o.dx, 100 + o.dy);
        for (auto o : c.discarded) AddCandidate(&lists, 0, 100 + o.dx, 100 + o.dy);
        for (auto o : c.discardedBifurcations) AddCandidate(&lists, 1, 100 + o.dx, 100 + o.dy);
        EXPECT_EQ(MinutiaQuality(100, 100, lists), c.quality) << c.name;
    }
}

// Both neighbours are kept and 10 px away, one a bifurcation and one an ending, so the kind of a
// kept neighbour makes no difference.
TEST(MinutiaQuality, KeptBifurcationsCountAsKept) {
    MinutiaLists lists;
    AddKept(&lists, 1, 100, 100);
    AddKept(&lists, 1, 110, 100);
    AddKept(&lists, 0, 90, 100);
    // nearCand 2, nearKept 2, nearest 10 px: 2 + 6 + 4.
    EXPECT_EQ(MinutiaQuality(100, 100, lists), 12);
}

// ---------------------------------------------------------------- Weakness test

TEST(WeaknessTest, EndingIsWeakWhenItsRidgeStopsWithin12Steps) {
    // An ending at (60, 100) whose ridge is drawn east; before and after are the grades around the
    // weakness test. Every weak case matches the grade cut to three quarters, rounded down: 12 →
    // 9, 15 → 11 and 1 → 0.
    struct Case {
        const char* name;
        int length;  // ridge pixels beyond the ending
        bool fork;   // the ridge splits in two after its length
        int before, after;
    };
    const Case cases[] = {
        {"runs on 20 pixels", 20, false, 12, 12},
        {"runs on exactly 13 pixels", 13, false, 12, 12},
        {"ends after 12 steps", 12, false, 12, 9},
        {"ends after 7 steps", 7, false, 12, 9},
        {"forks after 7 steps", 7, true, 12, 9},
        {"15 drops to 11", 5, false, 15, 11},
        {"1 drops to 0", 5, false, 1, 0},
    };
    for (const Case& c : cases) {
        auto img = Blank();
        // The ending pixel plus a line from x = 61 to 60 + length, so the ridge has length + 1
        // pixels.
        img[PixelIndex(60, 100)] = 1;
        DrawLine(&img, 60, 100, 1, 0, c.length);
        // The fork starts at the line's last pixel with a north and a south arm of 10. The ridge
        // still stops being a single line within 12 steps, so it counts as weak.
        if (c.fork) {
            DrawLine(&img, 60 + c.length, 100, 0, -1, 10);  // north
            DrawLine(&img, 60 + c.length, 100, 0, 1, 10);   // south
        }
        // Fields in order: x, y, direction, quality and kind (0 ending, 1 bifurcation).
        ScoredMinutia m{60, 100, 180, static_cast<int8_t>(c.before), 0};
        ApplyWeaknessTest(img.data(), &m);
        EXPECT_EQ(m.quality, c.after) << c.name;
        EXPECT_EQ(m.x, 60);
        EXPECT_EQ(m.direction, 180);
    }
}

namespace {
// A bifurcation at (100, 100) with a stem running west and arms north-east and
// south-east (neighbour bits 4, 1 and 7).
std::vector<uint8_t> Bifurcation(int west, int northEast, int southEast) {
    auto img = Blank();
    img[PixelIndex(100, 100)] = 1;
    DrawLine(&img, 100, 100, -1, 0, west);
    DrawLine(&img, 100, 100, 1, -1, northEast);
    DrawLine(&img, 100, 100, 1, 1, southEast);
    return img;
}
}  // namespace

TEST(WeaknessTest, BifurcationIsWeakWhenABranchEndsWithin15Steps) {
    struct Case {
        const char* name;
        int west, northEast, southEast;
        int after;
    };
    // A branch ending within 15 steps cuts 10 to 7 (three quarters, rounded down). A branch of 16
    // steps leaves the grade alone, and two short arms still cut it only once.
    const Case cases[] = {
        {"all branches run 30", 30, 30, 30, 10},
        {"north-east arm ends after 10 steps", 30, 10, 30, 7},
        {"stem ends after 15 steps", 15, 30, 30, 7},
        {"stem runs 16", 16, 30, 30, 10},
        {"two short arms lower only once", 30, 5, 6, 7},
    };
    for (const Case& c : cases) {
        auto img = Bifurcation(c.west, c.northEast, c.southEast);
        // Kind 1 marks a bifurcation; direction 0 and quality 10 are the same in every case.
        ScoredMinutia m{100, 100, 0, 10, 1};
        ApplyWeaknessTest(img.data(), &m);
        EXPECT_EQ(m.quality, c.after) << c.name;
    }
}

// The north-east arm of 6 ends at (106, 94), where two 20-pixel ridges leave it going north and
// east. The arm meets a fork instead of ending, so the grade stays 10.
TEST(WeaknessTest, BranchThatMeetsAForkDoesNotCount) {
    auto img = Bifurcation(30, 6, 30);
    // The north-east arm splits into a north and an east ridge.
    DrawLine(&img, 106, 94, 0, -1, 20);
    DrawLine(&img, 106, 94, 1, 0, 20);
    ScoredMinutia m{100, 100, 0, 10, 1};
    ApplyWeaknessTest(img.data(), &m);
    EXPECT_EQ(m.quality, 10);
}

// ---------------------------------------------------------------- Orientation field and score

TEST(OrientDistance, SectorsOnTheHalfCircle) {
    // Codes 1 to 8 are sectors of the half circle, so the distance goes the short way round. 1 and
    // 8 are neighbours at distance 1, 2 and 7 are 3 apart by way of 8, and 4 is the largest, as
    // from 1 to 5.
    struct Case {
        int a, b, d;
    };
    const Case cases[] = {{1, 8, 1}, {8, 1, 1}, {1, 5, 4}, {5, 1, 4}, {2, 7, 3},
                          {7, 2, 3}, {3, 3, 0}, {1, 6, 3}, {4, 8, 4}, {2, 4, 2}};
    for (const Case& c : cases) EXPECT_EQ(OrientDistance(c.a, c.b), c.d) << c.a << "," << c.b;
}

// Smoothness is 120 when nothing varies: with no code anywhere, with codes but no foreground
// block, and with one code over the whole foreground.
TEST(OrientSmoothness, EvenOrEmptyFieldsScore120) {
    const auto ring = RingMask();
    const std::vector<uint8_t> allBackground(kBlockCount, 1);
    const std::vector<uint8_t> noOrientation(kBlockCount, 0);
    EXPECT_EQ(OrientSmoothness(OrientMap::CopyOf(noOrientation.data()), BlockMask::CopyOf(ring.data())), 120);
    // Orientation codes but no foreground block.
    EXPECT_EQ(OrientSmoothness(OrientMap::CopyOf(EvenField(ring, 3).data()), BlockMask::CopyOf(allBackground.data())), 120);
    EXPECT_EQ(OrientSmoothness(OrientMap::CopyOf(EvenField(ring, 6).data()), BlockMask::CopyOf(ring.data())), 120);
}

TEST(OrientSmoothness, VariationLowersThenRaisesTheScore) {
    const auto ring = RingMask();  // 34 x 30 = 1020 foreground blocks
    auto orient = EvenField(ring, 1);
    // One turned block differs by 4 sectors from its 8 neighbours, counted from both sides:
    // S = 64, v = 1024 / 1020 = 1.
    orient[BlockIndex(10, 10)] = 5;
    EXPECT_EQ(OrientSmoothness(OrientMap::CopyOf(orient.data()), BlockMask::CopyOf(ring.data())), 118);

    // Checkerboard of codes 1 and 5: 4 sectors across each of the 1976 orthogonal
    // adjacencies, both sides: S = 15808, v = 252928 / 1020 = 247, |494 - 120|.
    for (int by = 1; by <= 34; ++by)
        for (int bx = 1; bx <= 30; ++bx) orient[BlockIndex(bx, by)] = (bx + by) % 2 ? 5 : 1;
    // The 1976 adjacencies are 34 rows × 29 pairs plus 33 × 30 pairs, that is 986 + 990. Both
    // results fit |120 − 2v|: 118 for v = 1 and 374 for v = 247, so a very rough field can score
    // above an even one.
    EXPECT_EQ(OrientSmoothness(OrientMap::CopyOf(orient.data()), BlockMask::CopyOf(ring.data())), 374);
}

// The score averages the smoothness (120 for this even field) with the survival sum divided by the
// number of kept minutiae. With none kept, the survival part is 0 and the score is 120 / 2 = 60.
TEST(ImageScore, SurvivalOfCandidatesAroundKeptMinutiae) {
    const auto ring = RingMask();
    const auto even = EvenField(ring, 2);
    {
        MinutiaLists lists;
        EXPECT_EQ(SurvivalRatioSum(lists.endings, 0, lists), 0);
        EXPECT_EQ(ImageScore(OrientMap::CopyOf(even.data()), BlockMask::CopyOf(ring.data()), lists), 60);  // no minutiae: R = 0
    }
    {
        MinutiaLists lists;
        // Six kept points 20 px apart with no other candidates: each survives at 100 %, so the
        // score is (120 + 100) / 2 = 110.
        for (int i = 0; i < 6; ++i) AddKept(&lists, i % 2, 40 + 20 * i, 100);
        EXPECT_EQ(ImageScore(OrientMap::CopyOf(even.data()), BlockMask::CopyOf(ring.data()), lists), 110);  // R = 100
    }
    {
        MinutiaLists lists;
        AddKept(&lists, 0, 100, 100);
        AddKept(&lists, 0, 130, 100);
        // (148, 100) is also 18 px from the second kept ending, and (100, 149) is about 57 px from
        // it, so only the first of these two counts for both endings.
        AddCandidate(&lists, 0, 148, 100);  // exactly 48 px from the first
        AddCandidate(&lists, 0, 100, 149);  // just beyond 48 px from both
        AddCandidate(&lists, 1, 70, 100);   // 30 px from the first, 60 from the second
        // First: 2 kept of 4 candidates = 50; second: 2 of 3 = 66.
        EXPECT_EQ(SurvivalRatioSum(lists.endings, lists.endingCount, lists), 116);
        EXPECT_EQ(SurvivalRatioSum(lists.bifurcations, lists.bifurcationCount, lists), 0);
        // With two kept endings the average is 116 / 2 = 58, giving (120 + 58) / 2 = 89.
        // Percentages are truncated, so 2 of 3 gives 66.
        EXPECT_EQ(ImageScore(OrientMap::CopyOf(even.data()), BlockMask::CopyOf(ring.data()), lists), (120 + 116 / 2) / 2);

        // A kept bifurcation joins both the survivors and the average.
        AddKept(&lists, 1, 100, 120);
        // Endings now 3 of 5 = 60 and 3 of 4 = 75; the bifurcation 3 of 5 = 60.
        EXPECT_EQ(SurvivalRatioSum(lists.endings, lists.endingCount, lists), 135);
        // (100, 120) is 20 px from the first ending and 36 from the second, and it is within 48 px
        // of (70, 100) and (100, 149), hence 5 candidates around it. The three ratios average 195
        // / 3 = 65, so the score is (120 + 65) / 2 = 92.
        EXPECT_EQ(SurvivalRatioSum(lists.bifurcations, lists.bifurcationCount, lists), 60);
        EXPECT_EQ(ImageScore(OrientMap::CopyOf(even.data()), BlockMask::CopyOf(ring.data()), lists), (120 + 195 / 3) / 2);
    }
}

// ---------------------------------------------------------------- MaskSummary

TEST(MaskSummary, CellIsSetWhenThreeOfFourBlocksAreBackground) {
    // Each of the 17 rows holds 15 cells in bits 15 down to 1, one cell per 2 × 2 group of blocks,
    // and bit 0 stays clear. An all-background mask therefore sets every cell, giving 0xFFFE.
    uint16_t summary[17];
    const std::vector<uint8_t> allBackground(kBlockCount, 1);
    MaskSummary(BlockMask::CopyOf(allBackground.data()), summary);
    for (int r = 0; r < 17; ++r) EXPECT_EQ(summary[r], 0xFFFE) << r;

    auto mask = RingMask();
    MaskSummary(BlockMask::CopyOf(mask.data()), summary);
    // A background ring sets no cell, so only the inner 30 × 34 blocks feed the summary.
    for (int r = 0; r < 17; ++r) EXPECT_EQ(summary[r], 0) << r;

    // Three background blocks in group (0, 0), two in group (5, 7), four in group (16, 14).
    mask[BlockIndex(1, 1)] = mask[BlockIndex(2, 1)] = mask[BlockIndex(1, 2)] = 1;
    mask[BlockIndex(15, 11)] = mask[BlockIndex(16, 12)] = 1;
    // Group (r, c) covers blocks 2c + 1 and 2c + 2 across and 2r + 1 and 2r + 2 down, with column
    // c in bit 15 − c. Blocks (1..2, 1..2) set bit 15 of row 0 (0x8000), and blocks (29..30,
    // 33..34) set bit 1 of row 16 (0x0002). Two background blocks in row 5, column 7 are not
    // enough to set a cell.
    mask[BlockIndex(29, 33)] = mask[BlockIndex(30, 33)] = mask[BlockIndex(29, 34)] = mask[BlockIndex(30, 34)] = 1;
    MaskSummary(BlockMask::CopyOf(mask.data()), summary);
    for (int r = 0; r < 17; ++r) {
        const uint16_t expect = r == 0 ? 0x8000 : r == 16 ? 0x0002 : 0;
        EXPECT_EQ(summary[r], expect) << r;
    }
}

// ---------------------------------------------------------------- Packing

TEST(PackCharFile, MinutiaSlotLayout) {
    // The cases fit a 32-bit word with x in bits 31–23, y in 22–14, direction in 13–5, quality in
    // 4–1 and kind in bit 0. For example, 100, 200, 360, 7, 0 gives 001100100 011001000 101101000
    // 0111 0, which is 0x32322D0E.
    struct Case {
        ScoredMinutia m;
        uint32_t v;
    };
    const Case cases[] = {
        {{100, 200, 360, 7, 0}, 0x32322D0Eu},
        {{247, 279, 0, 15, 1}, 0x7BC5C01Fu},
        {{8, 8, 359, 0, 1}, 0x04022CE1u},
    };
    for (const Case& c : cases) EXPECT_EQ(MinutiaSlot(c.m), c.v) << c.m.x << "," << c.m.y;

    uint8_t file[kCharFileSize];
    const uint16_t summary[17] = {};
    const ScoredMinutia chosen[2] = {{8, 8, 359, 0, 1}, {100, 200, 360, 7, 0}};
    // Slot k is stored big-endian at byte 56 + 4k. The second minutia therefore lands at byte 60,
    // and the first one's top and bottom bytes sit at 56 and 59.
    PackCharFile(0, chosen, 2, summary, RefPoint{}, file);
    const uint8_t slot1[4] = {0x32, 0x32, 0x2D, 0x0E};
    EXPECT_EQ(0, std::memcmp(file + 60, slot1, 4));
    EXPECT_EQ(file[56], 0x04);
    EXPECT_EQ(file[59], 0xE1);
}

TEST(PackCharFile, HeaderFields) {
    struct Case {
        const char* name;
        RefPoint ref;
        int score;
        uint8_t b40, b41, b42, b43, b2;
    };
    // Bytes 40 to 43 hold the first and second cores halved, with odd values rounding down (151 →
    // 75). A delta of exactly (0, 2) replaces the second core with the mark 0, 1, while (0, 3)
    // leaves the core in place. Byte 2 keeps the low 8 bits of the score, so 300 → 44.
    const Case cases[] = {
        {"no reference point", {}, 110, 0, 0, 0, 0, 110},
        {"one core, odd y halves down", {120, 151, 0, 0, 0, 0}, 0, 60, 75, 0, 0, 0},
        {"two cores and a delta", {112, 88, 128, 208, 80, 208}, 75, 56, 44, 64, 104, 75},
        {"fallback mark hides the second core", {104, 48, 200, 100, 0, 2}, 40, 52, 24, 0, 1, 40},
        {"delta at (0, 3) is no mark", {104, 48, 200, 100, 0, 3}, 40, 52, 24, 100, 50, 40},
        {"score keeps its low 8 bits", {}, 300, 0, 0, 0, 0, 44},
    };
    uint16_t summary[17];
    for (int r = 0; r < 17; ++r) summary[r] = static_cast<uint16_t>(0x1234 + r * 0x0102);
    const ScoredMinutia chosen[5] = {};
    for (const Case& c : cases) {
        // Each case starts from the pattern, so the zeros checked in bytes 4, 5 and 44 to 55 must
        // have been written, not left behind.
        auto file = Pattern();
        PackCharFile(c.score, chosen, 5, summary, c.ref, file.data());
        EXPECT_EQ(file[0], 0x03) << c.name;
        EXPECT_EQ(file[1], 0x01) << c.name;
        EXPECT_EQ(file[2], c.b2) << c.name;
        EXPECT_EQ(file[3], 5) << c.name;
        EXPECT_EQ(file[40], c.b40) << c.name;
        EXPECT_EQ(file[41], c.b41) << c.name;
        EXPECT_EQ(file[42], c.b42) << c.name;
        EXPECT_EQ(file[43], c.b43) << c.name;
        for (int r = 0; r < 17; ++r) {
            // The summary rows go big-endian into bytes 6 to 39, two bytes per row.
            EXPECT_EQ(file[6 + 2 * r], summary[r] >> 8) << c.name;
            EXPECT_EQ(file[7 + 2 * r], summary[r] & 0xFF) << c.name;
        }
        for (int i : {4, 5}) EXPECT_EQ(file[i], 0) << c.name << " byte " << i;
        for (int i = 44; i < 56; ++i) EXPECT_EQ(file[i], 0) << c.name << " byte " << i;
    }
}

// ---------------------------------------------------------------- FinishCharFile

TEST(FinishCharFile, FourKeptMinutiaeFailAndLeaveTheRestOfTheBuffer) {
    // Four kept minutiae are too few. The call returns 0, writes only bytes 2 and 3, and reports
    // no chosen minutiae.
    MinutiaLists lists;
    for (int i = 0; i < 4; ++i) AddKept(&lists, i % 2, 40 + 30 * i, 100);
    const auto img = Blank();
    const auto mask = RingMask();
    const auto orient = EvenField(mask, 1);
    auto file = Pattern();
    const auto before = file;
    MinutiaeReport report;
    EXPECT_EQ(FinishCharFile(img.data(), file.data(), OrientMap::CopyOf(orient.data()), BlockMask::CopyOf(mask.data()), RefPoint{120, 150}, lists, &report),
              0);
    EXPECT_EQ(file[2], 0);
    EXPECT_EQ(file[3], 0);
    for (int i = 0; i < kCharFileSize; ++i) {
        if (i == 2 || i == 3) continue;
        EXPECT_EQ(file[i], before[i]) << i;
    }
    EXPECT_FALSE(report.haveChosen);
    EXPECT_EQ(report.chosenCount, 0);
}

TEST(FinishCharFile, FiveKeptMinutiaeFillTheWholeFile) {
    MinutiaLists lists;
    // Three endings, the last on a short ridge, and two bifurcations; all far apart.
    auto img = Blank();
    // Each ending gets its own horizontal ridge: 30 pixels for the first two and 5 for the third,
    // which the weakness test sees as stopping early.
    const int endX[3] = {40, 120, 200};
    const int ridge[3] = {30, 30, 5};
    for (int i = 0; i < 3; ++i) {
        img[PixelIndex(endX[i], 60)] = 1;
        DrawLine(&img, endX[i], 60, 1, 0, ridge[i]);
        AddKept(&lists, 0, endX[i], 60, 180);
    }
    AddKept(&lists, 1, 60, 200, 90);
    AddKept(&lists, 1, 160, 200, 270);
    const auto mask = RingMask();
    const auto orient = EvenField(mask, 4);
    const RefPoint ref{120, 151, 0, 0, 0, 0};
    auto file = Pattern();
    MinutiaeReport report;
    ASSERT_EQ(FinishCharFile(img.data(), file.data(), OrientMap::CopyOf(orient.data()), BlockMask::CopyOf(mask.data()), ref, lists, &report), 1);

    DecodedCharFile d;
    ASSERT_TRUE(DecodeCharFile(file.data(), &d)) << CharFileStatusText(d.status);
    EXPECT_EQ(d.imageScore, 110);  // every candidate kept, even field
    EXPECT_EQ(d.count, 5);
    // The reference (120, 151) is stored halved as 60 and 75. Five slots fill bytes 56 to 75, so
    // bytes 76 onward must be cleared over the pattern.
    EXPECT_EQ(file[40], 60);
    EXPECT_EQ(file[41], 75);
    for (int r = 0; r < 17; ++r) EXPECT_EQ(d.maskSummary[r], 0) << r;
    for (int i = 44; i < 56; ++i) EXPECT_EQ(file[i], 0) << i;
    for (int i = 76; i < kCharFileSize; ++i) EXPECT_EQ(file[i], 0) << i;

    // All isolated: quality 15; the short ridge lowers its ending to 11 without moving it,
    // the bifurcations have no branch that could end.
    const int expect[5][5] = {{40, 60, 180, 15, 0},
                              {120, 60, 180, 15, 0},
                              {200, 60, 180, 11, 0},
                              {60, 200, 90, 15, 1},
                              {160, 200, 270, 15, 1}};
    ASSERT_TRUE(report.haveChosen);
    ASSERT_EQ(report.chosenCount, 5);
    // Equal grades keep list order, endings before bifurcations. The third ending keeps its place
    // although its grade falls to 11, so the order does not follow the lowered grade.
    for (int k = 0; k < 5; ++k) {
        const DecodedMinutia& m = d.minutiae[k];
        EXPECT_EQ(m.x, expect[k][0]) << k;
        EXPECT_EQ(m.y, expect[k][1]) << k;
        EXPECT_EQ(m.direction, expect[k][2]) << k;
        EXPECT_EQ(m.quality, expect[k][3]) << k;
        EXPECT_EQ(m.kind, expect[k][4]) << k;
        // MinutiaSlot packs every field, so comparing slots checks that the report's chosen list
        // matches what was written to the file.
        EXPECT_EQ(MinutiaSlot(report.chosen[k]), MinutiaSlot({static_cast<uint16_t>(m.x), static_cast<uint16_t>(m.y),
                                                               static_cast<uint16_t>(m.direction),
                                                               static_cast<int8_t>(m.quality),
                                                               static_cast<uint8_t>(m.kind)}))
            << k;
    }
}

TEST(FinishCharFile, SixtyKeptMinutiaeKeepTheBestFiftyInStableOrder) {
    // 60 minutiae on a grid 26 px apart, so that only the planted discarded
    // candidates change a grade: 35 of quality 15, 10 of 11 and 15 of 10.
    MinutiaLists lists;
    std::vector<ScoredMinutia> endings, bifurcations;
    // p runs in raster order over nine columns, with x from 12 to 220 and y from 12 to 168. Every
    // third point is a bifurcation, 20 in all.
    for (int p = 0; p < 60; ++p) {
        const int x = 12 + 26 * (p % 9);
        const int y = 12 + 26 * (p / 9);
        const int kind = p % 3 == 2 ? 1 : 0;
        // 7 and 60 share no factor, so p × 7 mod 60 takes each value from 0 to 59 exactly once.
        // That gives 15 points with tier 45 or more, 10 with tier 35 to 44, and 35 that stay at
        // quality 15.
        const int tier = (p * 7) % 60;
        int quality = 15;
        if (tier >= 45) {
            AddCandidate(&lists, 0, x + 3, y);  // 3 px: t1 = 0
            quality = 10;
        } else if (tier >= 35) {
            AddCandidate(&lists, 1, x + 3, y + 4);  // 5 px: t1 = 1
            quality = 11;
        }
        AddKept(&lists, kind, x, y, p);
        (kind == 0 ? endings : bifurcations)
            .push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(p),
                        static_cast<int8_t>(quality), static_cast<uint8_t>(kind)});
    }
    std::vector<ScoredMinutia> expect = endings;
    expect.insert(expect.end(), bifurcations.begin(), bifurcations.end());
    // Confirms that the planted grades are what MinutiaQuality really gives, so the expected order
    // rests on the real grading.
    for (const auto& m : expect) ASSERT_EQ(MinutiaQuality(m.x, m.y, lists), m.quality) << m.x << "," << m.y;
    // The expected choice is endings, then bifurcations, each in the order added, stably sorted by
    // descending grade; the first 50 are kept.
    std::stable_sort(expect.begin(), expect.end(),
                     [](const ScoredMinutia& a, const ScoredMinutia& b) { return a.quality > b.quality; });

    // The dropped ten all have quality 10: every such bifurcation, then the
    // latest such endings in raster order.
    int droppedBifurcations = 0;
    for (int k = 50; k < 60; ++k) {
        ASSERT_EQ(expect[k].quality, 10);
        droppedBifurcations += expect[k].kind;
    }
    ASSERT_EQ(droppedBifurcations, 5);
    ASSERT_EQ(expect[49].kind, 0);

    const auto img = Blank();
    const auto mask = RingMask();
    const auto orient = EvenField(mask, 1);
    // With a 0xAA fill, decoding only succeeds if the call itself cleared the reserved bytes the
    // decoder requires to be zero.
    std::vector<uint8_t> file(kCharFileSize, 0xAA);
    MinutiaeReport report;
    ASSERT_EQ(FinishCharFile(img.data(), file.data(), OrientMap::CopyOf(orient.data()), BlockMask::CopyOf(mask.data()), RefPoint{}, lists, &report), 1);
    DecodedCharFile d;
    ASSERT_TRUE(DecodeCharFile(file.data(), &d));
    ASSERT_EQ(d.count, 50);
    ASSERT_EQ(report.chosenCount, 50);
    for (int k = 0; k < 50; ++k) {
        // The weakness test may lower a grade, never the choice or the order.
        EXPECT_EQ(d.minutiae[k].x, expect[k].x) << k;
        EXPECT_EQ(d.minutiae[k].y, expect[k].y) << k;
        EXPECT_EQ(d.minutiae[k].direction, expect[k].direction) << k;
        EXPECT_EQ(d.minutiae[k].kind, expect[k].kind) << k;
        EXPECT_EQ(d.minutiae[k].quality, report.chosen[k].quality) << k;
        EXPECT_EQ(report.chosen[k].x, expect[k].x) << k;
    }
}

// The qualities are 3, 9, 3, 9, 0, 12, 3, so the order is 12, both 9s, the three 3s, then 0, with
// ties in list order. The third argument limits how many are written, and a limit of four gives
// the same head.
TEST(OrderByQuality, DescendingWithTiesInListOrder) {
    const ScoredMinutia list[7] = {{1, 0, 0, 3, 0}, {2, 0, 0, 9, 0}, {3, 0, 0, 3, 0}, {4, 0, 0, 9, 1},
                                   {5, 0, 0, 0, 1}, {6, 0, 0, 12, 1}, {7, 0, 0, 3, 1}};
    ScoredMinutia ordered[7];
    OrderByQuality(list, 7, 7, ordered);
    const int expect[7] = {6, 2, 4, 1, 3, 7, 5};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(ordered[k].x, expect[k]) << k;
    OrderByQuality(list, 7, 4, ordered);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ordered[k].x, expect[k]) << k;
}

// ---------------------------------------------------------------- Decoder

TEST(DecodeCharFile, RoundTrip) {
    uint16_t summary[17];
    // Bit 0 is masked off each row because the decoder refuses a summary row with that bit set.
    for (int r = 0; r < 17; ++r) summary[r] = static_cast<uint16_t>((0xA5A4 >> (r % 3)) & 0xFFFE);
    const ScoredMinutia chosen[6] = {{100, 200, 360, 7, 0}, {247, 279, 0, 15, 1}, {8, 8, 359, 0, 1},
                                     {131, 257, 45, 11, 0}, {64, 100, 180, 3, 1}, {200, 9, 271, 14, 0}};
    struct Case {
        RefPoint ref;
        bool fallback;
        int c2x, c2y;
    };
    // The second case has odd core coordinates, which decode halved and doubled as 120, 150. Its
    // delta at (0, 2) is stored as the fallback mark and decodes with no second core.
    const Case cases[] = {{{120, 150, 96, 232, 0, 0}, false, 96, 232}, {{121, 151, 96, 232, 0, 2}, true, 0, 0}};
    for (const Case& c : cases) {
        uint8_t file[kCharFileSize];
        PackCharFile(0x1FF, chosen, 6, summary, c.ref, file);
        DecodedCharFile d;
        ASSERT_TRUE(DecodeCharFile(file, &d));
        EXPECT_EQ(d.status, CharFileStatus::Ok);
        EXPECT_EQ(d.tag, char_file::kTag);
        // 0x1FF was packed; only its low byte comes back.
        EXPECT_EQ(d.imageScore, 0xFF);
        EXPECT_EQ(d.count, 6);
        EXPECT_EQ(d.minutiaCount, 6);
        EXPECT_EQ(d.core1X, 120);
        EXPECT_EQ(d.core1Y, 150);
        EXPECT_EQ(d.fallback, c.fallback);
        EXPECT_EQ(d.core2X, c.c2x);
        EXPECT_EQ(d.core2Y, c.c2y);
        for (int r = 0; r < 17; ++r) {
            EXPECT_EQ(d.maskSummary[r], summary[r]) << r;
            for (int j = 0; j < 15; ++j) EXPECT_EQ(d.maskCells[r][j], summary[r] >> (15 - j) & 1) << r << "," << j;
        }
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(d.minutiae[k].x, chosen[k].x) << k;
            EXPECT_EQ(d.minutiae[k].y, chosen[k].y) << k;
            EXPECT_EQ(d.minutiae[k].direction, chosen[k].direction) << k;
            EXPECT_EQ(d.minutiae[k].quality, chosen[k].quality) << k;
            EXPECT_EQ(d.minutiae[k].kind, chosen[k].kind) << k;
        }
    }
}

namespace {

struct ByteEdit {
    int byte, value;
};

// The four bytes of slot k holding a minutia with these fields.
std::vector<ByteEdit> SlotEdits(int k, int x, int y, int direction) {
    // Nine bits each for x, y and direction let out-of-range values such as 300 or 511 reach the
    // file. Quality 7 and kind 0 are fixed.
    const uint32_t v = MinutiaSlot({uint16_t(x), uint16_t(y), uint16_t(direction), 7, 0});
    std::vector<ByteEdit> edits;
    // Bytes go most significant first, starting at 56 + 4k.
    for (int i = 0; i < 4; ++i) edits.push_back({56 + 4 * k + i, int(v >> (24 - 8 * i) & 0xFF)});
    return edits;
}

}  // namespace

// Each field out of what the extractor writes; both readers of the file, the
// decoder and the matcher, must say the same.
TEST(DecodeCharFile, RefusesFieldsOutOfRange) {
    uint16_t summary[17];
    // Every row keeps bit 0 clear, so the unedited file passes. Byte 39, the low byte of row 16,
    // stays 0xFE until a case sets it to 0xFF.
    for (int r = 0; r < 17; ++r) summary[r] = r < 3 || r > 14 ? 0xFFFE : 0xC006;
    const ScoredMinutia chosen[5] = {
        {100, 200, 360, 7, 0}, {247, 279, 0, 15, 1}, {8, 8, 359, 0, 1}, {131, 257, 45, 11, 0}, {64, 100, 180, 3, 1}};
    uint8_t good[kCharFileSize];
    PackCharFile(90, chosen, 5, summary, RefPoint{120, 150, 96, 232, 0, 0}, good);
    struct Case {
        const char* what;
        std::vector<ByteEdit> edits;
        CharFileStatus status;
        const char* fault;  // part of the reason, for Corrupt
        // The matcher also refuses repeated minutiae, which decoding shows as they are.
        const char* matcherFault = nullptr;
    };
    using S = CharFileStatus;
    // Count 0 is a failed extraction and 5 to 50 are valid counts. Core bytes 128 and 144 double
    // to 256 and 288, beyond the 256 × 288 image. A zero x with a non-zero y is refused, while (0,
    // 1) in the second core is the fallback mark. Bytes 79 and 255 end slots 5 and 49, so slots
    // past the count must stay zero.
    const Case cases[] = {
        {"as written", {}, S::Ok, ""},
        {"tag byte 0", {{0, 0x00}}, S::WrongTag, ""},
        {"tag byte 1", {{1, 0x02}}, S::WrongTag, ""},
        {"failed extraction", {{3, 0}}, S::FailedExtraction, ""},
        {"count 50, empty slots read as minutiae", {{3, 50}}, S::Ok, "", "repeats minutia"},
        {"count 51", {{3, 51}}, S::Corrupt, "minutia count 51"},
        {"count 4", {{3, 4}}, S::Corrupt, "minutia count 4"},
        {"reserved byte 5", {{5, 1}}, S::Corrupt, "reserved byte 5 is 1"},
        {"reserved byte 55", {{55, 0x80}}, S::Corrupt, "reserved byte 55 is 128"},
        {"mask bit 0", {{39, 0xFF}}, S::Corrupt, "mask summary row 16"},
        {"first core x 256", {{40, 128}}, S::Corrupt, "first core at (256, 150)"},
        {"first core y 288", {{41, 144}}, S::Corrupt, "first core at (120, 288)"},
        {"first core on column 0", {{40, 0}}, S::Corrupt, "first core at (0, 150)"},
        {"second core x 510", {{42, 255}}, S::Corrupt, "second core at (510, 232)"},
        {"second core without a first", {{40, 0}, {41, 0}}, S::Corrupt, "second core without a first"},
        {"fallback mark", {{42, 0}, {43, 1}}, S::Ok, ""},
        {"fallback mark without a core", {{40, 0}, {41, 0}, {42, 0}, {43, 1}}, S::Corrupt, "without a core"},
        {"no core at all", {{40, 0}, {41, 0}, {42, 0}, {43, 0}}, S::Ok, ""},
        {"minutia at the far corner", SlotEdits(0, 255, 287, 0), S::Ok, ""},
        {"minutia x 300", SlotEdits(2, 300, 100, 90), S::Corrupt, "minutia 2 at (300, 100)"},
        {"minutia x 511 y 511", SlotEdits(0, 511, 511, 29), S::Corrupt, "minutia 0 at (511, 511)"},
        {"minutia y 288", SlotEdits(4, 100, 288, 90), S::Corrupt, "minutia 4 at (100, 288)"},
        {"direction 361", SlotEdits(1, 100, 100, 361), S::Corrupt, "minutia 1 has direction 361"},
        {"direction 511", SlotEdits(3, 100, 100, 511), S::Corrupt, "minutia 3 has direction 511"},
        {"slot beyond the count", {{56 + 4 * 5 + 3, 1}}, S::Corrupt, "slot 5 beyond the 5 minutiae"},
        {"last slot", {{255, 0x20}}, S::Corrupt, "slot 49"},
    };
    for (const Case& c : cases) {
        uint8_t file[kCharFileSize];
        std::memcpy(file, good, sizeof file);
        for (const ByteEdit& e : c.edits) file[e.byte] = uint8_t(e.value);
        DecodedCharFile d;
        EXPECT_EQ(DecodeCharFile(file, &d), c.status == S::Ok) << c.what;
        EXPECT_EQ(d.status, c.status) << c.what << ": " << d.fault.text;
        // minutiaCount is left at 0 on every refusal and equals byte 3 only when the file is
        // accepted.
        EXPECT_EQ(d.minutiaCount, c.status == S::Ok ? file[3] : 0) << c.what;
        // An empty expected fault matches any text, since find of an empty string returns 0.
        EXPECT_NE(std::string(d.fault.text).find(c.fault), std::string::npos) << c.what << ": " << d.fault.text;
        EXPECT_EQ(d.status == S::Corrupt, bool(d.fault)) << c.what;

        match::Template t;
        std::string error;
        const bool parsed = match::ParseTemplate(file, sizeof file, &t, &error);
        // The matcher accepts what the decoder accepts, and also a failed extraction. The
        // exception is repeated minutiae, such as the 45 zeroed slots that read as identical
        // points at count 50.
        EXPECT_EQ(parsed, !c.matcherFault && (c.status == S::Ok || c.status == S::FailedExtraction))
            << c.what << ": " << error;
        if (c.matcherFault) {
            EXPECT_NE(error.find(c.matcherFault), std::string::npos) << c.what << ": " << error;
        }
        // On Corrupt, the matcher's error carries the same fault words and its template stays
        // empty.
        if (c.status == S::Corrupt) {
            EXPECT_NE(error.find(c.fault), std::string::npos) << c.what << ": " << error;
            EXPECT_TRUE(t.minutiae.empty()) << c.what;
        }
        if (parsed) {
            EXPECT_EQ(t.minutiae.size(), size_t(d.minutiaCount)) << c.what;
        }
    }
    // A failed extraction on a zeroed buffer: no tag either; the tag is reported first.
    uint8_t zero[kCharFileSize] = {};
    DecodedCharFile d;
    EXPECT_FALSE(DecodeCharFile(zero, &d));
    EXPECT_EQ(d.status, CharFileStatus::WrongTag);
}

// ---------------------------------------------------------------- Golden

TEST(CharFileGolden, HeaderAndMaskSummaryMatchGoldenFiles) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        // Only prints whose result is exactly [1] have a file to compare; the rest are skipped.
        if (revad::testing::JsonInts(revad::testing::ReadText(folder + "/13-result.json"), "result") !=
            std::vector<int>{1})
            continue;
        const auto mask = revad::testing::LoadDump(folder, "02-blockmask.pgm");
        const std::string bin = revad::testing::ReadText(folder + "/13-charfile.bin");
        ASSERT_EQ(mask.size(), static_cast<size_t>(kBlockCount)) << folder;
        ASSERT_EQ(bin.size(), static_cast<size_t>(kCharFileSize)) << folder;
        const auto* golden = reinterpret_cast<const uint8_t*>(bin.data());

        uint16_t summary[17];
        // Recomputes the summary from the golden block mask and compares it with bytes 6 to 39 of
        // the golden file.
        MaskSummary(BlockMask::CopyOf(mask.data()), summary);
        for (int r = 0; r < 17; ++r) {
            EXPECT_EQ(golden[6 + 2 * r], summary[r] >> 8) << folder << " row " << r;
            EXPECT_EQ(golden[7 + 2 * r], summary[r] & 0xFF) << folder << " row " << r;
        }

        // Repacking the golden minutiae with our header must give the golden file back.
        DecodedCharFile d;
        ASSERT_TRUE(DecodeCharFile(golden, &d)) << folder << ": " << CharFileStatusText(d.status);
        const std::string refText = revad::testing::ReadText(folder + "/08-refpoint.json");
        const auto c1 = revad::testing::JsonInts(refText, "core1");
        const auto c2 = revad::testing::JsonInts(refText, "core2");
        const auto delta = revad::testing::JsonInts(refText, "delta");
        ASSERT_EQ(c1.size() + c2.size() + delta.size(), 6u) << folder;
        const RefPoint ref{c1[0], c1[1], c2[0], c2[1], delta[0], delta[1]};
        // The file keeps cores halved, so an odd coordinate decodes one lower: 151 comes back as
        // 150.
        EXPECT_EQ(d.core1X, c1[0] / 2 * 2) << folder;
        EXPECT_EQ(d.core1Y, c1[1] / 2 * 2) << folder;
        ScoredMinutia chosen[50];
        for (int k = 0; k < d.minutiaCount; ++k) {
            const DecodedMinutia& m = d.minutiae[k];
            chosen[k] = {static_cast<uint16_t>(m.x), static_cast<uint16_t>(m.y), static_cast<uint16_t>(m.direction),
                         static_cast<int8_t>(m.quality), static_cast<uint8_t>(m.kind)};
        }
        uint8_t file[kCharFileSize];
        // The score and minutiae come from the golden file itself, so any differing byte lies in
        // what PackCharFile derives: the tag, count, summary or reference point.
        PackCharFile(d.imageScore, chosen, d.minutiaCount, summary, ref, file);
        for (int i = 0; i < kCharFileSize; ++i) EXPECT_EQ(file[i], golden[i]) << folder << " byte " << i;

        // The score byte is (smoothness + survival) / 2 with survival 0..100.
        const auto orient = revad::testing::LoadDump(folder, "06-orientmap.pgm");
        ASSERT_EQ(orient.size(), static_cast<size_t>(kBlockCount)) << folder;
        const int smooth = OrientSmoothness(OrientMap::CopyOf(orient.data()), BlockMask::CopyOf(mask.data()));
        // Survival lies between 0 and 100, and halving truncates by at most one. Twice the score
        // therefore lies between smoothness − 1 and smoothness + 100.
        EXPECT_GE(2 * d.imageScore + 1, smooth) << folder;
        EXPECT_LE(2 * d.imageScore, smooth + 100) << folder;
    }
}
