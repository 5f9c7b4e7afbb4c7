// Every NEON form of a stage against its plain reference form, byte for byte, on the real prints
// (their actual stage inputs) and on random inputs. 64-bit ARM only.
#include <gtest/gtest.h>

#if defined(__aarch64__)

#include <memory>
#include <random>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "common/cpu_dispatch.h"
#include "enhance/binarize_ridges.h"
#include "enhance/gabor_filter.h"
#include "enhance/thin_ridges.h"
#include "io/pgm.h"
#include "prep/estimate_fields.h"
#include "prep/normalize_grey.h"
#include "prep/smooth_image.h"
#include "report/sample_print.h"
#include "support/golden.h"

using namespace revad;

namespace {

// The inputs of the two filter passes, captured from a real run.
struct FilterInputs : StageObserver {
    // The Fields1 copies feed the 9x9 filter check and the Fields2 copies feed the 11x11 check. A
    // later call for the same step overwrites them.
    std::vector<uint8_t> image9, image11;
    OrientMap orient9, orient11;
    PeriodMap period11;
    // Only the two field steps are kept. Every other step passes through without effect.
    void OnStep(Step step, const uint8_t* image, const PipelineState& s) override {
        if (step == Step::Fields1) {
            // The pixels are copied, so the captured input stays as it was at this step whatever
            // the pipeline later writes to its buffer.
            image9.assign(image, image + kImageSize);
            orient9 = s.orientMap;
        } else if (step == Step::Fields2) {
            image11.assign(image, image + kImageSize);
            orient11 = s.orientMap;
            period11 = s.periodMap;
        }
    }
};

void ExpectSameFilters(const std::vector<uint8_t>& image9, const OrientMap& orient9,
                       const std::vector<uint8_t>& image11, const OrientMap& orient11, const PeriodMap& period11) {
    // Each form works in place on its own copy of the same input, so the two outputs can be
    // compared whole. ASSERT_EQ inside this void helper returns from the helper only, and the
    // calling loop then goes on to its next input.
    auto a = image9, b = image9;
    GaborFilter9x9_C(a.data(), orient9);
    GaborFilter9x9_NEON(b.data(), orient9);
    ASSERT_EQ(a, b);
    // The same two buffers are reused for the 11x11 pass, which also takes the period map as
    // input.
    a = b = image11;
    GaborFilter11x11_C(a.data(), orient11, period11);
    GaborFilter11x11_NEON(b.data(), orient11, period11);
    ASSERT_EQ(a, b);
}

// Everything a run leaves after each step, for comparing two runs.
struct Trace : StageObserver {
    // One flat byte string per run. Two runs match only if every step produced identical output.
    std::vector<uint8_t> bytes;
    // Appends the data in a fixed order for each step: image, block mask, orientation map, period
    // map, then the six reference coordinates.
    void OnStep(Step, const uint8_t* image, const PipelineState& s) override {
        bytes.insert(bytes.end(), image, image + kImageSize);
        bytes.insert(bytes.end(), s.blockMask.begin(), s.blockMask.end());
        bytes.insert(bytes.end(), s.orientMap.begin(), s.orientMap.end());
        bytes.insert(bytes.end(), s.periodMap.begin(), s.periodMap.end());
        // The coordinates are gathered into a local array so their raw bytes can be appended. Both
        // runs happen in the same process, so byte order cannot differ between them.
        const int32_t ref[6] = {s.refPoint.core1X, s.refPoint.core1Y, s.refPoint.core2X,
                                s.refPoint.core2Y, s.refPoint.deltaX, s.refPoint.deltaY};
        const auto* r = reinterpret_cast<const uint8_t*>(ref);
        bytes.insert(bytes.end(), r, r + sizeof ref);
    }
};

// The image is taken by value, so each run starts from the same pixels even if the pipeline writes
// into them.
std::vector<uint8_t> TraceRun(std::vector<uint8_t> image, CpuLevel level) {
    ScopedCpuLevel scoped(level);
    // A fresh state for each run, so nothing from the scalar run can leak into the NEON run.
    auto state = std::make_unique<PipelineState>();
    Trace trace;
    // Zero-filled, so bytes the pipeline leaves unwritten still compare equal across the two runs.
    uint8_t charFile[kCharFileSize] = {};
    // The pipeline's result goes first, cast to one byte, so a different return value also fails
    // the comparison. Only its low eight bits take part.
    trace.bytes.push_back(static_cast<uint8_t>(GenCharPipeline(image.data(), charFile, *state, &trace)));
    trace.bytes.insert(trace.bytes.end(), charFile, charFile + kCharFileSize);
    return trace.bytes;
}

}  // namespace

