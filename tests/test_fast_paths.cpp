// Every fast form of a stage against its plain reference form, byte for byte,
// on the real prints (their actual stage inputs) and on random inputs.
#if defined(__x86_64__)
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "common/cpu_dispatch.h"
#include "enhance/binarize_ridges.h"
#include "enhance/clean_skeleton.h"
#include "enhance/fill_ridge_holes.h"
#include "enhance/thin_ridges.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/minutia_quality.h"
#include "enhance/gabor_filter.h"
#include "prep/block_sums.h"
#include "prep/estimate_fields.h"
#include "prep/normalize_grey.h"
#include "prep/smooth_image.h"
#include "report/sample_print.h"
#include "support/golden.h"

using namespace revad;

// The x86-64 vector forms can only run where the CPU has them (test_fast_paths_neon.cpp has ARM's).
class FastPaths : public ::testing::Test {
protected:
    // Both conditions are tested: levels below Avx2 have no x86-64 vector forms, and the equality
    // test excludes Neon wherever it sits in the ordering. Tests using this fixture call AVX2
    // forms directly and add the AVX-512 forms only when HaveAvx512 holds.
    void SetUp() override {
        if (ActiveCpuLevel() < CpuLevel::Avx2 || ActiveCpuLevel() == CpuLevel::Neon)
            GTEST_SKIP() << "this CPU (or REVAD_CPU) runs no x86-64 vector forms";
    }
};

namespace {
// The inputs of the two filter passes, captured from a real run.
struct FilterInputs : StageObserver {
    std::vector<uint8_t> image9, image11;
    OrientMap orient9, orient11;
    PeriodMap period11;
    // Keeps copies, not pointers, of the image at Fields1 and Fields2, because the pipeline goes
    // on rewriting its buffer. The 9x9 filter is later fed the first image with its orientation
    // map. The 11x11 filter gets the second image with its orientation and period maps.
    void OnStep(Step step, const uint8_t* image, const PipelineState& s) override {
        if (step == Step::Fields1) {
            image9.assign(image, image + kImageSize);
            orient9 = s.orientMap;
        } else if (step == Step::Fields2) {
            image11.assign(image, image + kImageSize);
            orient11 = s.orientMap;
            period11 = s.periodMap;
        }
    }
};

// The machine's best level, before any test lowers it.
bool HaveAvx512() { return ActiveCpuLevel() == CpuLevel::Avx512; }

// Runs each form in place on its own copy of the image, with the same maps forwarded to both, and
// requires byte-identical results.
template <typename Filter, typename... Maps>
void ExpectSameFilter(Filter reference, Filter fast, const std::vector<uint8_t>& image, const Maps&... maps) {
    auto a = image, b = image;
    reference(a.data(), maps...);
    fast(b.data(), maps...);
    ASSERT_EQ(a, b);
}
}  // namespace

// The pipeline runs once per print only to capture the filter inputs through the observer; the
// filters are then compared on those inputs. One heap-allocated state serves every print.
TEST_F(FastPaths, GaborFiltersMatchReferenceOnEveryPrint) {
    const auto prints = revad::testing::CorpusPrints();
    REVAD_REQUIRE_CORPUS(prints);
    auto state = std::make_unique<PipelineState>();
    for (const auto& path : prints) {
        SCOPED_TRACE(path);
        io::GreyImage img;
        std::string error;
        ASSERT_TRUE(io::ReadPgm(path, &img, &error)) << error;
        FilterInputs in;
        uint8_t charFile[kCharFileSize];
        GenCharPipeline(img.pixels.data(), charFile, *state, &in);
        ExpectSameFilter(GaborFilter9x9_C, GaborFilter9x9_AVX2, in.image9, in.orient9);
        ExpectSameFilter(GaborFilter11x11_C, GaborFilter11x11_AVX2, in.image11, in.orient11, in.period11);
        // The AVX-512 forms are compared only when the machine's level is Avx512.
        if (HaveAvx512()) {
            ExpectSameFilter(GaborFilter9x9_C, GaborFilter9x9_AVX512, in.image9, in.orient9);
            ExpectSameFilter(GaborFilter11x11_C, GaborFilter11x11_AVX512, in.image11, in.orient11, in.period11);
        }
    }
}

