// The WSQ encoder: round trips through the decoder on real prints and drawn
// images, the bytes it writes, and its refusals; through librevad and the tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/pgm.h"
#include "revad.h"
#include "support/golden.h"
#include "support/tool_run.h"
#include "wsq/wsq_encoder.h"
#include "io/wsq_decoder.h"

namespace fs = std::filesystem;
using revad::testing::Revad;
using revad::testing::ToolRun;
using revad::io::GreyImage;
using revad::io::WsqImage;
using Bytes = std::vector<uint8_t>;

namespace {

// Directory of test vectors under the source tree: decoded PGMs of prints, and it also serves as
// the fallback corpus of originals and reference .wsq files for the size and fidelity comparison.
const fs::path kVectors = fs::path(REVAD_SOURCE_DIR) / "tests/data/wsq";

// A failed read is only a nonfatal failure naming the path, so the caller carries on with whatever
// the image holds after ReadPgm returns.
GreyImage ReadGrey(const fs::path& p) {
    GreyImage g;
    std::string error;
    EXPECT_TRUE(revad::io::ReadPgm(p.string(), &g, &error)) << p << ": " << error;
    return g;
}

// Resolution defaults to 500 ppi. A refusal is a nonfatal failure with EncodeWsq's message, and
// the test continues with the buffer as the encoder left it.
Bytes Encode(const GreyImage& g, double bitrate, int ppi = 500) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(revad::wsq::EncodeWsq(g.pixels.data(), g.width, g.height, ppi, bitrate, &out, &error)) << error;
    return out;
}

WsqImage Decode(const Bytes& wsq) {
    WsqImage image;
    std::string error;
    EXPECT_TRUE(revad::io::DecodeWsq(wsq.data(), wsq.size(), 1 << 16, &image, &error)) << error;
    return image;
}

// Mean squared error over a's length in decibels against a peak of 255; b must be at least as long
// as a. Identical images give infinity rather than dividing by zero. Example: 100 pixels each off
// by one give sum 100 and 10·log10(65025) ≈ 48.1 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// Compressed bits over pixel count. Example: a 10000-byte file for a 400 x 400 image gives 80000 /
// 160000 = 0.5 bits per pixel.
double BitsPerPixel(const Bytes& wsq, const GreyImage& g) { return 8.0 * wsq.size() / (double(g.width) * g.height); }

// Fills row-major, with index y·width + x computed in size_t so large sides cannot overflow int.
GreyImage Drawn(int width, int height, const std::function<uint8_t(int, int)>& f) {
    GreyImage g;
    g.width = width, g.height = height, g.maxval = 255;
    g.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) g.pixels[size_t(y) * size_t(width) + size_t(x)] = f(x, y);
    return g;
}

// A print mirrored out to any size, so that larger images keep a print's texture.
GreyImage Tiled(const GreyImage& print, int width, int height) {
    // Each axis repeats with period twice the print's side, the second half read backwards. For a
    // 300-wide print, x = 350 reads column 249 and x = 600 starts over at column 0. Column 299 is
    // repeated at the seam (tx 299 and 300), so the tiles meet without a jump.
    return Drawn(width, height, [&](int x, int y) {
        const int tx = x % (2 * print.width), ty = y % (2 * print.height);
        const int sx = tx < print.width ? tx : 2 * print.width - 1 - tx;
        const int sy = ty < print.height ? ty : 2 * print.height - 1 - ty;
        return print.pixels[size_t(sy) * size_t(print.width) + size_t(sx)];
    });
}

// The suffix _r075 or _r225 names the rate each print was compressed at before being decoded.
const char* const kPrints[] = {"fvc2000-db2b_101_1_r075", "fvc2000-db2b_102_1_pad301x363_r225",
                               "fvc2002-db3b_103_3_r075", "fvc2004-db2b_105_5_r225"};

}  // namespace

