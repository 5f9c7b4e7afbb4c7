// Single stages in a loop on one real print (or the embedded sample), for profiling.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "enhance/gabor_filter.h"
#include "enhance/thin_ridges.h"
#include "io/pgm.h"
#include "prep/estimate_fields.h"
#include "prep/smooth_image.h"
#include "report/sample_print.h"
#include "wsq/wsq_encoder.h"
#include "io/wsq_decoder.h"
#include "io/wsq_wavelet.h"

using namespace revad;

namespace {
// The state of one print after every step, so each stage can be timed on its real input.
struct Snapshots : StageObserver {
    // Indexed by the Step value, so every reported step must be below 14; slot 0 of image is
    // filled by Shots with the raw input, not by OnStep.
    std::vector<uint8_t> image[14];
    std::unique_ptr<PipelineState> state[14];
    // The state is copied at each step, so later benchmarks start from the state of that moment
    // rather than the final one.
    void OnStep(Step step, const uint8_t* img, const PipelineState& s) override {
        const int i = static_cast<int>(step);
        image[i].assign(img, img + kImageSize);
        state[i] = std::make_unique<PipelineState>(s);
    }
};

// Built once on first use and shared by all benchmarks; a print that fails to read or has the
// wrong size falls back to the generated sample.
const Snapshots& Shots() {
    static Snapshots shots = [] {
        Snapshots s;
        std::vector<uint8_t> img(kImageSize);
        io::GreyImage grey;
        std::string error;
        if (io::ReadPgm(std::string(REVAD_SOURCE_DIR) + "/../shared/fingerprints/fvc2004-db1b/101_1.pgm", &grey,
                             &error) &&
            grey.pixels.size() == static_cast<size_t>(kImageSize))
            img = grey.pixels;
        else
            tooling::MakeSamplePrint(img.data());
        s.image[0] = img;
        auto state = std::make_unique<PipelineState>();
        uint8_t charFile[kCharFileSize];
        // The benchmarks below read image 3, 5, 6 and 10 and state 4, 5 and 6, so they rely on the
        // pipeline reporting those steps; an unreported slot stays empty or null.
        GenCharPipeline(img.data(), charFile, *state, &s);
        return s;
    }();
    return shots;
}

void BM_SmoothImage(benchmark::State& st) {
    std::vector<uint8_t> work(kImageSize);
    for (auto _ : st) {
        // The copy sits inside the timed loop and counts in the time; it is needed because the
        // stage works in place.
        work = Shots().image[0];
        SmoothImage(StageImage(work.data()));
    }
}
BENCHMARK(BM_SmoothImage);

void BM_EstimateFields(benchmark::State& st) {
    const auto& s = Shots();
    // A private copy so the estimate writes into its own maps and never into the shared snapshot;
    // the block mask is still read from snapshot 5.
    PipelineState out = *s.state[5];
    for (auto _ : st) EstimateFields(ConstStageImage(s.image[5].data()), out.orientMap, out.periodMap, s.state[5]->blockMask);
}
BENCHMARK(BM_EstimateFields);

void BM_GaborFilter9x9(benchmark::State& st) {
    const auto& s = Shots();
    std::vector<uint8_t> work(kImageSize);
    for (auto _ : st) {
        // The image after step 3 is filtered with the orientations held in the state after step 4.
        work = s.image[3];
        GaborFilter9x9(StageImage(work.data()), s.state[4]->orientMap);
    }
}
BENCHMARK(BM_GaborFilter9x9);

void BM_GaborFilter11x11(benchmark::State& st) {
    const auto& s = Shots();
    std::vector<uint8_t> work(kImageSize);
    for (auto _ : st) {
        work = s.image[6];
        GaborFilter11x11(StageImage(work.data()), s.state[6]->orientMap, s.state[6]->periodMap);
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
        // DoNotOptimize keeps the result alive so the call cannot be dropped.
        benchmark::DoNotOptimize(Thin(work.data()));
    }
}
// All three thinning variants run on the same input, so their times can be set side by side.
BENCHMARK(BM_ThinRidges<ThinRidges_C>);
BENCHMARK(BM_ThinRidges<ThinRidges_AVX2>);
BENCHMARK(BM_ThinRidges<ThinRidges_AVX512>);

void BM_WholePipeline(benchmark::State& st) {
    const auto& s = Shots();
    std::vector<uint8_t> work(kImageSize);
    // One state reused across iterations, as in the other tools.
    auto state = std::make_unique<PipelineState>();
    uint8_t charFile[kCharFileSize];
    for (auto _ : st) {
        work = s.image[0];
        benchmark::DoNotOptimize(GenCharPipeline(work.data(), charFile, *state));
    }
}
BENCHMARK(BM_WholePipeline);

// Reads the whole file; a missing file yields an empty vector.
std::vector<uint8_t> WsqVector(const char* name) {
    std::ifstream in(std::string(REVAD_SOURCE_DIR) + "/tests/data/wsq/" + name + ".wsq", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 500 x 500 WSQ file with the transform and quantisation tables of a real
// 0.75 bit-per-pixel print and random coefficients: zero runs of 1 to 31 between
// small values, all coded in 8 bits, which gives about the same number of symbols
// per pixel as the real file.
std::vector<uint8_t> SyntheticWsq500() {
    const std::vector<uint8_t> real = WsqVector("fvc2004-db1b_104_4_r075");
    // Starts with the start-of-image marker, then walks the real file's segments from byte 2.
    std::vector<uint8_t> out = {0xFF, 0xA0};
    size_t at = 2;
    std::vector<bool> sent(64);
    for (;;) {
        const uint16_t marker = uint16_t(real[at] << 8 | real[at + 1]);
        // The length field counts itself but not the marker, hence the added 2.
        const size_t size = 2 + size_t(real[at + 2] << 8 | real[at + 3]);
        // The walk ends at the frame header; before it only the transform table (0xFFA4) and
        // quantisation (0xFFA5) segments are copied and all others are dropped. Both size fields
        // become 500, i.e. the bytes 1 and 244.
        if (marker == 0xFFA2) {  // the frame, resized
            std::vector<uint8_t> frame(real.begin() + long(at), real.begin() + long(at + size));
            frame[6] = frame[8] = 500 >> 8;
            frame[7] = frame[9] = 500 & 0xFF;
            out.insert(out.end(), frame.begin(), frame.end());
            break;
        }
        if (marker == 0xFFA5)
            for (size_t k = 0; k < 64; ++k) sent[k] = (real[at + 8 + 6 * k] | real[at + 9 + 6 * k]) != 0;
        if (marker == 0xFFA4 || marker == 0xFFA5) out.insert(out.end(), real.begin() + long(at), real.begin() + long(at + size));
        at += size;
    }
    // 2 bytes of length, 1 table id, 16 counts per code length and 254 values: 273 bytes.
    constexpr int kTableLength = 2 + 1 + 16 + 254;
    std::vector<uint8_t> table = {0xFF, 0xA6, kTableLength >> 8, kTableLength & 0xFF, 0};
    // All 254 values get codes of length 8 (slot 7 of the counts), and the values are 1 to 254 in
    // order.
    for (int i = 0; i < 16; ++i) table.push_back(i == 7 ? 254 : 0);
    for (int v = 1; v <= 254; ++v) table.push_back(uint8_t(v));
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), {0xFF, 0xA3, 0, 3, 0});
    const revad::io::wsq::Layout layout = revad::io::wsq::BuildLayout(500, 500);
    // The number of coefficients to generate: the total area of the sent subbands in the 500 x 500
    // layout.
    long left = 0;
    for (int k = 0; k < revad::io::wsq::kSubbandCount; ++k)
        if (sent[size_t(k)]) left += long(layout.subbands[size_t(k)].width) * layout.subbands[size_t(k)].height;
    // A fixed seed makes the file the same on every run.
    std::mt19937 random(7);
    auto put = [&](int symbol) {
        // With every code 8 bits long, the canonical code of the v-th value is v - 1, so each code
        // fills exactly one byte.
        out.push_back(uint8_t(symbol - 1));  // 8-bit canonical codes count up from zero
    };
    while (left > 0) {
        // A run of 1 to 31, cut to what is left so the count ends exactly at zero.
        const int run = int(std::min<long>(left, 1 + long(random() % 31)));
        put(run);
        left -= run;
        if (left > 0) {
            const int v = int(random() % 20) + 1;
            // Values are 180 plus or minus 1 to 20, so the symbols fall in 160 to 179 and 181 to
            // 200.
            put(180 + (random() % 2 != 0 ? v : -v));
            --left;
        }
    }
    out.insert(out.end(), {0xFF, 0xA1});
    return out;
}

void DecodeWsqLoop(benchmark::State& st, const std::vector<uint8_t>& file) {
    revad::io::WsqImage image;
    std::string error;
    // Decoding once outside the loop checks the file and fills image for the pixel counter; a
    // failure skips the benchmark.
    if (!revad::io::DecodeWsq(file.data(), file.size(), 4096, &image, &error)) {
        st.SkipWithError(error.c_str());
        return;
    }
    // The result is not checked in the loop, since the same bytes already decoded once.
    for (auto _ : st) revad::io::DecodeWsq(file.data(), file.size(), 4096, &image, &error);
    st.counters["pixels"] = double(image.width) * image.height;
}

void BM_DecodeWsq500x500(benchmark::State& st) {
    // Static, so the synthetic file is built once per process.
    static const std::vector<uint8_t> file = SyntheticWsq500();
    DecodeWsqLoop(st, file);
}
BENCHMARK(BM_DecodeWsq500x500);

void BM_DecodeWsq301x363(benchmark::State& st) {
    static const std::vector<uint8_t> file = WsqVector("fvc2000-db2b_102_1_pad301x363_r225");
    DecodeWsqLoop(st, file);
}
BENCHMARK(BM_DecodeWsq301x363);

// A real print mirrored out to 500 x 500, compressed at 0.75 bits per pixel:
// to set beside BM_WholePipeline.
void BM_EncodeWsq500x500(benchmark::State& st) {
    const std::vector<uint8_t> file = WsqVector("fvc2004-db1b_104_4_r075");
    revad::io::WsqImage print;
    std::string error;
    if (!revad::io::DecodeWsq(file.data(), file.size(), 4096, &print, &error)) {
        st.SkipWithError(error.c_str());
        return;
    }
    constexpr int kSide = 500;
    std::vector<uint8_t> pixels(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // The tiling repeats every 2 * width; the second half is mirrored, so with width 300,
            // x = 350 reads column 599 - 350 = 249 and the edges join without a jump.
            const int tx = x % (2 * print.width), ty = y % (2 * print.height);
            const int sx = tx < print.width ? tx : 2 * print.width - 1 - tx;
            const int sy = ty < print.height ? ty : 2 * print.height - 1 - ty;
            pixels[size_t(y * kSide + x)] = print.pixels[size_t(sy * print.width + sx)];
        }
    std::vector<uint8_t> out;
    for (auto _ : st) revad::wsq::EncodeWsq(pixels.data(), kSide, kSide, 500, 0.75, &out, &error);
    // out is rewritten each iteration; the counter reports the size of the last encoding.
    st.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_EncodeWsq500x500);
}  // namespace

BENCHMARK_MAIN();