TEST_F(FastPaths, GaborFiltersMatchReferenceOnRandomInputs) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // Extreme levels stress the clamping; noise stresses the sums.
        const int mode = round % 3;
        // Mode 0 is full-range noise and mode 1 uses only 0 and 255. Mode 2 is near-flat grey at
        // 128..136, that is 128 plus 0..8. The rounds cycle through the modes 0, 1, 2, 0 and so
        // on.
        for (auto& p : image) p = mode == 0 ? rng() & 255 : (mode == 1 ? ((rng() & 1) ? 255 : 0) : 128 + (rng() % 9));
        OrientMap orient;
        PeriodMap period;
        // Only interior blocks get random orientation codes 0..8; the outermost ring of blocks
        // keeps the map's initial values. Periods are 0..2 everywhere.
        for (int by = 1; by < kBlockRows - 1; ++by)
            for (int bx = 1; bx < kBlockCols - 1; ++bx) orient[BlockIndex(bx, by)] = rng() % 9;
        for (auto& p : period) p = rng() % 3;
        ExpectSameFilter(GaborFilter9x9_C, GaborFilter9x9_AVX2, image, orient);
        ExpectSameFilter(GaborFilter11x11_C, GaborFilter11x11_AVX2, image, orient, period);
        if (HaveAvx512()) {
            ExpectSameFilter(GaborFilter9x9_C, GaborFilter9x9_AVX512, image, orient);
            ExpectSameFilter(GaborFilter11x11_C, GaborFilter11x11_AVX512, image, orient, period);
        }
    }
}

// The plain tabulated form, and every vector form this CPU runs.
TEST(PlainForms, TabulatedRidgeSignatureMatchesReference) {
    // Compares on a random image, for every code 0..8. Centres are taken every 8 pixels and at
    // coordinates on both sides of 31/32 and at the last columns and rows. RidgeSignature and
    // RidgeSignature_C must agree, and each vector kernel this CPU supports must then reproduce
    // the first result.
    std::mt19937 rng(99);
    std::vector<uint8_t> image(kImageSize);
    for (auto& p : image) p = rng() & 255;
    std::vector<std::pair<int, int>> centres;
    for (int y0 = 0; y0 < kImageHeight; y0 += 8)
        for (int x0 = 0; x0 < kImageWidth; x0 += 8) centres.push_back({x0, y0});
    for (int x0 : {0, 1, 31, 32, 223, 224, 254, 255})
        for (int y0 : {0, 1, 31, 32, 255, 256, 286, 287}) centres.push_back({x0, y0});
    for (int code = 0; code <= 8; ++code)
        for (auto [x0, y0] : centres) {
            int a[kSignatureLength], b[kSignatureLength];
            RidgeSignature(image.data(), code, x0, y0, a);
            RidgeSignature_C(image.data(), code, x0, y0, b);
            ASSERT_TRUE(std::equal(a, a + kSignatureLength, b)) << "code " << code << " at " << x0 << "," << y0;
            for (CpuLevel level : {CpuLevel::Avx2, CpuLevel::Avx512}) {
                // Kernels are taken straight from KernelsFor for each level, so only levels up to
                // DetectedCpuLevel are run.
                if (level > DetectedCpuLevel()) continue;
                KernelsFor(level).ridgeSignature(image.data(), code, x0, y0, b);
                ASSERT_TRUE(std::equal(a, a + kSignatureLength, b))
                    << "level " << static_cast<int>(level) << " code " << code << " at " << x0 << "," << y0;
            }
        }
}