// The reference coder's files beside their originals: at the same rate, about
// the same size and the same fidelity.
TEST(WsqEncoder, SizeAndFidelityOfTheReferenceCoder) {
    // All nine originals with the corpus beside the checkout; else the three kept with the vectors.
    fs::path shared = fs::path(revad::testing::SharedDir()) / "wsq";
    // The error_code form makes a missing or unreadable corpus fall back to the vectors instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_directory(shared, ec)) shared = kVectors;
    int compared = 0;
    for (const auto& e : fs::directory_iterator(shared)) {
        const std::string file = e.path().filename().string();
        const std::string suffix = ".original.pgm";
        // The `<=` also skips a file named only by the suffix, which would leave an empty name.
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string name = file.substr(0, file.size() - suffix.size());
        SCOPED_TRACE(name);
        // The rate is read from the name: "fvc2000-db2b_102_1_pad301x363_r225" gives 2.25; names
        // without "_r225" give 0.75.
        const double bitrate = name.find("_r225") != std::string::npos ? 2.25 : 0.75;
        const GreyImage original = ReadGrey(e.path());
        const GreyImage theirs = ReadGrey(shared / (name + ".decoded.pgm"));
        const Bytes ours = Encode(original, bitrate);
        const WsqImage back = Decode(ours);
        // Sizes must agree within 3% of ours. Example: ours at 5000 bytes accepts a reference file
        // of 4850 to 5150 bytes.
        EXPECT_NEAR(double(ours.size()), double(fs::file_size(shared / (name + ".wsq"))), 0.03 * double(ours.size()));
        // Our round trip may fall at most 0.05 dB below the reference decoder's output, both
        // measured against the original.
        EXPECT_GT(Psnr(back.pixels, original.pixels), Psnr(theirs.pixels, original.pixels) - 0.05);
        ++compared;
    }
    // Guards against an empty directory passing with nothing compared.
    EXPECT_GT(compared, 0);
}

// Every rate on real prints: larger and truer with more bits. These prints
// were compressed once already, so that they hold less than a higher rate
// could spend: only the lower rates come near their size.
TEST(WsqEncoder, RoundTripOnPrintsAtEveryRate) {
    struct Rate {
        double bitrate, minPsnr;
        bool nearSize;
    };
    // Rates must stay in rising order, since each one is checked against the one before it for
    // both fidelity and size.
    const Rate rates[] = {{0.2, 14, true}, {0.75, 20, true}, {2.25, 26, false}, {5, 34, false}};
    for (const char* name : kPrints) {
        SCOPED_TRACE(name);
        const GreyImage print = ReadGrey(kVectors / (std::string(name) + ".decoded.pgm"));
        // Starting at zero lets the first rate pass the rising checks unconditionally.
        double lastPsnr = 0, lastSize = 0;
        for (const Rate& r : rates) {
            SCOPED_TRACE(r.bitrate);
            const Bytes wsq = Encode(print, r.bitrate);
            const WsqImage back = Decode(wsq);
            ASSERT_EQ(back.width, print.width);
            ASSERT_EQ(back.height, print.height);
            EXPECT_EQ(back.ppi, 500);
            const double psnr = Psnr(back.pixels, print.pixels), size = BitsPerPixel(wsq, print);
            EXPECT_GT(psnr, r.minPsnr);
            EXPECT_GT(psnr, lastPsnr);
            EXPECT_GT(size, lastSize);
            if (r.nearSize) {
                // Example: at 0.75 the file must land between 0.525 and 1.05 bits per pixel.
                EXPECT_GT(size, 0.7 * r.bitrate);
                EXPECT_LT(size, 1.4 * r.bitrate);
            }
            lastPsnr = psnr, lastSize = size;
        }
    }
}

// Any size from the smallest, odd sides included, and any content: the decoder
// takes every file at every rate; a flat image comes back exactly.
TEST(WsqEncoder, DecoderTakesEveryOutput) {
    // Only used to tile the larger images at the end.
    const GreyImage print = ReadGrey(kVectors / "fvc2002-db3b_103_3_r075.decoded.pgm");
    // Fixed seed, and the noise lambda captures it by reference, so every run draws the same
    // sequence, continuing across sizes and rates.
    std::mt19937 random(7);
    const struct {
        const char* name;
        std::function<uint8_t(int, int)> pixel;
        bool flat;
    } contents[] = {
        {"black", [](int, int) { return uint8_t(0); }, true},
        {"grey", [](int, int) { return uint8_t(128); }, true},
        {"white", [](int, int) { return uint8_t(255); }, true},
        {"noise", [&](int, int) { return uint8_t(random()); }, false},
        {"ramp", [](int x, int y) { return uint8_t((x + 2 * y) & 0xFF); }, false},
        {"one dot", [](int x, int y) { return uint8_t(x == 3 && y == 5 ? 255 : 0); }, false},
        {"bars", [](int x, int) { return uint8_t(x % 2 ? 255 : 0); }, false},
    };
    // The minimum side of 128, odd sides, and sides just past a power of two.
    const int sizes[][2] = {{128, 128}, {129, 131}, {131, 128}, {255, 257}, {301, 363}, {513, 140}};
    for (const auto& c : contents)
        for (const auto& size : sizes)
            for (double bitrate : {0.05, 0.75, 8.0}) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                             " at " + std::to_string(bitrate));
                const GreyImage g = Drawn(size[0], size[1], c.pixel);
                // 1000 ppi checks that a resolution other than the default survives the round
                // trip.
                const WsqImage back = Decode(Encode(g, bitrate, 1000));
                ASSERT_EQ(back.width, g.width);
                ASSERT_EQ(back.height, g.height);
                EXPECT_EQ(back.ppi, 1000);
                // Only flat images must come back exactly, even at 0.05 bits per pixel; other
                // content is checked only for its dimensions and resolution.
                if (c.flat) {
                    EXPECT_EQ(back.pixels, g.pixels);
                }
            }
    // And prints larger than a scanner's crop.
    for (const auto& size : {std::array<int, 2>{500, 500}, std::array<int, 2>{800, 750}}) {
        const GreyImage g = Tiled(print, size[0], size[1]);
        const Bytes wsq = Encode(g, 0.75);
        EXPECT_GT(Psnr(Decode(wsq).pixels, g.pixels), 24);
        // Example: the rate must land between 0.55 and 0.95 bits per pixel.
        EXPECT_NEAR(BitsPerPixel(wsq, g), 0.75, 0.2);
    }
}