TEST(NeonForms, AreTheDefaultAndScalarLowersThem) {
    EXPECT_EQ(DetectedCpuLevel(), CpuLevel::Neon);
    // Two scoped levels are nested in one block. The dispatch table must follow whichever level
    // was set last.
    ScopedCpuLevel plain(CpuLevel::Scalar);
    EXPECT_EQ(Kernels().gaborFilter11x11, GaborFilter11x11_C);
    ScopedCpuLevel neon(CpuLevel::Neon);
    EXPECT_EQ(Kernels().gaborFilter11x11, GaborFilter11x11_NEON);
}

TEST(NeonForms, GaborFiltersMatchReferenceOnEveryPrint) {
    const auto prints = revad::testing::CorpusPrints();
    REVAD_REQUIRE_CORPUS(prints);
    // One state is reused across all prints, since each run fills it again.
    auto state = std::make_unique<PipelineState>();
    for (const auto& path : prints) {
        SCOPED_TRACE(path);
        io::GreyImage img;
        std::string error;
        ASSERT_TRUE(io::ReadPgm(path, &img, &error)) << error;
        FilterInputs in;
        // Left uninitialised because the file produced here is never read. Only the observer's
        // captures matter.
        uint8_t charFile[kCharFileSize];
        GenCharPipeline(img.pixels.data(), charFile, *state, &in);
        ExpectSameFilters(in.image9, in.orient9, in.image11, in.orient11, in.period11);
    }
}

TEST(NeonForms, GaborFiltersMatchReferenceOnRandomInputs) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // Extreme levels stress the clamping; noise stresses the sums.
        const int mode = round % 3;
        // Mode 0 gives full-range noise, mode 1 gives only 0 and 255, and mode 2 gives 128 to 136.
        // For example, round 4 uses mode 1.
        for (auto& p : image) p = mode == 0 ? rng() & 255 : (mode == 1 ? ((rng() & 1) ? 255 : 0) : 128 + (rng() % 9));
        OrientMap orient;
        PeriodMap period;
        // Every other round leaves whole block rows uncoded, so bands are skipped and resumed.
        for (int by = 1; by < kBlockRows - 1; ++by)
            for (int bx = 1; bx < kBlockCols - 1; ++bx)
                orient[BlockIndex(bx, by)] = round % 2 && by % 3 == 0 ? 0 : rng() % 9;
        // Period classes 0 to 2, the full range the fields test expects of a period map.
        for (auto& p : period) p = rng() % 3;
        SCOPED_TRACE(round);
        // The same image and orientation serve both filter sizes, since random inputs have no
        // pipeline history.
        ExpectSameFilters(image, orient, image, orient, period);
    }
}

TEST(NeonForms, BinarizationMatchesReferenceOnRandomInputs) {
    std::mt19937 rng(5);
    for (int round = 0; round < 10; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // Levels around the two thresholds and ties between neighbours.
        const uint8_t levels[] = {0, 8, 9, 10, 11, 100, 101, 249, 250, 251, 255};
        // Odd rounds draw only from the listed levels, which makes exact ties likely. Even rounds
        // use full-range noise.
        for (auto& p : image) p = round % 2 ? levels[rng() % std::size(levels)] : rng() & 255;
        OrientMap orient;
        for (int by = 1; by < kBlockRows - 1; ++by)
            for (int bx = 1; bx < kBlockCols - 1; ++bx) orient[BlockIndex(bx, by)] = rng() % 9;
        auto a = image, b = image;
        BinarizeRidges_C(a.data(), orient);
        BinarizeRidges_NEON(b.data(), orient);
        ASSERT_EQ(a, b) << round;
    }
}