namespace {
// Everything a run leaves after each step, for comparing two runs.
struct Trace : StageObserver {
    std::vector<uint8_t> bytes;
    // At every step, appends the image, the block mask, the orientation and period maps and the
    // six reference-point coordinates as raw int32 bytes. Two traces are therefore equal only if
    // every step left identical state, in the same order.
    void OnStep(Step, const uint8_t* image, const PipelineState& s) override {
        bytes.insert(bytes.end(), image, image + kImageSize);
        bytes.insert(bytes.end(), s.blockMask.begin(), s.blockMask.end());
        bytes.insert(bytes.end(), s.orientMap.begin(), s.orientMap.end());
        bytes.insert(bytes.end(), s.periodMap.begin(), s.periodMap.end());
        const int32_t ref[6] = {s.refPoint.core1X, s.refPoint.core1Y, s.refPoint.core2X,
                                s.refPoint.core2Y, s.refPoint.deltaX, s.refPoint.deltaY};
        const auto* r = reinterpret_cast<const uint8_t*>(ref);
        bytes.insert(bytes.end(), r, r + sizeof ref);
    }
};

// Pins the CPU level through ScopedCpuLevel for the whole run and starts from a fresh state. image
// is taken by value, so each run starts from its own copy of the caller's pixels. The trace ends
// with the result code, cast to one byte, and then the char file.
std::vector<uint8_t> TraceRun(std::vector<uint8_t> image, CpuLevel level) {
    ScopedCpuLevel scoped(level);
    auto state = std::make_unique<PipelineState>();
    Trace trace;
    // Zeroing the char file keeps any byte the pipeline leaves unwritten equal between runs.
    uint8_t charFile[kCharFileSize] = {};
    trace.bytes.push_back(static_cast<uint8_t>(GenCharPipeline(image.data(), charFile, *state, &trace)));
    trace.bytes.insert(trace.bytes.end(), charFile, charFile + kCharFileSize);
    return trace.bytes;
}
}  // namespace

// Every stage's output, every map and the file: the fast forms against the plain ones.
TEST_F(FastPaths, WholePipelineMatchesReferenceOnEveryPrint) {
    const auto prints = revad::testing::CorpusPrints();
    REVAD_REQUIRE_CORPUS(prints);
    for (const auto& path : prints) {
        io::GreyImage img;
        std::string error;
        ASSERT_TRUE(io::ReadPgm(path, &img, &error)) << error;
        // The scalar run is the reference. The AVX2 run, and the AVX-512 run where available, must
        // reproduce its trace exactly.
        const auto reference = TraceRun(img.pixels, CpuLevel::Scalar);
        ASSERT_TRUE(reference == TraceRun(img.pixels, CpuLevel::Avx2)) << path;
        if (HaveAvx512()) {
            ASSERT_TRUE(reference == TraceRun(img.pixels, CpuLevel::Avx512)) << path;
        }
    }
}

// The same on drawn prints and on images no sensor gives: noise, flat fields, stripes, a print
// with holes punched in it. These need no external data.
TEST_F(FastPaths, WholePipelineMatchesReferenceOnSyntheticAndRandomImages) {
    // Builds sixteen inputs in all: sample prints from seeds 1..6, three noise images, flat images
    // at 0, 128 and 255, diagonal stripes of three widths, and one holed print.
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<uint8_t> image(kImageSize);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        tooling::MakeSamplePrint(image.data(), seed);
        inputs.push_back(image);
    }
    std::mt19937 rng(31);
    for (int round = 0; round < 3; ++round) {
        for (auto& p : image) p = static_cast<uint8_t>(rng() & 255);
        inputs.push_back(image);
    }
    for (uint8_t level : {0, 128, 255}) inputs.push_back(std::vector<uint8_t>(kImageSize, level));
    for (int period : {3, 7, 11}) {
        // Pixel i lies at x = i % width and y = i / width, and the parity of (x + y) / period
        // picks 40 or 220. This gives diagonal bands period pixels wide: with period 3, pixels
        // with x + y in 0..2 are 220 and those with 3..5 are 40.
        for (int i = 0; i < kImageSize; ++i) image[i] = (i % kImageWidth + i / kImageWidth) / period % 2 ? 40 : 220;
        inputs.push_back(image);
    }
    tooling::MakeSamplePrint(image.data(), 9);
    for (int k = 0; k < 40; ++k) {
        // Draws twenty squares of 255 (odd k) and twenty of 0 (even k), each 20x20. Each square
        // lies wholly inside the image because its corner is drawn below width - 20 and height -
        // 20.
        const int x0 = static_cast<int>(rng() % (kImageWidth - 20)), y0 = static_cast<int>(rng() % (kImageHeight - 20));
        for (int y = y0; y < y0 + 20; ++y)
            for (int x = x0; x < x0 + 20; ++x) image[PixelIndex(x, y)] = k % 2 ? 255 : 0;
    }
    inputs.push_back(image);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto reference = TraceRun(inputs[i], CpuLevel::Scalar);
        ASSERT_TRUE(reference == TraceRun(inputs[i], CpuLevel::Avx2)) << "input " << i;
        if (HaveAvx512()) {
            ASSERT_TRUE(reference == TraceRun(inputs[i], CpuLevel::Avx512)) << "input " << i;
        }
    }
}

