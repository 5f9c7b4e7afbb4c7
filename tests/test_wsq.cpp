// WSQ files: the decoder's pixels against expected outputs, its refusals of
// malformed files, and WSQ through the revad program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/tool_run.h"
#include "common/cpu_features.h"
#include "io/image_file.h"
#include "io/pgm.h"
#include "io/wsq_decoder.h"
#include "io/wsq_join.h"
#include "io/wsq_wavelet.h"

namespace fs = std::filesystem;
using revad::testing::ReadBytes;
using revad::testing::Revad;
using revad::testing::TempDir;
using revad::testing::ToolRun;
using namespace revad::io;

namespace {

using Bytes = std::vector<uint8_t>;

// Each name in kNames is the stem of two files in this folder: the WSQ file itself, and a
// .decoded.pgm file holding the pixels it must decode to.
const fs::path kVectors = fs::path(REVAD_SOURCE_DIR) / "tests/data/wsq";
const char* const kNames[] = {
    "fvc2000-db2b_101_1_r075",           "fvc2000-db2b_102_1_256x364_r075", "fvc2000-db2b_102_1_pad301x363_r225",
    "fvc2002-db2b_102_2_r075",           "fvc2002-db3b_103_3_r075",         "fvc2004-db1b_104_4_r075",
    "fvc2004-db2b_105_5_r225",           "fvc2004-db3b_106_6_r225",         "fvc2004-db4b_107_7_r075",
};

// Reads a name's expected pixels from its PGM file. If that read fails, the test is marked failed
// and the image returned is whatever ReadPgm left in g, so the size checks that follow will report
// the mismatch.
GreyImage Expected(const std::string& name) {
    GreyImage g;
    std::string error;
    EXPECT_TRUE(ReadPgm((kVectors / (name + ".decoded.pgm")).string(), &g, &error)) << error;
    return g;
}

// At every CPU level: the vector forms of the synthesis add the same products in the same order.
TEST(Wsq, EveryVectorDecodesToItsExpectedOutput) {
    // Three CPU levels times nine vectors gives 27 decodes. Every level must reproduce the
    // expected file exactly, not merely come within a tolerance.
    for (const revad::CpuLevel level : {revad::CpuLevel::Scalar, revad::CpuLevel::Avx2, revad::CpuLevel::Avx512})
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        SCOPED_TRACE("CPU level " + std::to_string(int(level)));
        // The guard is built inside the loop body, so each decode runs under its own level only.
        // Its trace line goes on before the guard, so a failure names the level it happened at.
        revad::ScopedCpuLevel cpu(level);
        const Bytes file = ReadBytes(kVectors / (std::string(name) + ".wsq"));
        LoadedImage image;
        std::string error;
        // Through the general reader, under a name that says nothing: the content decides.
        ASSERT_TRUE(DecodeImage("print.img", file.data(), file.size(), &image, &error)) << error;
        // DecodeImage was handed the name "print.img", so this check shows the format came from
        // the bytes rather than the extension.
        EXPECT_EQ(image.format, ImageFormat::Wsq);
        EXPECT_EQ(image.headerDpiX, 500);
        EXPECT_EQ(image.headerDpiY, 500);
        const GreyImage want = Expected(name);
        // Width and height are asserted first because the pixel loop below indexes image.grey by
        // want's size and would read out of range on a mismatch.
        ASSERT_EQ(image.grey.width, want.width);
        ASSERT_EQ(image.grey.height, want.height);
        // differ counts pixels that are not identical, and worst keeps the largest difference. The
        // worst value only feeds the failure message; the expectation itself demands zero
        // differing pixels.
        int differ = 0, worst = 0;
        for (size_t i = 0; i < want.pixels.size(); ++i) {
            const int d = std::abs(int(image.grey.pixels[i]) - int(want.pixels[i]));
            differ += d != 0;
            worst = std::max(worst, d);
        }
        EXPECT_EQ(differ, 0) << "pixels differ, by up to " << worst << " grey levels";
    }
}

