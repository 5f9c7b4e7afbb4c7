// The bytes the WSQ encoder writes depend on the pixels and arguments alone.
// Part of the core tests, so that every cross build checks its digests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "pgm.h"
#include "wsq/wsq_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const revad::tooling::GreyImage& g, double bitrate) {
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
    revad::tooling::GreyImage other;
    other.width = 700, other.height = 650, other.maxval = 255;
    other.pixels.assign(700 * 650, 0);
    for (size_t i = 0; i < other.pixels.size(); ++i) other.pixels[i] = uint8_t(i * 37 % 251);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.print);
        revad::tooling::GreyImage print;
        std::string error;
        const std::string path = std::string(REVAD_SOURCE_DIR) + "/tests/data/wsq/" + c.print + ".decoded.pgm";
        ASSERT_TRUE(revad::tooling::ReadPgm(path, &print, &error)) << error;
        const Bytes first = Encode(print, c.bitrate);
        Encode(other, 0.3);
        EXPECT_EQ(Encode(print, c.bitrate), first);
        {
            revad::ScopedCpuLevel scalar(revad::CpuLevel::Scalar);
            EXPECT_EQ(Encode(print, c.bitrate), first);
        }
        EXPECT_EQ(first.size(), c.size);
        EXPECT_EQ(Fnv1a(first), c.digest) << std::hex << Fnv1a(first);
    }
}