TEST_F(FastPaths, MedianNetworkMatchesReferenceOnRandomMaps) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        int ux[kBlockCount], uy[kBlockCount];
        uint8_t mask[kBlockCount];
        // Few distinct values make many ties; sparse masks make many short windows.
        const int spread = round % 2 ? 257 : 5;
        for (int b = 0; b < kBlockCount; ++b) {
            ux[b] = static_cast<int>(rng() % spread) - spread / 2;
            uy[b] = static_cast<int>(rng() % spread) - spread / 2;
            const int bx = b % kBlockCols, by = b / kBlockCols;
            // The first and last block of every row and column is always 1. Interior blocks are 1
            // with a probability of round % 30 percent, so the density runs from 0 to 29 percent
            // over the rounds.
            mask[b] = (bx == 0 || by == 0 || bx == 31 || by == 35 || static_cast<int>(rng() % 100) < round % 30) ? 1 : 0;
        }
        // Outputs start zeroed, so any position a form leaves unwritten still compares equal.
        int ax[kBlockCount] = {}, ay[kBlockCount] = {}, bx[kBlockCount] = {}, by[kBlockCount] = {};
        SmoothUnitPairs_C(ux, uy, BlockMask::CopyOf(mask), ax, ay);
        SmoothUnitPairs_AVX2(ux, uy, BlockMask::CopyOf(mask), bx, by);
        ASSERT_TRUE(std::equal(ax, ax + kBlockCount, bx)) << round;
        ASSERT_TRUE(std::equal(ay, ay + kBlockCount, by)) << round;
        if (HaveAvx512()) {
            int cx[kBlockCount] = {}, cy[kBlockCount] = {};
            SmoothUnitPairs_AVX512(ux, uy, BlockMask::CopyOf(mask), cx, cy);
            ASSERT_TRUE(std::equal(ax, ax + kBlockCount, cx)) << round;
            ASSERT_TRUE(std::equal(ay, ay + kBlockCount, cy)) << round;
        }
    }
}

TEST_F(FastPaths, GradientSumsMatchReferenceOnRandomImages) {
    std::mt19937 rng(3);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // Full-range noise gives the largest gradients the sums must hold.
        for (auto& p : image) p = round % 2 ? ((rng() & 1) ? 255 : 0) : rng() & 255;
        // Only block rows 1..34 and columns 1..30 are compared. Each row kernel's result must
        // equal what BlockGradientSums gives for the same block.
        for (int by = 1; by <= 34; ++by) {
            int d[kBlockCols], e[kBlockCols], wideD[kBlockCols], wideE[kBlockCols];
            GradientSumsRow_AVX2(image.data(), by, d, e);
            if (HaveAvx512()) GradientSumsRow_AVX512(image.data(), by, wideD, wideE);
            for (int bx = 1; bx <= 30; ++bx) {
                int rd, re;
                BlockGradientSums(image.data(), bx, by, &rd, &re);
                ASSERT_EQ(d[bx], rd) << bx << "," << by;
                ASSERT_EQ(e[bx], re) << bx << "," << by;
                if (!HaveAvx512()) continue;
                ASSERT_EQ(wideD[bx], rd) << "AVX-512 " << bx << "," << by;
                ASSERT_EQ(wideE[bx], re) << "AVX-512 " << bx << "," << by;
            }
        }
    }
}

TEST_F(FastPaths, BinarizationMatchesReferenceOnRandomInputs) {
    std::mt19937 rng(5);
    for (int round = 0; round < 10; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // Levels around the two thresholds and ties between neighbours.
        const uint8_t levels[] = {0, 8, 9, 10, 11, 100, 101, 249, 250, 251, 255};
        // Odd rounds draw only the listed levels; even rounds are full-range noise. Only the AVX2
        // form is compared here.
        for (auto& p : image) p = round % 2 ? levels[rng() % std::size(levels)] : rng() & 255;
        uint8_t orient[kBlockCount] = {};
        for (int by = 1; by < kBlockRows - 1; ++by)
            for (int bx = 1; bx < kBlockCols - 1; ++bx) orient[BlockIndex(bx, by)] = rng() % 9;
        auto a = image, b = image;
        BinarizeRidges_C(a.data(), OrientMap::CopyOf(orient));
        BinarizeRidges_AVX2(b.data(), OrientMap::CopyOf(orient));
        ASSERT_EQ(a, b) << round;
    }
}