// 0/1 images inside the 8-pixel margin, from sparse specks to nearly solid ridge, and images the
// pipeline never hands to thinning, which take the plain form's way.
TEST(NeonForms, ThinningMatchesReference) {
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    for (int percent : {5, 30, 50, 70, 95}) {
        std::vector<uint8_t> image(kImageSize, 0);
        // Rows 8 to 279 and columns 8 to 247 leave an 8-pixel margin on every side of the image.
        // Each pixel in that window is 1 with a probability of percent out of 100.
        for (int y = 8; y <= 279; ++y)
            for (int x = 8; x <= 247; ++x) image[PixelIndex(x, y)] = static_cast<int>(rng() % 100) < percent;
        inputs.push_back({std::to_string(percent) + "% ridge", image});
    }
    // The 50% image is the base that each edge case below paints onto.
    const auto base = inputs[2].second;
    const struct {
        const char* what;
        int x0, x1, y0, y1;  // the rectangle set to value
        uint8_t value;
    } cases[] = {
        {"ridge into the column west of the window", 5, 7, 8, 279, 1},
        {"ridge into the column east of the window", 248, 250, 8, 279, 1},
        {"row flags set", 0, 0, 100, 140, 1},
        {"a 2 inside", 100, 100, 100, 100, 2},
    };
    // Each case sets its inclusive rectangle to its value on a fresh copy of the base.
    for (const auto& c : cases) {
        auto image = base;
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x) image[PixelIndex(x, y)] = c.value;
        inputs.push_back({c.what, image});
    }
    for (const auto& [what, image] : inputs) {
        auto a = image, b = image;
        // Both the return values and the thinned images must agree.
        EXPECT_EQ(ThinRidges_C(a.data()), ThinRidges_NEON(b.data())) << what;
        ASSERT_EQ(a, b) << what;
    }
}

TEST(NeonForms, SmoothingMatchesReferenceOnRandomImages) {
    std::mt19937 rng(17);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // All 255 gives the largest sums; noise and two-level noise exercise the rounding.
        for (auto& p : image) p = round == 0 ? 255 : (round % 2 ? rng() & 255 : ((rng() & 1) ? 255 : 0));
        auto a = image, b = image;
        SmoothImage_C(a.data());
        SmoothImage_NEON(b.data());
        ASSERT_EQ(a, b) << round;
    }
}

TEST(NeonForms, GreyLevelMappingMatchesReference) {
    std::mt19937 rng(23);
    std::vector<uint8_t> image(kImageSize);
    // The first 256 pixels hold levels 0 to 255 in order, so every table entry is looked up at
    // least once.
    for (int i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(i < 256 ? i : rng());  // every level
    for (int round = 0; round < 3; ++round) {
        uint8_t table[256];
        for (int level = 0; level < 256; ++level)
            table[level] = static_cast<uint8_t>(round == 0 ? 255 - level : (round == 1 ? rng() : level / 2 + 64));
        auto a = image, b = image;
        MapGreyLevels_C(a.data(), table);
        MapGreyLevels_NEON(b.data(), table);
        ASSERT_EQ(a, b) << round;
    }
}

TEST(NeonForms, GradientSumsMatchReferenceOnRandomImages) {
    std::mt19937 rng(3);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // Full-range noise gives the largest gradients the sums must hold.
        for (auto& p : image) p = round % 2 ? ((rng() & 1) ? 255 : 0) : rng() & 255;
        // Block rows 1 to 34 only, the rows that lie inside the outer ring.
        for (int by = 1; by <= 34; ++by) {
            // Each array holds one value per block column of a single block row.
            int expectedD[kBlockCols], expectedE[kBlockCols], d[kBlockCols], e[kBlockCols];
            GradientSumsRow_C(image.data(), by, expectedD, expectedE);
            GradientSumsRow_NEON(image.data(), by, d, e);
            ASSERT_TRUE(std::equal(d, d + kBlockCols, expectedD)) << by;
            ASSERT_TRUE(std::equal(e, e + kBlockCols, expectedE)) << by;
        }
    }
}

// Centres over the whole image, those next to every edge included, where samples are clamped.
TEST(NeonForms, RidgeSignatureMatchesReference) {
    std::mt19937 rng(99);
    std::vector<uint8_t> image(kImageSize);
    for (auto& p : image) p = rng() & 255;
    std::vector<std::pair<int, int>> centres;
    // An 8-pixel grid of centres covering the whole image.
    for (int y0 = 0; y0 < kImageHeight; y0 += 8)
        for (int x0 = 0; x0 < kImageWidth; x0 += 8) centres.push_back({x0, y0});
    // Centres on, next to and near each image edge, crossed in every combination, where signature
    // samples fall outside the image.
    for (int x0 : {0, 1, 31, 32, 223, 224, 254, 255})
        for (int y0 : {0, 1, 31, 32, 255, 256, 286, 287}) centres.push_back({x0, y0});
    // All nine codes, 0 included, are tried at every centre.
    for (int code = 0; code <= 8; ++code)
        for (auto [x0, y0] : centres) {
            int a[kSignatureLength], b[kSignatureLength];
            RidgeSignature(image.data(), code, x0, y0, a);
            RidgeSignature_NEON(image.data(), code, x0, y0, b);
            ASSERT_TRUE(std::equal(a, a + kSignatureLength, b)) << "code " << code << " at " << x0 << "," << y0;
        }
}