#if defined(__x86_64__)
// Values the print vectors never reach: NaN, infinities, the clamp edges and the
// rounding edges, each in a vector and in the scalar tail.
TEST(Wsq, VectorConversionToGreyMatchesThePlainFormAtTheEdges) {
    // The vector conversion forms cannot run on a CPU below AVX2, so the whole test is skipped
    // there instead of failing.
    if (revad::DetectedCpuLevel(revad::KernelSet::Wsq) < revad::CpuLevel::Avx2) GTEST_SKIP() << "no AVX2";
    namespace wsq = revad::io::wsq;
    // NaN and the infinities come from numeric_limits, so the table can list them directly and
    // both signs of NaN get tried.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // (value, grey level) with scale 1 and shift 0.
    const std::vector<std::pair<float, int>> cases = {
        {nan, 0},    {-nan, 0},   {-inf, 0},      {inf, 255},    {-0.0f, 0},     {-0.5f, 0},      {-0.51f, 0},
        {0.49f, 0},  {0.5f, 1},   {127.5f, 128},  {254.49f, 254}, {254.5f, 255}, {300.0f, 255},   {-1e30f, 0},
        {1e30f, 255}, {3e9f, 255}, {-3e9f, 0}};
    std::vector<float> from;
    // The 17 cases are repeated three times to make 51 values. Each value therefore sits at a
    // different lane position in each copy, and the last few fall past the final full vector: 51
    // is 6 × 8 + 3 and also 3 × 16 + 3.
    for (int copy = 0; copy < 3; ++copy)
        for (const auto& c : cases) from.push_back(c.first);
    std::vector<uint8_t> plain(from.size()), fast(from.size());
    // The plain form is checked against the table first. The vector forms are then compared only
    // with the plain output, where i % cases.size() maps a position back to its case.
    wsq::ToGrey_C(from.data(), plain.data(), from.size(), 1.0f, 0.0f);
    for (size_t i = 0; i < from.size(); ++i) EXPECT_EQ(int(plain[i]), cases[i % cases.size()].second) << from[i];
    for (const auto& [level, form] : {std::pair{revad::CpuLevel::Avx2, &wsq::ToGrey_AVX2},
                                      std::pair{revad::CpuLevel::Avx512, &wsq::ToGrey_AVX512}}) {
        // A level this CPU lacks is skipped, so on an AVX2-only machine only the AVX2 form is
        // checked.
        if (revad::DetectedCpuLevel(revad::KernelSet::Wsq) < level) continue;
        form(from.data(), fast.data(), from.size(), 1.0f, 0.0f);
        for (size_t i = 0; i < from.size(); ++i)
            EXPECT_EQ(int(fast[i]), int(plain[i])) << "value " << from[i] << " at level " << int(level);
    }
}

// Filters and sizes the vectors do not have, on random coefficients: the vector
// forms meet other term counts, ragged ends and short bands, and must still
// give the plain form's samples to the bit.
TEST(Wsq, SynthesisWithAnyFiltersIsTheSameAtEveryCpuLevel) {
    namespace wsq = revad::io::wsq;
    // The fixed seed makes the filters and coefficients the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(23);
    // Builds a symmetric filter of n taps. For n = 9, each k from 0 to 4 writes one value in
    // [-0.5, 0.5] to both f[4 + k] and f[4 - k]; at k = 0 both writes go to the centre tap. Every
    // length used here is odd.
    const auto taps = [&](int n) {
        std::vector<float> f(static_cast<size_t>(n));
        for (int k = 0; k <= n / 2; ++k)
            f[size_t(n / 2 + k)] = f[size_t(n / 2 - k)] = float(random() % 2001) / 2000.0f - 0.5f;
        return f;
    };
    // Four filter pairs times three sizes gives twelve runs. The widths 263 and 500 and the
    // heights 301 and 331 are not multiples of a vector's width, so ragged ends occur.
    for (const auto& [lowTaps, highTaps] : {std::pair{9, 7}, std::pair{7, 9}, std::pair{5, 3}, std::pair{11, 13}})
    for (const auto& [width, height] : {std::pair{256, 256}, std::pair{263, 301}, std::pair{500, 331}}) {
        SCOPED_TRACE(std::to_string(lowTaps) + "/" + std::to_string(highTaps) + " taps, " + std::to_string(width) +
                     " x " + std::to_string(height));
        const wsq::Filters filters{taps(lowTaps), taps(highTaps)};
        // The buffer holds wsq::kImagePadding floats beyond width × height. Those extra floats get
        // random values too, and the memcmp below covers them as well.
        std::vector<float> coefficients(size_t(width) * size_t(height) + wsq::kImagePadding);
        // Coefficients are multiples of 1/16 from -125 to 125.
        for (float& c : coefficients) c = float(int(random() % 4001) - 2000) / 16.0f;
        const wsq::Layout layout = wsq::BuildLayout(width, height);
        std::vector<float> plainImage, work;
        std::vector<uint8_t> plainGrey;
        bool plainOk = false;
        // Scalar comes first in this list, so the plain results are stored before any vector level
        // is compared with them; reordering the list would compare against empty vectors.
        for (const revad::CpuLevel level : {revad::CpuLevel::Scalar, revad::CpuLevel::Avx2, revad::CpuLevel::Avx512}) {
            revad::ScopedCpuLevel cpu(level);
            // Each level gets a fresh copy of the coefficients, and its float buffer after
            // Reconstruct is compared as well as its grey output.
            std::vector<float> image = coefficients;
            std::vector<uint8_t> grey(size_t(width) * size_t(height));
            std::string error;
            const bool ok = wsq::Reconstruct(image.data(), width, height, layout, filters, 0.25f, 128.0f, grey.data(),
                                             work, &error);
            if (level == revad::CpuLevel::Scalar) {
                plainOk = ok, plainImage = image, plainGrey = grey;
                continue;
            }
            ASSERT_EQ(ok, plainOk) << error;
            // memcmp compares the floats bit for bit, so the results must agree even in the sign
            // of zero and in NaN bit patterns, where == would be looser.
            EXPECT_EQ(0, std::memcmp(image.data(), plainImage.data(), image.size() * sizeof(float)))
                << "level " << int(level);
            EXPECT_EQ(grey, plainGrey) << "level " << int(level);
        }
    }
}
#endif