// 0/1 images inside the 8-pixel margin, from sparse specks to nearly solid ridge.
static std::vector<uint8_t> RandomRidgeImage(std::mt19937& rng, int percent) {
    // Pixels outside x 8..247 and y 8..279 stay 0. Each pixel inside that window is 1 with a
    // probability of percent percent.
    std::vector<uint8_t> image(kImageSize, 0);
    for (int y = 8; y <= 279; ++y)
        for (int x = 8; x <= 247; ++x) image[PixelIndex(x, y)] = static_cast<int>(rng() % 100) < percent;
    return image;
}

// The plain and AVX2 forms run hole filling, thinning and clean-up in turn on a and b. The images
// must be equal after each stage, so each next stage starts from identical input.
TEST_F(FastPaths, HoleFillingThinningAndCleanUpMatchReferenceOnRandomImages) {
    std::mt19937 rng(11);
    for (int percent : {5, 30, 50, 70, 95}) {
        const auto image = RandomRidgeImage(rng, percent);
        auto a = image, b = image;
        FillRidgeHoles_C(a.data());
        FillRidgeHoles_AVX2(b.data());
        ASSERT_EQ(a, b) << percent;
        if (HaveAvx512()) {
            auto wide = image;
            FillRidgeHoles_AVX512(wide.data());
            ASSERT_EQ(a, wide) << percent;
        }
        // Copied after hole filling, while b still equals a, so AVX-512 thinning starts from the
        // same image as the other two forms.
        auto c512 = b;
        // Thinning returns an iteration count, which must match as well as the image.
        EXPECT_EQ(ThinRidges_C(a.data()), ThinRidges_AVX2(b.data())) << percent;
        ASSERT_EQ(a, b) << percent;
        if (HaveAvx512()) {
            ThinRidges_AVX512(c512.data());
            ASSERT_EQ(a, c512) << percent;
        }
        CleanSkeleton_C(a.data());
        CleanSkeleton_AVX2(b.data());
        ASSERT_EQ(a, b) << percent;
        // Raw noise has far more short pieces and spurs than a thinned print.
        auto c = RandomRidgeImage(rng, percent / 4), d = c;
        CleanSkeleton_C(c.data());
        CleanSkeleton_AVX2(d.data());
        ASSERT_EQ(c, d) << percent;
    }
}

// Images the pipeline never hands to thinning: ridge beside the window, values above 1, row
// flags set from the start. The fast forms must still give the plain form's image.
TEST_F(FastPaths, HoleFillingMatchesReferenceUpToTheRowEnds) {
    std::mt19937 rng(37);
    for (int percent : {30, 60, 85}) {
        std::vector<uint8_t> image(kImageSize);
        // Unlike RandomRidgeImage, any pixel here may be 1, the margin included.
        for (auto& p : image) p = static_cast<int>(rng() % 100) < percent;
        auto a = image, b = image, c = image;
        FillRidgeHoles_C(a.data());
        FillRidgeHoles_AVX2(b.data());
        ASSERT_EQ(a, b) << percent;
        if (HaveAvx512()) {
            FillRidgeHoles_AVX512(c.data());
            ASSERT_EQ(a, c) << percent;
        }
    }
}

// Each case writes value into the inclusive rectangle x0..x1, y0..y1 of a copy of one shared base
// image. Every form then thins that copy, and both the iteration count and the image must match.
TEST_F(FastPaths, ThinningMatchesReferenceOutsideItsUsualInput) {
    std::mt19937 rng(19);
    const auto base = RandomRidgeImage(rng, 60);
    struct Case {
        const char* what;
        int x0, x1, y0, y1;  // the rectangle set to value
        uint8_t value;
    };
    const Case cases[] = {
        {"ridge into the column west of the window", 5, 7, 8, 279, 1},
        {"ridge into the column east of the window", 248, 250, 8, 279, 1},
        {"row flags set", 0, 0, 100, 140, 1},
        {"a 2 inside", 100, 100, 100, 100, 2},
        {"a 255 in the frame", 255, 255, 287, 287, 255},
    };
    for (const Case& c : cases) {
        auto a = base;
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x) a[PixelIndex(x, y)] = c.value;
        auto b = a, d = a;
        const int iterations = ThinRidges_C(a.data());
        EXPECT_EQ(iterations, ThinRidges_AVX2(b.data())) << c.what;
        EXPECT_EQ(a, b) << c.what;
        if (!HaveAvx512()) continue;
        EXPECT_EQ(iterations, ThinRidges_AVX512(d.data())) << c.what;
        EXPECT_EQ(a, d) << c.what;
    }
}