TEST(NeonForms, SignaturePeriodsMatchOneAtATime) {
    std::mt19937 rng(31);
    int signatures[40][kSignatureLength];
    for (int round = 0; round < 5000; ++round) {
        // Counts that leave every remainder after whole groups of four; few levels give flat tops.
        const int count = round % 41;
        const int levels = 2 + round % 7;
        for (int g = 0; g < count; ++g)
            for (int& v : signatures[g]) v = static_cast<int>(rng() % levels) * (round % 3 == 0 ? 40 : 1);
        int expected[40], actual[40];
        SignaturePeriods_C(signatures, count, expected);
        SignaturePeriods_NEON(signatures, count, actual);
        for (int g = 0; g < count; ++g) ASSERT_EQ(expected[g], actual[g]) << "round " << round << " group " << g;
    }
}

TEST(NeonForms, MedianNetworkMatchesReferenceOnRandomMaps) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        int ux[kBlockCount], uy[kBlockCount];
        uint8_t mask[kBlockCount];
        // Few distinct values make many ties; sparse masks make many short windows, with even and
        // odd counts of real values.
        const int spread = round % 2 ? 257 : 5;
        for (int b = 0; b < kBlockCount; ++b) {
            ux[b] = static_cast<int>(rng() % spread) - spread / 2;
            uy[b] = static_cast<int>(rng() % spread) - spread / 2;
            const int bx = b % kBlockCols, by = b / kBlockCols;
            // The outer ring is always set. Inner blocks are set with a chance of round%30
            // percent, so round 0 sets none of them.
            mask[b] = (bx == 0 || by == 0 || bx == 31 || by == 35 || static_cast<int>(rng() % 100) < round % 30) ? 1 : 0;
        }
        // Outputs start at zero, so blocks a form leaves unwritten still compare equal.
        int ax[kBlockCount] = {}, ay[kBlockCount] = {}, bx[kBlockCount] = {}, by[kBlockCount] = {};
        SmoothUnitPairs_C(ux, uy, BlockMask::CopyOf(mask), ax, ay);
        SmoothUnitPairs_NEON(ux, uy, BlockMask::CopyOf(mask), bx, by);
        ASSERT_TRUE(std::equal(ax, ax + kBlockCount, bx)) << round;
        ASSERT_TRUE(std::equal(ay, ay + kBlockCount, by)) << round;
    }
}

// Every stage's output, every map and the file, on the corpus prints and on images no sensor
// gives: drawn prints, noise, flat fields, stripes.
TEST(NeonForms, WholePipelineMatchesReference) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    std::vector<uint8_t> image(kImageSize);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // Four drawn prints, one per seed, each copied into the input list.
        tooling::MakeSamplePrint(image.data(), seed);
        inputs.push_back({"drawn " + std::to_string(seed), image});
    }
    std::mt19937 rng(31);
    for (int round = 0; round < 2; ++round) {
        for (auto& p : image) p = static_cast<uint8_t>(rng() & 255);
        inputs.push_back({"noise", image});
    }
    for (uint8_t level : {0, 255}) inputs.push_back({"flat", std::vector<uint8_t>(kImageSize, level)});
    for (int period : {3, 7, 11}) {
        // Diagonal bands of width period along x+y, alternating between 40 and 220.
        for (int i = 0; i < kImageSize; ++i) image[i] = (i % kImageWidth + i / kImageWidth) / period % 2 ? 40 : 220;
        inputs.push_back({"stripes " + std::to_string(period), image});
    }
    // With no corpus present this loop adds nothing, and the test still runs on the generated
    // images.
    for (const auto& path : revad::testing::CorpusPrints()) {
        io::GreyImage img;
        std::string error;
        ASSERT_TRUE(io::ReadPgm(path, &img, &error)) << error;
        inputs.push_back({path, img.pixels});
    }
    for (const auto& [what, pixels] : inputs)
        ASSERT_TRUE(TraceRun(pixels, CpuLevel::Scalar) == TraceRun(pixels, CpuLevel::Neon)) << what;
}

#endif