// Offsets of the segments from the start of the file up to the first block.
struct Segment {
    // at is the offset of the segment's first marker byte.
    size_t at;
    uint16_t marker;
    size_t size;  // marker, length and body
};

// Starts at byte 2, past the two-byte start marker. Each length is big-endian and counts itself
// and the body but not the marker, so two is added: a segment at 2 with length 8 has size 10, and
// the next one begins at 12. The walk stops at the block marker, because the coded data follows it
// rather than more segments.
std::vector<Segment> Segments(const Bytes& f) {
    std::vector<Segment> out;
    // The walk also stops once fewer than four bytes remain, so a truncated file yields the
    // segments it does hold instead of reading past the end.
    for (size_t at = 2; at + 4 <= f.size();) {
        const uint16_t marker = uint16_t(f[at] << 8 | f[at + 1]);
        const size_t size = 2 + size_t(f[at + 2] << 8 | f[at + 3]);
        out.push_back({at, marker, size});
        if (marker == 0xFFA3) break;
        at += size;
    }
    return out;
}

// Returns the first segment with this marker. On a miss the test is marked failed and an all-zero
// Segment is returned, so the case goes on without aborting the others.
Segment Find(const Bytes& f, uint16_t marker) {
    for (const Segment& s : Segments(f))
        if (s.marker == marker) return s;
    ADD_FAILURE() << "no segment " << std::hex << marker;
    return {0, 0, 0};
}