TEST_F(FastPaths, CandidateScanMatchesReferenceOnRandomSkeletons) {
    std::mt19937 rng(13);
    // Sparse specks stay below the 300-ending limit only at the lowest density.
    for (int percent : {0, 1, 2, 5, 20, 60}) {
        auto image = RandomRidgeImage(rng, percent);
        // Thins the random image first with the dispatching form, so the scan sees a skeleton. The
        // scan's return value, both candidate counts and every candidate's coordinates, in order,
        // must then match.
        ThinRidges(StageImage(image.data()));
        auto a = std::make_unique<MinutiaLists>(), b = std::make_unique<MinutiaLists>();
        ASSERT_EQ(ScanCandidates_C(image.data(), a.get()), ScanCandidates_AVX2(image.data(), b.get())) << percent;
        ASSERT_EQ(a->endingCandidateCount, b->endingCandidateCount) << percent;
        ASSERT_EQ(a->bifurcationCandidateCount, b->bifurcationCandidateCount) << percent;
        for (int i = 0; i < a->endingCandidateCount; ++i) {
            ASSERT_EQ(a->endingCandidates[i].x, b->endingCandidates[i].x);
            ASSERT_EQ(a->endingCandidates[i].y, b->endingCandidates[i].y);
        }
        for (int i = 0; i < a->bifurcationCandidateCount; ++i) {
            ASSERT_EQ(a->bifurcationCandidates[i].x, b->bifurcationCandidates[i].x);
            ASSERT_EQ(a->bifurcationCandidates[i].y, b->bifurcationCandidates[i].y);
        }
    }
}

TEST_F(FastPaths, OrientationTurnsMatchReferenceOnRandomMaps) {
    std::mt19937 rng(31);
    for (int round = 0; round < 200; ++round) {
        uint8_t cells[kBlockCount];
        // Codes with holes of no orientation, the edge cells included; every fourth map any byte,
        // where the distance folds past the codes' range.
        for (auto& c : cells) c = round % 4 == 3 ? static_cast<uint8_t>(rng()) : (rng() % 3 == 0 ? 0 : rng() % 9);
        // Both forms read the same map and must return the same sum.
        const OrientMap map = OrientMap::CopyOf(cells);
        ASSERT_EQ(OrientTurnSum_C(map), OrientTurnSum_AVX2(map)) << round;
    }
}

TEST_F(FastPaths, SmoothingMatchesReferenceOnRandomImages) {
    std::mt19937 rng(17);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // All 255 gives the largest sums; noise and two-level noise exercise the rounding.
        for (auto& p : image) p = round == 0 ? 255 : (round % 2 ? rng() & 255 : ((rng() & 1) ? 255 : 0));
        auto a = image, b = image;
        SmoothImage_C(a.data());
        SmoothImage_AVX2(b.data());
        ASSERT_EQ(a, b) << round;
        if (!HaveAvx512()) continue;
        auto c = image;
        SmoothImage_AVX512(c.data());
        ASSERT_EQ(a, c) << round;
    }
}

// The plain alternatives (no vector code) against the forms that define them.
TEST(PlainForms, CoarsePairMatchesTheHalvingLoop) {
    // Values cover fixed edge cases and both sides of each halving boundary, 63·2^n and -64·2^n
    // for n = 0..20; for n = 0 that gives 62, 63, 64 and -65, -64, -63. There are also 20000
    // random values in -66585600..66585600, since 133171201 is twice 66585600 plus one.
    std::mt19937 rng(19);
    std::vector<int> values = {0, 1, -1, 63, 64, -64, -65, 126, 127, 128, -128, -129, -130, 66585600, -66585600};
    // Both sides of every halving boundary within the sums' range (|D|, |E| <= 64 * 1020^2).
    for (int n = 0; n <= 20; ++n)
        for (int delta : {-1, 0, 1}) {
            values.push_back((63 << n) + delta);
            values.push_back(-(64 << n) + delta);
        }
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int>(rng() % 133171201) - 66585600);
    for (size_t i = 0; i < values.size(); ++i) {
        // Each d is paired with the value at (i * 7919 + 13) modulo size, which mixes boundary
        // values with random ones instead of pairing neighbours.
        const int d = values[i], e = values[(i * 7919 + 13) % values.size()];
        int ax, ay, bx, by;
        CoarsePair(d, e, &ax, &ay);
        CoarsePairFast(d, e, &bx, &by);
        ASSERT_EQ(ax, bx) << d << "," << e;
        ASSERT_EQ(ay, by) << d << "," << e;
    }
}

