// Whole-pipeline timing on the embedded sample and, when present, the real corpus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/gen_char_pipeline.h"
#include "pgm.h"
#include "sample_print.h"

using namespace revad;

namespace {
// Looks under $REVAD_SHARED_DIR/fingerprints, or ../shared beside the source tree. It returns the
// pixels of every .pgm of exactly kImageWidth x kImageHeight and drops unreadable or other-sized
// files silently.
std::vector<std::vector<uint8_t>> LoadCorpus() {
    std::vector<std::vector<uint8_t>> prints;
    const char* env = std::getenv("REVAD_SHARED_DIR");
    const std::string dir = (env ? std::string(env) : std::string(REVAD_SOURCE_DIR) + "/../shared") + "/fingerprints";
    // With the error_code overload, a missing directory gives an empty walk instead of an
    // exception, so the corpus benchmark can report a skip.
    std::error_code ec;
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.path().extension() == ".pgm") paths.push_back(e.path().string());
    // Sorted so the prints are cycled in the same order on every run.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        tooling::GreyImage img;
        std::string error;
        if (tooling::ReadPgm(p, &img, &error) && img.width == kImageWidth && img.height == kImageHeight)
            prints.push_back(std::move(img.pixels));
    }
    return prints;
}

void BM_PipelineSample(benchmark::State& st) {
    std::vector<uint8_t> sample(kImageSize), work(kImageSize);
    tooling::MakeSamplePrint(sample.data());
    PipelineState s;
    uint8_t charFile[kCharFileSize];
    for (auto _ : st) {
        // The copy is inside the timed loop, so each iteration starts from the untouched sample
        // and the copy's cost is counted too.
        std::memcpy(work.data(), sample.data(), kImageSize);
        benchmark::DoNotOptimize(GenCharPipeline(work.data(), charFile, s));
    }
}
BENCHMARK(BM_PipelineSample)->Unit(benchmark::kMillisecond);

void BM_PipelineCorpus(benchmark::State& st) {
    // Static, so the corpus is read from disk once rather than on every repetition of the
    // benchmark.
    static const auto corpus = LoadCorpus();
    if (corpus.empty()) {
        st.SkipWithError("corpus not found");
        return;
    }
    std::vector<uint8_t> work(kImageSize);
    PipelineState s;
    uint8_t charFile[kCharFileSize];
    size_t i = 0;
    for (auto _ : st) {
        std::memcpy(work.data(), corpus[i].data(), kImageSize);
        benchmark::DoNotOptimize(GenCharPipeline(work.data(), charFile, s));
        // Steps through the prints in order and wraps after the last.
        i = (i + 1) % corpus.size();
    }
}
BENCHMARK(BM_PipelineCorpus)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
