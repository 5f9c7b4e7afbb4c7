// Orientation and ridge-period fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "common/image.h"
#include "prep/estimate_fields.h"
#include "support/golden.h"

using namespace revad;

// A map is not an image, nor another kind of map: passing one for the other does not compile.
static_assert(!std::is_convertible_v<OrientMap&, uint8_t*> && !std::is_convertible_v<const BlockMask&, const uint8_t*>);
static_assert(!std::is_convertible_v<OrientMap, PeriodMap> && !std::is_convertible_v<BlockMask, OrientMap>);
// Nor does a map or a bare buffer pass as an image, or an image as a map; an image reads as a read-only one.
static_assert(!std::is_convertible_v<uint8_t*, StageImage> && !std::is_convertible_v<const uint8_t*, ConstStageImage>);
static_assert(!std::is_convertible_v<OrientMap&, StageImage> && !std::is_convertible_v<StageImage, BlockMask>);
static_assert(!std::is_convertible_v<ConstStageImage, StageImage> && std::is_convertible_v<StageImage, ConstStageImage>);
static_assert(!std::is_invocable_v<decltype(&EstimateFields), uint8_t*, OrientMap&, PeriodMap&, const BlockMask&>);
static_assert(!std::is_invocable_v<decltype(&EstimateFields), const BlockMask&, OrientMap&, PeriodMap&, const BlockMask&>);
static_assert(!std::is_invocable_v<decltype(&EstimateFields), StageImage, OrientMap&, PeriodMap&, StageImage>);
static_assert(std::is_invocable_v<decltype(&EstimateFields), StageImage, OrientMap&, PeriodMap&, const BlockMask&>);

namespace {
constexpr double kPi = 3.14159265358979323846;

std::vector<uint8_t> InnerForeground() {
    std::vector<uint8_t> mask(kBlockCount, 1);
    for (int by = 1; by <= 34; ++by)
        for (int bx = 1; bx <= 30; ++bx) mask[BlockIndex(bx, by)] = 0;
    return mask;
}

// Sinusoidal stripes whose ridges run at `degrees` (counter-clockwise from +x, row 0 at the top).
std::vector<uint8_t> Stripes(double degrees, double period) {
    const double a = degrees * kPi / 180.0;
    std::vector<uint8_t> img(kImageSize);
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            const double across = x * std::sin(a) + y * std::cos(a);
            img[PixelIndex(x, y)] = static_cast<uint8_t>(std::lround(128 + 100 * std::cos(2 * kPi * across / period)));
        }
    return img;
}

struct Fields {
    OrientMap orient;
    PeriodMap period;
};

Fields RunFields(const std::vector<uint8_t>& img, const std::vector<uint8_t>& mask) {
    Fields f;
    // Stale values must not survive: both maps are rewritten in full.
    std::memset(f.orient.data(), 0xAB, sizeof f.orient);
    std::memset(f.period.data(), 0xAB, sizeof f.period);
    EstimateFields(ConstStageImage(img.data()), f.orient, f.period, BlockMask::CopyOf(mask.data()));
    return f;
}

bool InOuterRing(int bx, int by) { return bx == 0 || bx == 31 || by == 0 || by == 35; }
}  // namespace

TEST(Orientation, ReducedValuesConvertDownwardWhenNegative) {
    const struct {
        double v;
        int expect;
    } cases[] = {{0.0, 0}, {62.5, 62}, {63.0, 63}, {-0.5, -1}, {-1.0, -2}, {-18.75, -19}, {-63.5, -64}, {-64.0, -65}};
    for (const auto& c : cases) EXPECT_EQ(ReducedToInt(c.v), c.expect) << c.v;
}

TEST(Orientation, CoarseAndUnitPairs) {
    const struct {
        int d, e, kx, ky, ux, uy;
    } cases[] = {
        {1000, -300, 62, 19, -122, -37},  // halved four times to 62.5, -18.75
        {63, -64, 63, 65, -89, -91},      // already in range: not halved
        {64, -64, 32, 33, -89, -91},      // one over: halved once
        {-128, 0, -65, 0, 128, 0},        // -64.0 goes one further down
        {0, 0, 0, 0, 0, 0},               // flat block
        {0, -1280, 0, 41, 0, -128},
        {66585600, 133171200, 15, -31, -55, 115},  // sums near the 32-bit limit: halved 22 times
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "D=" << c.d << " E=" << c.e);
        int kx, ky, ux, uy;
        CoarsePair(c.d, c.e, &kx, &ky);
        EXPECT_EQ(kx, c.kx);
        EXPECT_EQ(ky, c.ky);
        UnitPair(kx, ky, &ux, &uy);
        EXPECT_EQ(ux, c.ux);
        EXPECT_EQ(uy, c.uy);
    }
}