TEST_F(FastPaths, BlockStatisticsMatchReferenceOnRandomImages) {
    std::mt19937 rng(23);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> image(kImageSize);
        for (auto& p : image) p = round == 0 ? 255 : (round % 2 ? rng() & 255 : ((rng() & 1) ? 255 : 0));
        for (int by = 0; by < kBlockRows; ++by) {
            int32_t s1[kBlockCols], q1[kBlockCols], s2[kBlockCols], q2[kBlockCols];
            // s2 and q2 are reused for the AVX-512 output, overwriting the AVX2 results already
            // checked.
            BlockRowSums_C(image.data(), by, s1, q1);
            BlockRowSums_AVX2(image.data(), by, s2, q2);
            ASSERT_TRUE(std::equal(s1, s1 + kBlockCols, s2)) << by;
            ASSERT_TRUE(std::equal(q1, q1 + kBlockCols, q2)) << by;
            if (!HaveAvx512()) continue;
            BlockRowSums_AVX512(image.data(), by, s2, q2);
            ASSERT_TRUE(std::equal(s1, s1 + kBlockCols, s2)) << by;
            ASSERT_TRUE(std::equal(q1, q1 + kBlockCols, q2)) << by;
        }
        BlockMask mask;
        // Each block is 1 with a probability of one in four.
        for (auto& m : mask) m = rng() % 4 == 0;  // mostly foreground, any pattern
        int m1 = 0, v1 = 0, m2 = 0, v2 = 0;
        // Both the return value and the two outputs must match. m2 and v2 are overwritten by the
        // AVX-512 comparison below.
        ASSERT_EQ(ForegroundStats_C(image.data(), mask, &m1, &v1), ForegroundStats_AVX2(image.data(), mask, &m2, &v2));
        EXPECT_EQ(m1, m2);
        EXPECT_EQ(v1, v2);
        if (!HaveAvx512()) continue;
        ASSERT_EQ(ForegroundStats_C(image.data(), mask, &m1, &v1), ForegroundStats_AVX512(image.data(), mask, &m2, &v2));
        EXPECT_EQ(m1, m2);
        EXPECT_EQ(v1, v2);
    }
}

TEST_F(FastPaths, SignaturePeriodsMatchOneAtATime) {
    std::mt19937 rng(31);
    int signatures[40][kSignatureLength];
    for (int round = 0; round < 20000; ++round) {
        // Counts that leave every remainder after whole groups of eight and sixteen; few levels
        // give flat tops.
        const int count = round % 41;
        const int levels = 2 + round % 7;
        for (int g = 0; g < count; ++g)
            for (int& v : signatures[g]) v = static_cast<int>(rng() % levels) * (round % 3 == 0 ? 40 : 1);
        int expected[40], actual[40];
        SignaturePeriods_C(signatures, count, expected);
        SignaturePeriods_AVX2(signatures, count, actual);
        // Only the first count results are compared, since only those are produced for this round.
        for (int g = 0; g < count; ++g) ASSERT_EQ(expected[g], actual[g]) << "round " << round << " group " << g;
        if (HaveAvx512()) {
            SignaturePeriods_AVX512(signatures, count, actual);
            for (int g = 0; g < count; ++g) ASSERT_EQ(expected[g], actual[g]) << "round " << round << " group " << g;
        }
    }
}

TEST(PlainForms, BranchFreeSignaturePeriodMatchesReference) {
    std::mt19937 rng(29);
    for (int round = 0; round < 200000; ++round) {
        int signature[kSignatureLength];
        // Few levels give flat tops and bottoms; wide ones give dense extrema.
        const int levels = 2 + round % 7;
        for (int& v : signature) v = static_cast<int>(rng() % levels) * (round % 3 == 0 ? 40 : 1);
        // Every third round scales the 2..8 levels by 40, so the same shapes are tried with larger
        // steps.
        ASSERT_EQ(SignaturePeriod(signature), SignaturePeriodFast(signature)) << round;
    }
}