TEST(WsqEncoder, CommentNamesTheImage) {
    const GreyImage g = Drawn(200, 150, [](int x, int y) { return uint8_t(x ^ y); });
    const Bytes wsq = Encode(g, 1.5, 1000);
    const std::string text(wsq.begin(), wsq.end());
    const size_t at = text.find("NIST_COM");
    ASSERT_NE(at, std::string::npos);
    // The two bytes just before the marker text hold the segment length, big-endian, counting
    // themselves; hence the −2. Example: a length of 160 takes 158 bytes starting at "NIST_COM".
    const std::string comment = text.substr(at, size_t(wsq[at - 2] << 8 | wsq[at - 1]) - 2);
    EXPECT_EQ(comment,
              "NIST_COM 9\nPIX_WIDTH 200\nPIX_HEIGHT 150\nPIX_DEPTH 8\nPPI 1000\nLOSSY 1\nCOLORSPACE GRAY\n"
              "COMPRESSION WSQ\nWSQ_BITRATE 1.500000");
    // An unknown resolution is said so, and read back as none.
    const Bytes unknown = Encode(g, 0.75, 0);
    // A resolution of 0 is written as PPI -1, and the decoder maps that back to 0.
    EXPECT_NE(std::string(unknown.begin(), unknown.end()).find("\nPPI -1\n"), std::string::npos);
    EXPECT_EQ(Decode(unknown).ppi, 0);
}

