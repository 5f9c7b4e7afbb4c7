// Single stages in a loop on one real print (or the embedded sample), for profiling.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api/gen_char_pipeline.h"
#include "enhance/gabor_filter.h"
#include "enhance/thin_ridges.h"
#include "pgm.h"
#include "prep/estimate_fields.h"
#include "prep/smooth_image.h"
#include "sample_print.h"

using namespace revad;

namespace {
// The state of one print after every step, so each stage can be timed on its real input.
struct Snapshots : StageObserver {
    std::vector<uint8_t> image[14];
    std::unique_ptr<PipelineState> state[14];
    void OnStep(Step step, const uint8_t* img, const PipelineState& s) override {
        const int i = static_cast<int>(step);
        image[i].assign(img, img + kImageSize);
        state[i] = std::make_unique<PipelineState>(s);
    }
};

const Snapshots& Shots() {
    static Snapshots shots = [] {
        Snapshots s;
        std::vector<uint8_t> img(kImageSize);
        tooling::GreyImage grey;
        std::string error;
        if (tooling::ReadPgm(std::string(REVAD_SOURCE_DIR) + "/../shared/fingerprints/fvc2004-db1b/101_1.pgm", &grey,
                             &error) &&
            grey.pixels.size() == static_cast<size_t>(kImageSize))
            img = grey.pixels;
        else
            tooling::MakeSamplePrint(img.data());
        s.image[0] = img;
        auto state = std::make_unique<PipelineState>();
        uint8_t charFile[kCharFileSize];
        GenCharPipeline(img.data(), charFile, *state, &s);
        return s;
    }();
    return shots;
}

void BM_SmoothImage(benchmark::State& st) {
    std::vector<uint8_t> work(kImageSize);
    for (auto _ : st) {
        work = Shots().image[0];
        SmoothImage(work.data());
    }
}
BENCHMARK(BM_SmoothImage);

void BM_EstimateFields(benchmark::State& st) {
    const auto& s = Shots();
    PipelineState out = *s.state[5];
    for (auto _ : st) EstimateFields(s.image[5].data(), out.orientMap, out.periodMap, s.state[5]->blockMask);
}
BENCHMARK(BM_EstimateFields);

void BM_GaborFilter9x9(benchmark::State& st) {
    const auto& s = Shots();
    std::vector<uint8_t> work(kImageSize);
    for (auto _ : st) {
        work = s.image[3];
        GaborFilter9x9(work.data(), s.state[4]->orientMap);
    }
}
BENCHMARK(BM_GaborFilter9x9);

void BM_GaborFilter11x11(benchmark::State& st) {
    const auto& s = Shots();
    std::vector<uint8_t> work(kImageSize);
    for (auto _ : st) {
        work = s.image[6];
        GaborFilter11x11(work.data(), s.state[6]->orientMap, s.state[6]->periodMap);
    }
}
BENCHMARK(BM_GaborFilter11x11);

// Thinning starts from the hole-filled image (the state after step 10).
template <int (*Thin)(uint8_t*)>
void BM_ThinRidges(benchmark::State& st) {
    const auto& s = Shots();
    std::vector<uint8_t> work(kImageSize);
    for (auto _ : st) {
        work = s.image[10];
        benchmark::DoNotOptimize(Thin(work.data()));
    }
}
BENCHMARK(BM_ThinRidges<ThinRidges_C>);
BENCHMARK(BM_ThinRidges<ThinRidges_AVX2>);
BENCHMARK(BM_ThinRidges<ThinRidges_AVX512>);

void BM_WholePipeline(benchmark::State& st) {
    const auto& s = Shots();
    std::vector<uint8_t> work(kImageSize);
    auto state = std::make_unique<PipelineState>();
    uint8_t charFile[kCharFileSize];
    for (auto _ : st) {
        work = s.image[0];
        benchmark::DoNotOptimize(GenCharPipeline(work.data(), charFile, *state));
    }
}
BENCHMARK(BM_WholePipeline);
}  // namespace

BENCHMARK_MAIN();