TEST(Orientation, MedianOfOddAndEvenCounts) {
    const struct {
        std::vector<int> values;
        int expect;
    } cases[] = {
        {{5}, 5},
        {{9, -3, 4}, 4},
        {{-3, 4}, 0},             // 0.5 toward zero
        {{-5, -2}, -3},           // -3.5 toward zero
        {{128, -128, 7, 9}, 8},
        {{1, 2, 3, 100, -100, 50}, 2},
    };
    for (auto c : cases) EXPECT_EQ(MedianComponent(c.values.data(), static_cast<int>(c.values.size())), c.expect);
}

TEST(Orientation, CodeFromSmoothedPair) {
    auto pair = [](double degrees) {  // a pair of length 128 at the doubled ridge angle
        const double a = 2 * degrees * kPi / 180.0;
        return std::pair<int, int>{static_cast<int>(std::lround(128 * std::cos(a))),
                                   static_cast<int>(std::lround(128 * std::sin(a)))};
    };
    const struct {
        int mx, my, code;
    } cases[] = {
        {-122, -37, 5},  // A = -163, h = 98
        {0, 0, 1},       {128, 0, 1},   {0, 128, 3},    {-128, 0, 5},  {0, -128, 7},
        {128, -1, 1},    // A = 0 from t - 0.5 truncated toward zero
        {-128, 1, 5},    // A = 180 - 0
        {-128, -1, 5},   // A = -180, h = -90 -> 90
    };
    for (const auto& c : cases) EXPECT_EQ(OrientationCode(c.mx, c.my), c.code) << c.mx << "," << c.my;
    // Sector edges in whole degrees of the ridge angle.
    const struct {
        int h, code;
    } edges[] = {{11, 1}, {12, 2}, {33, 2}, {34, 3}, {56, 3}, {57, 4}, {78, 4}, {79, 5},
                 {101, 5}, {102, 6}, {123, 6}, {124, 7}, {146, 7}, {147, 8}, {168, 8}, {169, 1}, {179, 1}};
    for (const auto& e : edges) {
        auto [mx, my] = pair(e.h);
        EXPECT_EQ(OrientationCode(mx, my), e.code) << "h=" << e.h;
    }
}

TEST(Period, FlatTopsAndBottomsSitAtTheirMiddleRoundedUp) {
    int sig[kSignatureLength] = {10, 20, 30, 30, 20, 10, 10, 20};
    for (int k = 8; k < kSignatureLength; ++k) sig[k] = 20;
    int pos[kMaxExtrema];
    ASSERT_EQ(FindPeaks(sig, pos), 1);
    EXPECT_EQ(pos[0], 3);
    ASSERT_EQ(FindValleys(sig, pos), 1);
    EXPECT_EQ(pos[0], 6);
}

TEST(Period, OnlySpacingsFrom4To15Count) {
    // Two single-pixel bumps: two peaks, one valley between them.
    const struct {
        int gap, expect;
    } cases[] = {{3, 0}, {4, 4}, {15, 15}, {16, 0}};
    for (const auto& c : cases) {
        int sig[kSignatureLength] = {};
        sig[5] = 10;
        sig[5 + c.gap] = 10;
        EXPECT_EQ(SignaturePeriod(sig), c.expect) << "gap " << c.gap;
    }
    // Peak spacings 6 and 3 (ignored) and valley spacing 5: (6 + 5) / 2.
    int sig[kSignatureLength] = {};
    for (int k : {2, 8, 11}) sig[k] = 10;
    for (int k = 14; k < kSignatureLength; ++k) sig[k] = 10;
    EXPECT_EQ(SignaturePeriod(sig), 5);
}

TEST(Period, SamplesRepeatTheImageEdge) {
    int sig[kSignatureLength];
    // Horizontal ridges at the bottom group: k = 0 samples row 288, which repeats row 287.
    std::vector<uint8_t> img(kImageSize, 0);
    for (int x = 0; x < kImageWidth; ++x) img[PixelIndex(x, 287)] = 160;
    RidgeSignature(img.data(), 1, 240, 272, sig);
    EXPECT_EQ(sig[0], 160);
    EXPECT_EQ(sig[1], 120);  // smoothed from rows 288 (read as 287), 287 and 286
    EXPECT_EQ(sig[2], 40);

    // 45 degrees at the right-hand group: for k = 0 the samples s = 5, 6, 7 reach columns
    // 255, 256 and 257, the last two repeating column 255 rather than wrapping to the next row.
    std::vector<uint8_t> cols(kImageSize, 0);
    for (int y = 0; y < kImageHeight; ++y) cols[PixelIndex(kImageWidth - 1, y)] = 240;
    RidgeSignature(cols.data(), 3, 240, 100, sig);
    EXPECT_EQ(sig[0], 3 * 240 / 16);
}

TEST(Fields, StripesGiveTheirDirectionCode) {
    const auto mask = InnerForeground();
    for (int code = 1; code <= 8; ++code)
        for (double period : {5.0, 9.0, 12.0}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " period " << period);
            const Fields f = RunFields(Stripes((code - 1) * 22.5, period), mask);
            for (int by = 0; by < kBlockRows; ++by)
                for (int bx = 0; bx < kBlockCols; ++bx)
                    ASSERT_EQ(f.orient[BlockIndex(bx, by)], InOuterRing(bx, by) ? 0 : code) << bx << "," << by;
        }
}

