// Encoding a WSQ image against extracting a print, timed alternately in one
// run so that both see the same clock, caches and neighbours:
//   revad_wsq_encode_bench [rounds] [side]   median and spread of each, and their ratio
//   revad_wsq_encode_bench --encode N [side] N encodings alone, for instruction counts
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "io/pgm.h"
#include "report/sample_print.h"
#include "wsq/wsq_encoder.h"

using namespace revad;

namespace {

std::vector<uint8_t> Print() {
    std::vector<uint8_t> image(kImageSize);
    io::GreyImage grey;
    std::string error;
    if (io::ReadPgm(std::string(REVAD_SOURCE_DIR) + "/tests/data/fingerprints/fvc2004-db1b/101_1.pgm", &grey,
                    &error) &&
        grey.pixels.size() == size_t(kImageSize))
        image = grey.pixels;
    else
        tooling::MakeSamplePrint(image.data());
    return image;
}

// The print mirrored out to side x side, so that every subband holds ridges.
std::vector<uint8_t> Mirrored(const std::vector<uint8_t>& print, int side) {
    std::vector<uint8_t> out(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int tx = x % (2 * kImageWidth), ty = y % (2 * kImageHeight);
            const int sx = tx < kImageWidth ? tx : 2 * kImageWidth - 1 - tx;
            const int sy = ty < kImageHeight ? ty : 2 * kImageHeight - 1 - ty;
            out[size_t(y) * size_t(side) + size_t(x)] = print[size_t(sy * kImageWidth + sx)];
        }
    return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Spread {
    double median, low, high;  // low and high: the 10th and 90th percentiles
};
Spread Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double p) { return v[size_t(p * double(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<uint8_t> print = Print();
    std::vector<uint8_t> out;
    std::string error;
    if (argc > 1 && std::strcmp(argv[1], "--encode") == 0) {
        const int count = argc > 2 ? std::atoi(argv[2]) : 1;
        const int side = argc > 3 ? std::atoi(argv[3]) : 500;
        const std::vector<uint8_t> pixels = Mirrored(print, side);
        for (int i = 0; i < count; ++i)
            if (!wsq::EncodeWsq(pixels.data(), side, side, 500, 0.75, &out, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        std::printf("%zu bytes\n", out.size());
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const int side = argc > 2 ? std::atoi(argv[2]) : 500;
    const std::vector<uint8_t> pixels = Mirrored(print, side);
    auto state = std::make_unique<PipelineState>();
    std::vector<uint8_t> work(kImageSize);
    uint8_t charFile[kCharFileSize];
    // Each round times a batch of each, long enough to outlast the clock's grain.
    constexpr int kBatch = 50;
    std::vector<double> extract, encode, ratio;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            work = print;
            GenCharPipeline(work.data(), charFile, *state);
        }
        const double e = Seconds(start) / kBatch;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) wsq::EncodeWsq(pixels.data(), side, side, 500, 0.75, &out, &error);
        const double w = Seconds(start) / kBatch;
        if (round < 0) continue;
        extract.push_back(e * 1e3), encode.push_back(w * 1e3), ratio.push_back(w / e);
    }
    const Spread x = Summarise(extract), c = Summarise(encode), r = Summarise(ratio);
    std::printf("%d rounds of %d, %d x %d, %zu bytes (median, 10th to 90th percentile)\n", rounds, kBatch, side, side,
                out.size());
    std::printf("extraction  %.3f ms  (%.3f to %.3f)\n", x.median, x.low, x.high);
    std::printf("WSQ encode  %.3f ms  (%.3f to %.3f)\n", c.median, c.low, c.high);
    std::printf("ratio       %.2f extractions  (%.2f to %.2f)\n", r.median, r.low, r.high);
    return 0;
}