TEST(WsqEncoder, RefusesWhatItCannotEncode) {
    const struct {
        int width, height, ppi;
        double bitrate;
        const char* reason;
    } cases[] = {
        {1, 1, 500, 0.75, "must be 128 to 65535 pixels on each side, not 1 x 1"},
        {127, 300, 500, 0.75, "not 127 x 300"},
        {300, 127, 500, 0.75, "not 300 x 127"},
        {65536, 128, 500, 0.75, "not 65536 x 128"},
        {0, 0, 500, 0.75, "not 0 x 0"},
        {-5, 200, 500, 0.75, "not -5 x 200"},
        {200, 200, 500, 0, "bit rate must be above 0 and at most 8"},
        {200, 200, 500, -1, "bit rate"},
        {200, 200, 500, 8.01, "bit rate"},
        {200, 200, 500, std::nan(""), "bit rate"},
        {200, 200, 500, std::numeric_limits<double>::infinity(), "bit rate"},
        {200, 200, -1, 0.75, "resolution must be 0 (unknown) to 100000 ppi, not -1"},
        {200, 200, 100001, 0.75, "not 100001"},
    };
    // 200 x 300 pixels cover every 200 x 200 case.
    const std::vector<uint8_t> pixels(200 * 300, 90);
    for (const auto& c : cases) {
        // Prefilled so the check below proves a refusal empties the output.
        Bytes out = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(revad::wsq::EncodeWsq(pixels.data(), c.width, c.height, c.ppi, c.bitrate, &out, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Every refusal message must be a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(out.empty());
    }
}

TEST(RevadImageEncodeWsq, SameBytesAsTheToolAndErrorCodes) {
    const GreyImage print = ReadGrey(kVectors / "fvc2004-db2b_105_5_r225.decoded.pgm");
    unsigned char* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(revad_image_encode_wsq(print.pixels.data(), print.width, print.height, 500, 2.25, &out, &size), 0);
    EXPECT_EQ(Bytes(out, out + size), Encode(print, 2.25));
    revad_wsq_free(out);
    // Freeing a null pointer must be accepted without harm.
    revad_wsq_free(nullptr);

    const unsigned char pixels[4] = {};
    const struct {
        const unsigned char* pixels;
        int width;
        double bitrate;
        bool outs;
        int code;
    } cases[] = {
        {nullptr, 200, 0.75, true, REVAD_E_NULL},
        {pixels, 200, 0.75, false, REVAD_E_NULL},
        {pixels, 1, 0.75, true, REVAD_E_ARGUMENT},
        {print.pixels.data(), print.width, 0, true, REVAD_E_ARGUMENT},
    };
    for (const auto& c : cases) {
        // Output and size start as junk, a non-null pointer and 99, so the checks prove each
        // failing call resets both.
        out = reinterpret_cast<unsigned char*>(&size);
        size = 99;
        // Null output pointers give REVAD_E_NULL even with usable pixels. A width of 1 or a rate
        // of 0 gives REVAD_E_ARGUMENT.
        EXPECT_EQ(revad_image_encode_wsq(c.pixels, c.width, print.height, 500, c.bitrate, c.outs ? &out : nullptr,
                                         c.outs ? &size : nullptr),
                  c.code);
        if (c.outs) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(size, 0u);
        }
    }
}

TEST(WsqEncoder, ConvertWritesWsqAtTheRateAsked) {
    // Named by process id so that concurrent test runs do not share a directory.
    const fs::path dir = fs::temp_directory_path() / ("revad-wsqenc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path input = kVectors / "fvc2002-db3b_103_3_r075.decoded.pgm";
    const GreyImage print = ReadGrey(input);
    for (const char* bitrate : {"", " --bitrate 1.5"}) {
        SCOPED_TRACE(bitrate);
        const fs::path wsq = dir / "a.WSQ";
        const ToolRun run = Revad("convert " + input.string() + " " + wsq.string() + bitrate);
        ASSERT_EQ(run.status, 0) << run.err;
        std::ifstream in(wsq, std::ios::binary);
        const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, Encode(print, *bitrate ? 1.5 : 0.75));
    }
    // A WSQ file in, its resolution kept; the same bytes with the plain forms.
    const fs::path again = dir / "b.wsq", plain = dir / "c.wsq";
    ASSERT_EQ(Revad("convert " + (dir / "a.WSQ").string() + " " + again.string()).status, 0);
    ASSERT_EQ(Revad("convert " + (dir / "a.WSQ").string() + " " + plain.string() + " --bitrate 0.75").status, 0);
    // REVAD_CPU is set to scalar only around this one run, which overwrites c.wsq, and is unset
    // before later runs. Equal files then show the tool's output does not depend on the vector
    // level.
    setenv("REVAD_CPU", "scalar", 1);
    const ToolRun scalar = Revad("convert " + (dir / "a.WSQ").string() + " " + plain.string());
    unsetenv("REVAD_CPU");
    ASSERT_EQ(scalar.status, 0) << scalar.err;
    EXPECT_EQ(revad::testing::Slurp(again), revad::testing::Slurp(plain));

    const fs::path small = dir / "small.pgm";
    // Exactly 100 x 300 bytes of pixels, so that only the width under 128 is refused.
    std::ofstream(small, std::ios::binary) << "P5\n100 300\n255\n" << std::string(30000, 'x');
    for (const auto& [args, reason] : std::vector<std::pair<std::string, std::string>>{
             {small.string() + " " + (dir / "d.wsq").string(), "not 100 x 300"},
             {input.string() + " " + (dir / "d.wsq").string() + " --bitrate 0", "bit rate"},
             {input.string() + " " + (dir / "d.jp2").string(), ".pgm, .png or .wsq"}}) {
        const ToolRun run = Revad("convert " + args);
        // An output the tool cannot write is a usage error: its line and a hint.
        const bool usage = args.ends_with(".jp2");
        EXPECT_EQ(run.status, usage ? 2 : 1);
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), usage ? 2 : 1) << run.err;
        // No refused run may leave an output file behind.
        EXPECT_FALSE(fs::exists(dir / "d.wsq"));
    }
    // Removes the temporary directory and every file the runs wrote.
    fs::remove_all(dir);
}