TEST(Fields, StripesGiveTheirPeriodClass) {
    const auto mask = InnerForeground();
    const struct {
        double period;
        int cls;
        bool allDirections;
    } cases[] = {{5, 0, true}, {6, 0, true}, {7, 1, false}, {9, 1, true}, {12, 2, true}};
    for (const auto& c : cases)
        for (int code = 1; code <= 8; ++code) {
            // Period-7 stripes at odd multiples of 22.5 degrees sample to 6 on some groups.
            if (!c.allDirections && code % 2 == 0) continue;
            SCOPED_TRACE(::testing::Message() << "code " << code << " period " << c.period);
            const Fields f = RunFields(Stripes((code - 1) * 22.5, c.period), mask);
            for (int by = 0; by < kBlockRows; ++by)
                for (int bx = 0; bx < kBlockCols; ++bx)
                    ASSERT_EQ(f.period[BlockIndex(bx, by)], InOuterRing(bx, by) ? 1 : c.cls) << bx << "," << by;
        }
}

TEST(Fields, EdgeRowsBorrowTheNextRowInward) {
    auto mask = InnerForeground();
    // Column 10: row 2 background, so row 1 (foreground) ends with no orientation.
    mask[BlockIndex(10, 2)] = 1;
    mask[BlockIndex(20, 33)] = 1;
    const Fields f = RunFields(Stripes(90.0, 9.0), mask);
    EXPECT_EQ(f.orient[BlockIndex(10, 1)], 0);
    EXPECT_EQ(f.orient[BlockIndex(20, 34)], 0);
    // Elsewhere rows 1 and 34 carry the vertical code instead of the 1 of their empty median.
    for (int bx = 1; bx <= 30; ++bx) {
        if (bx != 10) {
            EXPECT_EQ(f.orient[BlockIndex(bx, 1)], 5) << bx;
        }
        if (bx != 20) {
            EXPECT_EQ(f.orient[BlockIndex(bx, 34)], 5) << bx;
        }
    }
}

TEST(Fields, BadInputRunsThrough) {
    const auto inner = InnerForeground();
    const std::vector<uint8_t> none(kBlockCount, 1);
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(kImageSize);
    for (auto& p : noise) p = static_cast<uint8_t>(rng());
    std::vector<uint8_t> flat(kImageSize, 93);

    // No foreground: no orientation, and the default period everywhere.
    for (const auto* img : {&flat, &noise}) {
        const Fields f = RunFields(*img, none);
        for (int b = 0; b < kBlockCount; ++b) {
            ASSERT_EQ(f.orient[b], 0);
            ASSERT_EQ(f.period[b], 1);
        }
    }
    // Flat: no gradient gives code 1, no peaks give the default period.
    const Fields fl = RunFields(flat, inner);
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            ASSERT_EQ(fl.orient[BlockIndex(bx, by)], InOuterRing(bx, by) ? 0 : 1);
            ASSERT_EQ(fl.period[BlockIndex(bx, by)], 1);
        }
    // Noise on a foreground that touches the outer ring: only valid codes and classes.
    std::vector<uint8_t> all(kBlockCount, 0);
    const Fields fn = RunFields(noise, all);
    for (int b = 0; b < kBlockCount; ++b) {
        ASSERT_LE(fn.orient[b], 8);
        ASSERT_LE(fn.period[b], 2);
    }
}

// Both runs of the field estimate against the expected outputs of the real prints.
TEST(FieldsGolden, MatchesGoldenDumps) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const auto mask = revad::testing::LoadDump(folder, "02-blockmask.pgm");
        ASSERT_EQ(mask.size(), static_cast<size_t>(kBlockCount));
        const struct {
            const char *image, *orient, *period;
        } runs[] = {{"03-normalize.pgm", "04-orientmap.pgm", "04-periodmap.pgm"},
                    {"05-gabor9.pgm", "06-orientmap.pgm", "06-periodmap.pgm"}};
        for (const auto& r : runs) {
            SCOPED_TRACE(r.image);
            const auto img = revad::testing::LoadDump(folder, r.image);
            ASSERT_EQ(img.size(), static_cast<size_t>(kImageSize));
            const Fields f = RunFields(img, mask);
            EXPECT_EQ(std::vector<uint8_t>(f.orient.begin(), f.orient.end()), revad::testing::LoadDump(folder, r.orient));
            EXPECT_EQ(std::vector<uint8_t>(f.period.begin(), f.period.end()), revad::testing::LoadDump(folder, r.period));
            for (int by = 0; by < kBlockRows; ++by)
                for (int bx = 0; bx < kBlockCols; ++bx) {
                    const int b = BlockIndex(bx, by);
                    if (mask[b] != 0) {
                        EXPECT_EQ(f.orient[b], 0) << bx << "," << by;
                    } else if (by != 1 && by != 34) {
                        EXPECT_NE(f.orient[b], 0) << bx << "," << by;
                    }
                }
        }
    }
}