// Writes v big-endian, high byte first, as the lengths are read in Segments.
void Put16(Bytes& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

constexpr uint16_t kSof = 0xFFA2, kSob = 0xFFA3, kDtt = 0xFFA4, kDqt = 0xFFA5, kDht = 0xFFA6, kCom = 0xFFA8;

TEST(Wsq, MalformedFilesAreRefusedWithAReason) {
    namespace wsq = revad::io::wsq;
    // Every case edits its own copy of this one file, so the edits never add up.
    const Bytes base = ReadBytes(kVectors / "fvc2004-db1b_104_4_r075.wsq");
    // Byte positions inside the first segments' bodies (after marker and length).
    const auto body = [](const Bytes& f, uint16_t marker) { return Find(f, marker).at + 4; };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        const char* says;
    };
    const Case cases[] = {
        {"only the start marker", [](Bytes& f) { f.resize(2); }, "truncated WSQ file"},
        {"cut inside the quantisation table", [&](Bytes& f) { f.resize(body(f, kDqt) + 100); }, "truncated WSQ file"},
        {"cut inside the image data", [](Bytes& f) { f.resize(f.size() / 2); }, "truncated WSQ file"},
        {"no end marker", [](Bytes& f) { f.erase(f.end() - 2, f.end()); }, "truncated WSQ file"},
        {"end straight after the start", [](Bytes& f) { f = {0xFF, 0xA0, 0xFF, 0xA1}; }, "ends before its frame header"},
        {"a block where the frame should be", [](Bytes& f) { Put16(f, Find(f, kSof).at, kSob); },
         "block before the frame header"},
        {"the frame twice",
         [](Bytes& f) {
             // Inserts a copy of the frame segment right before the original, so the file holds
             // two frame headers one after the other.
             const Segment s = Find(f, kSof);
             f.insert(f.begin() + long(s.at), f.begin() + long(s.at), f.begin() + long(s.at + s.size));
         },
         "second WSQ frame header"},
        {"no quantisation table",
         [](Bytes& f) {
             // Removes the whole segment, marker, length and body, so the segments after it move
             // up.
             const Segment s = Find(f, kDqt);
             f.erase(f.begin() + long(s.at), f.begin() + long(s.at + s.size));
         },
         "before any quantisation table"},
        {"no transform table",
         [](Bytes& f) {
             const Segment s = Find(f, kDtt);
             f.erase(f.begin() + long(s.at), f.begin() + long(s.at + s.size));
         },
         "without a transform table"},
        {"a JPEG marker among the tables", [](Bytes& f) { Put16(f, Find(f, kDtt).at, 0xFFD8); },
         "0xFFD8 at byte"},
        {"Huffman lengths that overflow",
         [&](Bytes& f) {
             // Two one-bit codes leave no room for the longer ones; the total stays.
             const size_t at = body(f, kDht);
             // Byte 0 of the table body is its number, and bytes 1 to 16 count the codes of each
             // length. This edit moves two 3-bit codes to 1 bit. That keeps the symbol list the
             // same size, but two 1-bit codes already use up the whole code space.
             ASSERT_EQ(f[at + 1], 0);
             ASSERT_GE(f[at + 3], 2);
             f[at + 1] = 2;
             f[at + 3] -= 2;
         },
         "more codes than its lengths allow"},
        {"Huffman table number 9", [&](Bytes& f) { f[body(f, kDht)] = 9; }, "(0 to 7 allowed)"},
        {"a block naming an undefined table", [&](Bytes& f) { f[body(f, kSob)] = 5; },
         "Huffman table 5, which is not defined"},
        {"Huffman codes for an undefined symbol",
         [&](Bytes& f) {
             // The symbols follow the 16 counts, starting 17 bytes into the body. Every symbol is
             // set to 0 here.
             const size_t at = body(f, kDht);
             int total = 0;
             for (int i = 1; i <= 16; ++i) total += f[at + size_t(i)];
             std::fill(f.begin() + long(at + 17), f.begin() + long(at + 17 + size_t(total)), 0);
         },
         "undefined symbol 0"},
        {"Huffman codes that the data does not match",
         [&](Bytes& f) {
             // Every code moved to 16 bits: the data's leading one bits match none.
             const size_t at = body(f, kDht);
             int total = 0;
             // std::exchange sums each count while clearing it. The whole sum then goes to the
             // 16-bit slot.
             for (int i = 1; i <= 16; ++i) total += std::exchange(f[at + size_t(i)], 0);
             f[at + 16] = uint8_t(total);
         },
         "a code not in Huffman table 0"},
        {"a width beyond the size limit", [&](Bytes& f) { Put16(f, body(f, kSof) + 4, 60000); },
         "60000 x 288 pixels is larger than 4096 x 4096; refused"},
        {"a width too small for the filters", [&](Bytes& f) { Put16(f, body(f, kSof) + 4, 100); },
         "at least 128 x 128"},
        {"every quantiser bin zero",
         [&](Bytes& f) {
             // The table's subband entries are 6 bytes each and start 3 bytes into the body. This
             // writes zero into the two bytes at offset 1 of each of the 64 entries.
             for (size_t k = 0; k < 64; ++k) Put16(f, body(f, kDqt) + 3 + 6 * k + 1, 0);
         },
         "zero bin for every subband"},
        {"one subband's bin zero, its data still sent", [&](Bytes& f) { Put16(f, body(f, kDqt) + 3 + 1, 0); },
         "more coefficients than the image's"},
        {"two short codes taken together, the second one past the last coefficient",
         [&](Bytes& f) {
             // Four 2-bit codes: runs of 1 and 100 zeros, the value 1, a run of 2 zeros.
             Bytes out = {0xFF, 0xA0};
             // Rebuilds the file from the start marker and every segment except the Huffman table
             // and the block. Segments stops at the block, so the original coded data is left out.
             for (const Segment& s : Segments(f))
                 if (s.marker != kDht && s.marker != kSob)
                     out.insert(out.end(), f.begin() + long(s.at), f.begin() + long(s.at + s.size));
             // A Huffman table of length 23: 2 length bytes, the table number 0, 16 counts, and 4
             // symbols. Four 2-bit codes, 0 to 3 in canonical order, take the symbols 1, 100, 181
             // and 2, which the case's comment reads as a run of 1, a run of 100, the value 1 and
             // a run of 2.
             out.insert(out.end(), {0xFF, 0xA6, 0, 23, 0, 0, 4});
             out.insert(out.end(), 14, 0);
             // After the symbols come the block marker, a length of 3 and table 0 for the block.
             out.insert(out.end(), {1, 100, 181, 2, 0xFF, 0xA3, 0, 3, 0});
             const size_t sof = body(f, kSof);
             // The frame body holds the height at offset 2 and the width at offset 4, so
             // BuildLayout receives the width first.
             const wsq::Layout layout = wsq::BuildLayout(f[sof + 4] << 8 | f[sof + 5], f[sof + 2] << 8 | f[sof + 3]);
             long left = 0;
             // left becomes the coefficient count over all subbands. The decrement below keeps one
             // place for the value 1 at the very end.
             for (const wsq::Region& r : layout.subbands) left += long(r.width) * r.height;
             // Fills the zeros with runs of 100 (code 1) and then runs of 1 (code 0). Suppose 1000
             // coefficients were left: that gives ten codes of 1 and none of 0.
             std::vector<int> codes(size_t(--left / 100), 1);
             codes.insert(codes.end(), size_t(left % 100), 0);
             // If the count is odd, one run of 100 becomes 50 runs of 2. That is still 100 zeros,
             // but it adds 49 codes and makes the count even, so the last two codes share one
             // pair.
             if (codes.size() % 2 != 0) codes[0] = 3, codes.insert(codes.end(), 49, 3);  // the same zeros
             codes.insert(codes.end(), {2, 3});  // the value fills the image; the run is one pair with it
             // Packs four 2-bit codes to a byte, first code in the high bits, and pads the last
             // byte with code 0. Any 0xFF byte is followed by a stuffed 0 so that it is not taken
             // as a marker.
             uint8_t byte = 0;
             for (size_t i = 0; i < codes.size() || i % 4 != 0; ++i) {
                 byte = uint8_t(byte << 2 | (i < codes.size() ? codes[i] : 0));
                 if (i % 4 != 3) continue;
                 out.push_back(byte);
                 if (byte == 0xFF) out.push_back(0);
             }
             // The end marker closes the file, and f is replaced whole.
             out.insert(out.end(), {0xFF, 0xA1});
             f = out;
         },
         "more coefficients than the image's"},
        {"filters of even length",
         [&](Bytes& f) {
             // The first two bytes of the transform table body are set to 8 and 6, the tap counts
             // the expected message names.
             f[body(f, kDtt)] = 8;
             f[body(f, kDtt) + 1] = 6;
         },
         "filters of 8 and 6 taps is not supported"},
    };
    // Each failure must come with its reason and fit on one line, so that tools can print it after
    // a file name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = base;
        c.edit(f);
        WsqImage image;
        std::string error;
        // 4096 is the size limit the width cases above are measured against.
        EXPECT_FALSE(DecodeWsq(f.data(), f.size(), 4096, &image, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A block of 4-bit codes, two to a byte, so that any byte of the data can be set:
// code 15 (the value 1) makes the byte 0xFF, which is then stuffed, and decodes as
// code 14 does. Each edit falls at every offset of the first bytes, in and out of
// the reader's eight-byte window, and must decode like the plain data or be refused.
TEST(Wsq, StuffingAndMarkersAnywhereInTheData) {
    // head is built from this file the same way as in the case above, keeping every segment except
    // the Huffman table and the block.
    const Bytes real = ReadBytes(kVectors / "fvc2004-db1b_104_4_r075.wsq");
    Bytes head = {0xFF, 0xA0};
    for (const Segment& s : Segments(real))
        if (s.marker != kDht && s.marker != kSob)
            head.insert(head.end(), real.begin() + long(s.at), real.begin() + long(s.at + s.size));
    // A table of length 35 with sixteen 4-bit codes. Codes 0 to 13 take a run of 100 and runs of 1
    // to 13; codes 14 and 15 both take symbol 181.
    head.insert(head.end(), {0xFF, 0xA6, 0, 35, 0, 0, 0, 0, 16});
    head.insert(head.end(), 12, 0);
    head.insert(head.end(), {100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 181, 181});
    head.insert(head.end(), {0xFF, 0xA3, 0, 3, 0});

    // dqt is the segment's start, so dqt + 8 + 6k below is the same field the bin cases above
    // write at body + 3 + 6k + 1. sof points at the frame body.
    const size_t dqt = Find(real, kDqt).at, sof = Find(real, kSof).at + 4;
    const revad::io::wsq::Layout layout =
        revad::io::wsq::BuildLayout(real[sof + 4] << 8 | real[sof + 5], real[sof + 2] << 8 | real[sof + 3]);
    // Only subbands whose field there is not zero count toward the coefficients the data must
    // fill.
    long left = 0;
    for (size_t k = 0; k < layout.subbands.size(); ++k)
        if ((real[dqt + 8 + 6 * k] | real[dqt + 9 + 6 * k]) != 0)
            left += long(layout.subbands[k].width) * layout.subbands[k].height;
    // Sixteen bytes of 0xEE are 32 codes of 14, which means 32 values of 1. They are taken off the
    // count first.
    constexpr int kValueBytes = 16;
    Bytes data(kValueBytes, 0xEE);
    left -= 2 * kValueBytes;
    // The rest: runs of 100 zeros (code 0) and of 1 to 13, then as many ones as
    // make the count of codes even.
    std::vector<int> codes;
    // Looks for the fewest trailing ones that make the code count even. For left = 205, no ones
    // gives two runs of 100 and a run of 5, which is three codes. One one gives two runs of 100, a
    // run of 4 and the one, which is four codes.
    for (long ones = 0; codes.empty() || codes.size() % 2 != 0; ++ones) {
        codes.clear();
        long zeros = left - ones;
        for (; zeros >= 100; zeros -= 100) codes.push_back(0);
        for (; zeros > 0; zeros -= std::min(zeros, 13L)) codes.push_back(int(std::min(zeros, 13L)));
        codes.insert(codes.end(), size_t(ones), 14);
    }
    // Two codes to a byte, the first in the high nibble. The even count means no nibble is left
    // over.
    for (size_t i = 0; i < codes.size(); i += 2) data.push_back(uint8_t(codes[i] << 4 | codes[i + 1]));

    // end is a C string, so "" appends nothing, and end bytes can never include a 0.
    const auto decode = [&](const Bytes& block, const char* end, WsqImage* image, std::string* error) {
        Bytes f = head;
        f.insert(f.end(), block.begin(), block.end());
        for (const char* c = end; *c != 0; ++c) f.push_back(uint8_t(*c));
        return DecodeWsq(f.data(), f.size(), 4096, image, error);
    };
    WsqImage plain;
    std::string error;
    // The unedited data must decode; its pixels are what every decodes case must reproduce.
    ASSERT_TRUE(decode(data, "\xFF\xA1", &plain, &error)) << error;

    struct Case {
        const char* what;
        std::function<void(Bytes&, size_t)> edit;
        const char* end;  // what follows the data
        // says is given the edit's offset, so a message can depend on where the edit fell.
        std::function<std::string(size_t)> says;  // empty: decodes as the plain data
    };
    const auto decodes = [](size_t) { return std::string(); };
    const auto truncated = [](size_t) { return std::string("truncated WSQ file"); };
    const Case cases[] = {
        {"a stuffed 0xFF", [](Bytes& d, size_t j) { d[j] = 0xFF, d.insert(d.begin() + long(j) + 1, 0); }, "\xFF\xA1",
         decodes},
        {"a restart marker",
         [](Bytes& d, size_t j) { d.insert(d.begin() + long(j), {0xFF, uint8_t(0xB0 + j % 8)}); }, "\xFF\xA1", decodes},
        {"the end marker", [](Bytes& d, size_t j) { d.insert(d.begin() + long(j), {0xFF, 0xA1}); }, "",
         [](size_t j) { return "WSQ data ends after " + std::to_string(2 * j) + " of"; }},
        {"the end of the file after a 0xFF", [](Bytes& d, size_t j) { d[j] = 0xFF, d.resize(j + 1); }, "", truncated},
        {"the end of the file", [](Bytes& d, size_t j) { d.resize(j); }, "", truncated},
    };
    // Five edits times sixteen offsets gives 80 decodes, each on its own copy of data.
    for (const Case& c : cases)
    for (size_t j = 0; j < kValueBytes; ++j) {
        SCOPED_TRACE(std::string(c.what) + " at byte " + std::to_string(j));
        Bytes block = data;
        c.edit(block, j);
        WsqImage image;
        // error is reused from case to case; only the failing cases read it.
        const bool ok = decode(block, c.end, &image, &error);
        const std::string says = c.says(j);
        if (says.empty()) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(image.pixels, plain.pixels);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

TEST(Wsq, ResolutionComesFromTheNistComment) {
    Bytes f = ReadBytes(kVectors / "fvc2004-db1b_104_4_r075.wsq");
    const Segment com = Find(f, kCom);
    WsqImage image;
    std::string error;
    const std::string text(f.begin() + long(com.at + 4), f.begin() + long(com.at + com.size));
    // Only the text between the segment's length bytes and its end is searched for the resolution
    // line.
    const size_t ppi = text.find("PPI 500\n");
    ASSERT_NE(ppi, std::string::npos);
    // The digit after "PPI " is four characters past the match, so the 5 becomes a 9 and the line
    // reads 900.
    f[com.at + 4 + ppi + 4] = '9';  // PPI 900
    ASSERT_TRUE(DecodeWsq(f.data(), f.size(), 4096, &image, &error)) << error;
    EXPECT_EQ(image.ppi, 900);
    // With the comment segment removed, no resolution is known and ppi comes back as 0.
    f.erase(f.begin() + long(com.at), f.begin() + long(com.at + com.size));
    ASSERT_TRUE(DecodeWsq(f.data(), f.size(), 4096, &image, &error)) << error;
    EXPECT_EQ(image.ppi, 0);
}

// A decode waits until its pixels fit beside those in flight; one larger than the
// whole budget runs alone.
TEST(Wsq, PixelBudgetAdmitsWhatFits) {
    // A budget of 100 pixels. The steps trace it: 60 and 40 fill it exactly and are both admitted,
    // while 41 on top of 60 is refused because 101 is more than 100.
    PixelBudget budget(100);
    // Pixels taken (or given back, below zero), whether a take was admitted, and the pixels in flight after.
    const struct {
        long pixels;
        bool admitted;
        size_t inFlight;
    } steps[] = {
        {500, true, 500},  // alone: admitted, however large
        {1, false, 500},  {-500, true, 0}, {60, true, 60}, {40, true, 100},
        {1, false, 100},  {-40, true, 60}, {41, false, 60},
    };
    for (const auto& step : steps) {
        // A negative step gives pixels back through Release instead of taking them.
        if (step.pixels < 0)
            budget.Release(size_t(-step.pixels));
        else
            EXPECT_EQ(budget.TryAcquire(size_t(step.pixels)), step.admitted) << step.pixels;
        EXPECT_EQ(budget.InFlight(), step.inFlight) << step.pixels;
    }
    // A waiting decode goes on when another gives its pixels back.
    std::atomic<bool> admitted{false};
    // With 60 in flight, the thread's Acquire(41) cannot fit. Giving back 60 leaves 0 in flight,
    // so it goes on and holds 41.
    std::thread waiting([&] {
        budget.Acquire(41);
        admitted = true;
    });
    EXPECT_FALSE(admitted);
    budget.Release(60);
    waiting.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(budget.InFlight(), 41u);
}

// DecodeWsq takes its pixels from the shared budget, waits while it is spent, and
// gives them back whether it succeeds or fails.
TEST(Wsq, DecodingTakesItsPixelsFromTheSharedBudget) {
    // Both a whole file and a cut one are decoded. Each must leave nothing in flight, and only the
    // whole one may succeed.
    const Bytes file = ReadBytes(kVectors / "fvc2004-db1b_104_4_r075.wsq");
    const Bytes cut(file.begin(), file.begin() + long(file.size() / 2));
    PixelBudget& budget = WsqPixelBudget();
    ASSERT_EQ(budget.InFlight(), 0u);
    for (const Bytes* f : {&file, &cut}) {
        WsqImage image;
        std::string error;
        EXPECT_EQ(DecodeWsq(f->data(), f->size(), 4096, &image, &error), f == &file) << error;
        EXPECT_EQ(budget.InFlight(), 0u);
    }
    // Taking the whole kWsqPixelsInFlight while nothing is in flight is admitted, and it leaves no
    // room for the decode started next.
    ASSERT_TRUE(budget.TryAcquire(kWsqPixelsInFlight));
    std::atomic<bool> decoded{false};
    std::thread decoding([&] {
        WsqImage image;
        std::string error;
        EXPECT_TRUE(DecodeWsq(file.data(), file.size(), 4096, &image, &error)) << error;
        decoded = true;
    });
    // After 100 ms the decode must still be waiting. Once the pixels are given back it must
    // finish, and it must leave nothing held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(decoded) << "decoded with the budget spent";
    budget.Release(kWsqPixelsInFlight);
    decoding.join();
    EXPECT_TRUE(decoded);
    EXPECT_EQ(budget.InFlight(), 0u);
}

// The PGM output must match the expected file byte for byte, header included.
TEST(Wsq, ConvertWritesThePixelsAsRead) {
    TempDir dir;
    const std::string name = "fvc2000-db2b_102_1_pad301x363_r225";
    const fs::path wsq = kVectors / (name + ".wsq");
    const fs::path pgm = dir.path / "out.pgm", png = dir.path / "out.png";
    ASSERT_EQ(Revad("convert " + wsq.string() + " " + pgm.string()).status, 0);
    EXPECT_EQ(ReadBytes(pgm), ReadBytes(kVectors / (name + ".decoded.pgm")));
    // And back: the PNG holds the same pixels at their own size.
    ASSERT_EQ(Revad("convert " + wsq.string() + " " + png.string()).status, 0);
    LoadedImage fromPng;
    std::string error;
    ASSERT_TRUE(LoadImageFile(png.string(), &fromPng, &error)) << error;
    EXPECT_EQ(fromPng.grey.pixels, Expected(name).pixels);

    // The first half of the file is written as cut.wsq, for the truncated case below.
    Bytes cut = ReadBytes(wsq);
    cut.resize(cut.size() / 2);
    std::ofstream(dir.path / "cut.wsq", std::ios::binary).write(reinterpret_cast<const char*>(cut.data()),
                                                               std::streamsize(cut.size()));
    const struct {
        std::string args;
        const char* says;
        // The status equals the number of error lines: a usage error (2) prints its line and a
        // hint, and any other refusal (1) prints one line, as the count at the end checks.
        int status;  // 2: a usage error, its line followed by a hint
    } refusals[] = {
        {wsq.string() + " " + (dir.path / "out.jpg").string(), "must end in .pgm, .png or .wsq", 2},
        {(dir.path / "cut.wsq").string() + " " + pgm.string(), "cut.wsq: truncated WSQ file", 1},
        {(dir.path / "none.wsq").string() + " " + pgm.string(), "none.wsq: no such file or folder", 1},
    };
    for (const auto& r : refusals) {
        const ToolRun run = Revad("convert " + r.args);
        EXPECT_EQ(run.status, r.status) << r.args;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), r.status) << run.err;
    }
}

// The same WSQ file goes into a folder under its usual extension and beside it as b.scan, so
// reading it must not depend on the name.
TEST(Wsq, ExtractFindsWsqInFoldersAndReadsItUnderAnyName) {
    TempDir dir;
    fs::create_directories(dir.path / "in");
    fs::copy_file(kVectors / "fvc2004-db1b_104_4_r075.wsq", dir.path / "in/a.wsq");
    fs::copy_file(kVectors / "fvc2004-db1b_104_4_r075.wsq", dir.path / "b.scan");
    ASSERT_EQ(Revad("extract " + (dir.path / "in").string() + " " + (dir.path / "b.scan").string() + " -o " +
                    (dir.path / "out").string())
                  .status,
              0);
    // With several inputs, an input folder's outputs keep its name.
    EXPECT_TRUE(fs::exists(dir.path / "out/in/a.bin"));
    // A file given directly has its output at the top of the output folder, while a folder's
    // outputs go under the folder's own name.
    EXPECT_TRUE(fs::exists(dir.path / "out/b.bin"));
}

}  // namespace