// Grey-level preparation.
TEST_F(FastPaths, GreyLevelMappingMatchesReference) {
    std::mt19937 rng(23);
    std::vector<uint8_t> image(kImageSize);
    // The first 256 pixels hold each level 0..255 once, so every table entry is read; the
    // remaining pixels are random.
    for (int i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(i < 256 ? i : rng());  // every level
    for (int round = 0; round < 3; ++round) {
        alignas(64) uint8_t table[256];
        for (int level = 0; level < 256; ++level)
            table[level] = static_cast<uint8_t>(round == 0 ? 255 - level : (round == 1 ? rng() : level / 2 + 64));
        auto a = image, b = image, c = image;
        MapGreyLevels_C(a.data(), table);
        MapGreyLevels_AVX2(b.data(), table);
        ASSERT_EQ(a, b) << round;
        if (HaveAvx512()) {
            MapGreyLevels_AVX512(c.data(), table);
            ASSERT_EQ(a, c) << round;
        }
    }
}

// Orientation codes without the arc tangent: every pair the smoothed components can form (they
// lie within -128..128) and more, ratios close to the code edges, and ratios so close that the
// arc tangent decides.
TEST(PlainForms, OrientationCodeFromEdgeTangentsMatchesReference) {
    // Tries all 401 x 401 pairs with both components in -200..200.
    for (int mx = -200; mx <= 200; ++mx)
        for (int my = -200; my <= 200; ++my) ASSERT_EQ(OrientationCode(mx, my), OrientationCodeFast(mx, my)) << mx << "," << my;
    const std::pair<int, int> near[] = {{985, 408},   {408, 985},   {169, 70},    {70, 169},
                                        {2000000000, 828427109},   {2000000000, 869624733},
                                        {869624797, 2000000000},   {828427172, 2000000000}};
    // Each listed pair is tried with all four sign combinations and with the second magnitude
    // moved by -1, 0 and +1: twelve cases per pair, 96 in all.
    for (auto [q, p] : near)
        for (int sx : {-1, 1})
            for (int sy : {-1, 1})
                for (int d : {-1, 0, 1}) {
                    const int mx = sx * q, my = sy * (p + d);
                    ASSERT_EQ(OrientationCode(mx, my), OrientationCodeFast(mx, my)) << mx << "," << my;
                }
}

// Values are built as for CoarsePair, plus 2000 small values in -1000..1000, and processed in rows
// of 32. Each d takes consecutive values, and each e takes the value at its index times 7919,
// modulo size.
TEST_F(FastPaths, UnitPairsMatchReference) {
    std::mt19937 rng(41);
    std::vector<int> values = {0, 1, -1, 63, 64, -64, -65, 127, 128, -128, -129, 66585600, -66585600};
    for (int n = 0; n <= 20; ++n)
        for (int delta : {-1, 0, 1}) {
            values.push_back((63 << n) + delta);
            values.push_back(-(64 << n) + delta);
        }
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int>(rng() % 133171201) - 66585600);
    for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int>(rng() % 2001) - 1000);
    for (size_t i = 0; i + 32 <= values.size(); i += 32) {
        int d[32], e[32], ax[32], ay[32], bx[32], by[32], cx[32], cy[32];
        for (int k = 0; k < 32; ++k) {
            d[k] = values[i + k];
            e[k] = values[(i + k) * 7919 % values.size()];
        }
        UnitPairsRow_C(d, e, ax, ay);
        UnitPairsRow_AVX2(d, e, bx, by);
        // Without AVX-512, cx and cy copy the plain result, so the shared checks below pass for
        // that form.
        if (HaveAvx512()) {
            UnitPairsRow_AVX512(d, e, cx, cy);
        } else {
            std::copy(ax, ax + 32, cx);
            std::copy(ay, ay + 32, cy);
        }
        for (int k = 0; k < 32; ++k) {
            ASSERT_EQ(ax[k], bx[k]) << d[k] << "," << e[k];
            ASSERT_EQ(ay[k], by[k]) << d[k] << "," << e[k];
            ASSERT_EQ(ax[k], cx[k]) << d[k] << "," << e[k];
            ASSERT_EQ(ay[k], cy[k]) << d[k] << "," << e[k];
        }
    }
}

#endif
