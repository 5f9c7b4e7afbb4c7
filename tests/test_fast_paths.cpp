// Every fast form of a stage against its plain reference form, byte for byte,
// on the real prints (their actual stage inputs) and on random inputs.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "api/gen_char_pipeline.h"
#include "enhance/gabor_filter.h"
#include "support/golden.h"

using namespace revad;

namespace {
// The inputs of the two filter passes, captured from a real run.
struct FilterInputs : StageObserver {
    std::vector<uint8_t> image9, image11;
    uint8_t orient9[kBlockCount], orient11[kBlockCount], period11[kBlockCount];
    void OnStep(Step step, const uint8_t* image, const PipelineState& s) override {
        if (step == Step::Fields1) {
            image9.assign(image, image + kImageSize);
            std::copy(s.orientMap, s.orientMap + kBlockCount, orient9);
        } else if (step == Step::Fields2) {
            image11.assign(image, image + kImageSize);
            std::copy(s.orientMap, s.orientMap + kBlockCount, orient11);
            std::copy(s.periodMap, s.periodMap + kBlockCount, period11);
        }
    }
};

using Filter = void (*)(uint8_t*, const uint8_t*, const uint8_t*);

void ExpectSameFilter(Filter reference, Filter fast, const std::vector<uint8_t>& image, const uint8_t* orient,
                      const uint8_t* period) {
    auto a = image, b = image;
    reference(a.data(), orient, period);
    fast(b.data(), orient, period);
    ASSERT_EQ(a, b);
}
}  // namespace

TEST(FastPaths, GaborFiltersMatchReferenceOnEveryPrint) {
    const auto prints = revad::testing::CorpusPrints();
    REVAD_REQUIRE_CORPUS(prints);
    auto state = std::make_unique<PipelineState>();
    for (const auto& path : prints) {
        SCOPED_TRACE(path);
        tooling::GreyImage img;
        std::string error;
        ASSERT_TRUE(tooling::ReadPgm(path, &img, &error)) << error;
        FilterInputs in;
        uint8_t charFile[kCharFileSize];
        GenCharPipeline(img.pixels.data(), charFile, *state, &in);
        ExpectSameFilter(GaborFilter9x9_C, GaborFilter9x9_AVX2, in.image9, in.orient9, in.period11);
        ExpectSameFilter(GaborFilter11x11_C, GaborFilter11x11_AVX2, in.image11, in.orient11, in.period11);
    }
}

TEST(FastPaths, GaborFiltersMatchReferenceOnRandomInputs) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> image(kImageSize);
        // Extreme levels stress the clamping; noise stresses the sums.
        const int mode = round % 3;
        for (auto& p : image) p = mode == 0 ? rng() & 255 : (mode == 1 ? ((rng() & 1) ? 255 : 0) : 128 + (rng() % 9));
        uint8_t orient[kBlockCount] = {}, period[kBlockCount];
        for (int by = 1; by < kBlockRows - 1; ++by)
            for (int bx = 1; bx < kBlockCols - 1; ++bx) orient[BlockIndex(bx, by)] = rng() % 9;
        for (auto& p : period) p = rng() % 3;
        ExpectSameFilter(GaborFilter9x9_C, GaborFilter9x9_AVX2, image, orient, period);
        ExpectSameFilter(GaborFilter11x11_C, GaborFilter11x11_AVX2, image, orient, period);
    }
}
