// The bytes the WSQ encoder writes depend on the pixels and arguments alone.
// Part of the core tests, so that every cross build checks its digests.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "io/pgm.h"
#include "wsq/wsq_analysis.h"
#include "wsq/wsq_encoder.h"
#include "wsq/wsq_quantize.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each caps at what the CPU has.
constexpr revad::CpuLevel kLevels[] = {revad::CpuLevel::Scalar, revad::CpuLevel::Avx2, revad::CpuLevel::Avx512};

Bytes Encode(const revad::io::GreyImage& g, double bitrate) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(revad::wsq::EncodeWsq(g.pixels.data(), g.width, g.height, 500, bitrate, &out, &error)) << error;
    return out;
}

uint64_t Fnv1a(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint8_t c : b) h = (h ^ c) * 0x100000001b3u;
    return h;
}

}  // namespace

// Not on the CPU's vector level, nor on what the thread encoded before, nor
// on the platform: the digests are those of every build.
TEST(WsqEncoder, SameBytesEveryTimeAndEverywhere) {
    const struct {
        const char* print;
        double bitrate;
        size_t size;
        uint64_t digest;
    } cases[] = {
        {"fvc2002-db3b_103_3_r075", 0.75, 5110, 0xdd46be70f4d352e2u},
        {"fvc2000-db2b_102_1_pad301x363_r225", 2.25, 25666, 0x2a130cce29a5cebdu},
    };
    revad::io::GreyImage other;
    other.width = 700, other.height = 650, other.maxval = 255;
    other.pixels.assign(700 * 650, 0);
    for (size_t i = 0; i < other.pixels.size(); ++i) other.pixels[i] = uint8_t(i * 37 % 251);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.print);
        revad::io::GreyImage print;
        std::string error;
        const std::string path = std::string(REVAD_SOURCE_DIR) + "/tests/data/wsq/" + c.print + ".decoded.pgm";
        ASSERT_TRUE(revad::io::ReadPgm(path, &print, &error)) << error;
        const Bytes first = Encode(print, c.bitrate);
        Encode(other, 0.3);
        EXPECT_EQ(Encode(print, c.bitrate), first);
        for (const revad::CpuLevel level : kLevels) {
            revad::ScopedCpuLevel cpu(level);
            EXPECT_EQ(Encode(print, c.bitrate), first) << "level " << int(level);
        }
        EXPECT_EQ(first.size(), c.size);
        EXPECT_EQ(Fnv1a(first), c.digest) << std::hex << Fnv1a(first);
    }
}

// Every vector form of the analysis gives the plain form's coefficients to the
// bit, on sides that leave every remainder of the vector widths at some level
// of the decomposition, and on values no print gives; and so does the
// analysis straight from pixels, on pixels that stand for the same values.
TEST(WsqEncoder, AnalysisSameAtEveryLevel) {
    const struct {
        int width, height;
    } sides[] = {{128, 128}, {129, 131}, {135, 262}, {517, 301}, {1001, 139}};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-128, 128);
    for (const auto& side : sides) {
        SCOPED_TRACE(std::to_string(side.width) + " x " + std::to_string(side.height));
        const size_t n = size_t(side.width) * size_t(side.height);
        std::vector<double> image(n);
        for (double& v : image) v = value(random) * (random() % 4 == 0 ? 1e-3 : 1);
        const revad::wsq::Layout layout = revad::wsq::BuildLayout(side.width, side.height);
        std::vector<double> plain = image, work;
        {
            revad::ScopedCpuLevel cpu(revad::CpuLevel::Scalar);
            revad::wsq::Analyse(plain.data(), side.width, layout, work);
        }
        for (const revad::CpuLevel level : kLevels) {
            revad::ScopedCpuLevel cpu(level);
            std::vector<double> fast = image;
            revad::wsq::Analyse(fast.data(), side.width, layout, work);
            EXPECT_EQ(std::memcmp(fast.data(), plain.data(), n * sizeof(double)), 0) << "level " << int(level);
        }
        std::vector<uint8_t> pixels(n);
        for (uint8_t& p : pixels) p = uint8_t(random());
        std::array<double, 256> grey{};
        for (int g = 0; g < 256; ++g) grey[size_t(g)] = (g - 127.5) / 1.37;
        for (size_t i = 0; i < n; ++i) image[i] = grey[pixels[i]];
        plain = image;
        {
            revad::ScopedCpuLevel cpu(revad::CpuLevel::Scalar);
            revad::wsq::Analyse(plain.data(), side.width, layout, work);
        }
        for (const revad::CpuLevel level : kLevels) {
            revad::ScopedCpuLevel cpu(level);
            std::vector<double> fast = image;  // the quarter never sent is left as it is
            revad::wsq::AnalysePixels(pixels.data(), grey, fast.data(), side.width, layout, work);
            EXPECT_EQ(std::memcmp(fast.data(), plain.data(), n * sizeof(double)), 0)
                << "from pixels, level " << int(level);
        }
    }
}

// Every form of the quantisation gives Quantize's index, on the edges of the
// zero bin and of the other bins, where the indices stop, and in the tails of
// rows no vector fills.
TEST(WsqEncoder, QuantisationSameAtEveryLevel) {
    const struct {
        double bin, half;
    } bins[] = {{1.0, 0.6}, {0.37, 0.222}, {13.5, 8.1}, {0.001, 0.0006}};
    std::mt19937_64 random(11);
    for (const auto& b : bins) {
        std::vector<double> row;
        for (const double edge : {b.half, b.half + b.bin, b.half + 3 * b.bin, b.half + 32766 * b.bin})
            for (const double sign : {1.0, -1.0}) {
                row.push_back(sign * edge);
                row.push_back(std::nextafter(sign * edge, 0.0));
                row.push_back(std::nextafter(sign * edge, sign * 1e300));
            }
        for (const double v : {0.0, -0.0, 1e9, -1e9, b.bin * 40000, -b.bin * 40000}) row.push_back(v);
        std::uniform_real_distribution<double> value(-50 * b.bin, 50 * b.bin);
        while (row.size() < 101) row.push_back(value(random));
        SCOPED_TRACE("bin " + std::to_string(b.bin));
        for (int n = 0; n <= int(row.size()); n += n < 20 ? 1 : 9) {
            std::vector<int32_t> expected(size_t(n) + 1, -7);
            for (int x = 0; x < n; ++x) expected[size_t(x)] = revad::wsq::Quantize(row[size_t(x)], b.bin, b.half);
            for (const revad::CpuLevel level : kLevels) {
                revad::ScopedCpuLevel cpu(level);
                std::vector<int32_t> got(size_t(n) + 1, -7);
                revad::wsq::QuantizeRowFor(revad::CurrentCpuLevel(revad::KernelSet::Wsq))(row.data(), n, b.bin, b.half, got.data());
                EXPECT_EQ(got, expected) << "level " << int(level) << ", " << n << " coefficients";
            }
        }
    }
}
