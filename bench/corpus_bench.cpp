// Corpus-wide timing of the pipeline: per stage, per print and in batches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "pipeline/gen_char_pipeline.h"
#include "common/parallel_for.h"
#include "corpus.h"
#include "io/pgm.h"
#include "revad.h"
#include "revad_adi.h"

using namespace revad;
using Clock = std::chrono::steady_clock;

namespace revad::bench {

// Walks $REVAD_SHARED_DIR/fingerprints, or ../shared beside the source, for .pgm files sorted by
// path. It keeps the path and pixels of each image of exactly kImageWidth x kImageHeight. A
// missing directory yields an empty list, since the error_code overload does not throw.
std::vector<Print> LoadCorpus() {
    const char* env = std::getenv("REVAD_SHARED_DIR");
    const std::string dir = (env ? std::string(env) : std::string(REVAD_SOURCE_DIR) + "/../shared") + "/fingerprints";
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.path().extension() == ".pgm") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<Print> prints;
    for (const auto& p : paths) {
        io::GreyImage img;
        std::string error;
        if (io::ReadPgm(p, &img, &error) && img.width == kImageWidth && img.height == kImageHeight)
            prints.push_back({p, std::move(img.pixels)});
    }
    return prints;
}

// Takes the vector by value, so sorting leaves the caller's data alone. An odd size gives the
// middle value and an even size the mean of the two middle ones: {4,1,3,2} sorts to 1,2,3,4 and
// gives 2.5. An empty vector gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace revad::bench

namespace {
// Indexed by step number minus one, the same slots StepTimer fills, and printed in this order.
constexpr const char* kStepNames[13] = {"SmoothImage",     "SegmentBlocks",  "NormalizeGrey",   "EstimateFields 1",
                                        "GaborFilter9x9",  "EstimateFields 2", "GaborFilter11x11", "FindRefPoint",
                                        "BinarizeRidges",  "FillRidgeHoles", "ThinRidges",      "CleanSkeleton",
                                        "ExtractCharFile"};

// Time since the previous step, per step.
struct StepTimer : StageObserver {
    Clock::time_point last;
    double ms[13] = {};
    void OnStep(Step step, const uint8_t*, const PipelineState&) override {
        const auto now = Clock::now();
        // Step values are taken to run from 1 to 13, so the first step lands in ms[0]. Each entry
        // is the time since the previous step finished; the first is measured from the value main
        // put in last.
        ms[static_cast<int>(step) - 1] = std::chrono::duration<double, std::milli>(now - last).count();
        // Read again rather than reusing now, so the time spent storing this entry is charged to
        // no step.
        last = Clock::now();
    }
};

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Prints per second with `threads` workers, each with its own librevad extractor, as a host runs a batch.
double BatchRate(const std::vector<bench::Print>& prints, int threads, int rounds) {
    const size_t total = prints.size() * rounds;
    using Extractor = std::unique_ptr<revad_extractor, void (*)(revad_extractor*)>;
    std::vector<Extractor> extractors;
    // One empty slot per worker, at least one. The worker index from ParallelFor picks the slot,
    // so no two workers share an extractor.
    for (int t = 0; t < std::max(1, threads); ++t) extractors.emplace_back(nullptr, revad_extractor_free);
    const auto start = Clock::now();
    ParallelFor(total, threads, [&](size_t i, int worker) {
        Extractor& ex = extractors[size_t(worker)];
        // Created lazily by the worker that uses it, so creation falls inside the timed span.
        if (!ex) ex.reset(revad_extractor_new());
        uint8_t charFile[kCharFileSize];
        revad_extract(ex.get(), prints[i % prints.size()].pixels.data(), charFile, nullptr, nullptr);
    });
    // Extractions per wall-clock second: 560 prints with rounds 4 make 2240 extractions, and in
    // 1.5 s that is about 1493 prints/s.
    return total / (Ms(start, Clock::now()) / 1000.0);
}
}  // namespace

int main(int argc, char** argv) {
    bool nbis = false;
    // hardware_concurrency may report 0, and then no batch rows are printed.
    int maxThreads = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--nbis")) nbis = true;
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) maxThreads = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: revad_bench [--nbis] [--threads MAX]\n");
            return 2;
        }
    }
    const auto prints = bench::LoadCorpus();
    if (prints.empty()) {
        std::fprintf(stderr, "revad_bench: no prints found (set REVAD_SHARED_DIR)\n");
        return 1;
    }
    std::printf("%zu prints\n", prints.size());

    std::vector<double> stage[13], whole;
    auto state = std::make_unique<PipelineState>();
    std::vector<uint8_t> work(kImageSize);
    uint8_t charFile[kCharFileSize], mask[kBlockCount];
    int a, b, c, d;
    for (int round = 0; round < 2; ++round) {  // the first round warms caches and is discarded
        for (const auto& p : prints) {
            std::memcpy(work.data(), p.pixels.data(), kImageSize);
            StepTimer timer;
            // Set just before the call, so the first step's time excludes the timer's setup.
            timer.last = Clock::now();
            GenCharPipeline(work.data(), charFile, *state, &timer);
            // Restored because the pipeline was handed this buffer to work on, and QF_GenChar must
            // start from the original pixels.
            std::memcpy(work.data(), p.pixels.data(), kImageSize);
            const auto t0 = Clock::now();
            QF_GenChar(work.data(), charFile, mask, &a, &b, &c, &d);
            const double ms = Ms(t0, Clock::now());
            if (round == 1) {
                for (int s = 0; s < 13; ++s) stage[s].push_back(timer.ms[s]);
                whole.push_back(ms);
            }
        }
    }
    std::printf("\n%-18s %10s\n", "stage", "median ms");
    for (int s = 0; s < 13; ++s) std::printf("%-18s %10.4f\n", kStepNames[s], bench::Median(stage[s]));
    const double median = bench::Median(whole);
    std::printf("%-18s %10.4f\n", "QF_GenChar", median);

    std::printf("\n%-8s %14s %10s\n", "threads", "prints/s", "scaling");
    double single = 0;
    for (int t = 1; t <= maxThreads; t *= 2) {
        const double rate = BatchRate(prints, t, 2 * t);  // the same work per thread at every count
        if (t == 1) single = rate;
        // Scaling is the rate divided by t times the one-thread rate; 1.00 means the rate grows in
        // proportion to the threads.
        std::printf("%-8d %14.0f %10.2f\n", t, rate, rate / (single * t));
        // With 12 cores, t runs 1, 2, 4, 8, is then set to 6 and doubled to 12, so the last row is
        // the core count. With 8 cores it stops at 8 unchanged.
        if (t < maxThreads && t * 2 > maxThreads) t = maxThreads / 2;  // end on the core count
    }

    if (nbis) {
        std::string why;
        if (!bench::NbisAvailable(&why)) {
            std::printf("\nNBIS: not available (%s)\n", why.c_str());
        } else {
            const auto times = bench::NbisTimes(prints);
            const double nb = bench::Median(times);
            // Ratio of medians: the NBIS per-print median over QF_GenChar's whole-run median from
            // the stage table.
            std::printf("\nNBIS (libfprint-2) median %.4f ms over %zu prints; revad is %.1f x faster\n", nb,
                        times.size(), nb / median);
        }
    }
    return 0;
}
