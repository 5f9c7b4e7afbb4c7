// ANSI/NIST-ITL transactions: the image of every kind of record, the choice of
// the first fingerprint image, refusals of malformed files, and transactions
// through the revad program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report/canvas.h"
#include "io/image_file.h"
#include "io/nist_file.h"
#include "io/pgm.h"
#include "io/print_frame.h"
#include "support/nist_transaction.h"
#include "support/tool_run.h"
#include "io/wsq_decoder.h"

namespace fs = std::filesystem;
using namespace revad::testing;
using namespace revad::io;
using namespace revad::tooling;

namespace {

using Bytes = std::vector<uint8_t>;

// REVAD_SOURCE_DIR must be defined when the tests are compiled, so the vectors are found from the
// source tree wherever the test binary runs.
const fs::path kVectors = fs::path(REVAD_SOURCE_DIR) / "tests/data/wsq";
// This stem names both the .wsq input and its .decoded.pgm reference, which share the 301 x 363
// size used in the cases below.
const std::string kVector = "fvc2000-db2b_102_1_pad301x363_r225";  // 301 x 363

// Gives the pixels that decoding the .wsq vector must reproduce; if the PGM cannot be read the
// expectation fails and an empty image is returned, so later comparisons fail rather than crash.
GreyImage ExpectedWsq() {
    GreyImage g;
    std::string error;
    EXPECT_TRUE(ReadPgm((kVectors / (kVector + ".decoded.pgm")).string(), &g, &error)) << error;
    return g;
}

// Fills a w x h row-major image with (7x + 3y) mod 256, which changes along both axes; for
// example, pixel (39, 29) is (273 + 87) mod 256 = 104.
Bytes Gradient(int w, int h) {
    Bytes g(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g[size_t(y) * w + x] = uint8_t((x * 7 + y * 3) % 256);
    return g;
}

// Other records a transaction holds before its prints: descriptive text, a user-defined binary one.
const std::pair<int, Bytes> kType2 = {2, NistTagged(2, {{2, NistText("00")}, {18, NistText("DOE,JOHN")}})};
// Given as raw bytes rather than tagged fields; the reader has to step over this record to reach
// the Type-4 image after it.
const std::pair<int, Bytes> kType7 = {7, Bytes{0, 0, 0, 9, 1, 0x1C, 0x1D, 0x1E, 0x1F}};

}  // namespace

// Each case wraps one image record in a transaction, then checks the decoded width, the pixels and
// the resolution ChooseDpi settles on for both axes.
TEST(Nist, EveryKindOfImageRecordIsRead) {
    const Bytes wsq = ReadBytes(kVectors / (kVector + ".wsq"));
    const GreyImage expected = ExpectedWsq();
    const Bytes grey = Gradient(40, 30);
    const Bytes png = EncodeGreyPng(grey.data(), 40, 30);
    struct Case {
        const char* what;
        Bytes file;
        // A reference, so cases point at expected.pixels and grey, which outlive the array.
        const Bytes& pixels;
        int width, dpi;
    };
    // The expected resolutions follow from the records: 200 pixels per cm is 200 x 2.54 = 508 ppi,
    // and a Type-1 native resolution of 39.37 pixels per mm is 39.37 x 25.4 = 999.998, so 1000
    // ppi.
    const Case cases[] = {
        {"Type-14 WSQ", NistTransaction({kType2, {14, NistType14("WSQ20", 301, 363, 500, wsq)}}), expected.pixels,
         301, 500},
        {"Type-14 uncompressed, 1000 ppi", NistTransaction({{14, NistType14("NONE", 40, 30, 1000, grey)}}), grey,
         40, 1000},
        {"Type-14 PNG, 200 pixels per cm", NistTransaction({{14, NistType14("png", 40, 30, 200, png, 1, 2)}}), grey,
         40, 508},
        {"Type-4 uncompressed, minimum resolution", NistTransaction({kType2, kType7, {4, NistType4(0, 40, 30, grey)}}),
         grey, 40, 500},
        {"Type-4 at the native resolution of Type-1",
         NistTransaction({{4, NistType4(0, 40, 30, grey, 1, 1)}}, "39.37"), grey, 40, 1000},
        {"Type-4 WSQ", NistTransaction({{4, NistType4(1, 301, 363, wsq)}}), expected.pixels, 301, 500},
        // The first fingerprint image of the transaction, whatever follows it.
        {"Type-4 before a Type-14",
         NistTransaction({{4, NistType4(0, 40, 30, grey)}, {14, NistType14("WSQ20", 301, 363, 500, wsq)}}), grey, 40,
         500},
    };
    // The name "x" has no extension, so the Nist format has to be recognised from the bytes alone.
    for (const Case& c : cases) {
        LoadedImage image;
        std::string error;
        ASSERT_TRUE(DecodeImage("x", c.file.data(), c.file.size(), &image, &error)) << c.what << ": " << error;
        EXPECT_EQ(image.format, ImageFormat::Nist) << c.what;
        EXPECT_EQ(image.grey.width, c.width) << c.what;
        EXPECT_EQ(image.grey.pixels, c.pixels) << c.what;
        int dpiX = 0, dpiY = 0;
        const char* source = "";
        ChooseDpi(image, 0, &dpiX, &dpiY, &source);
        EXPECT_EQ(dpiX, c.dpi) << c.what;
        EXPECT_EQ(dpiY, c.dpi) << c.what;
    }
}

// Each file is damaged or built in one specific way, and the refusal must name that fault on a
// single line.
TEST(Nist, MalformedTransactionsAreRefusedWithAReason) {
    const Bytes grey = Gradient(40, 30);
    const Bytes good = NistTransaction({kType2, {14, NistType14("NONE", 40, 30, 500, grey)}});
    Bytes shorter = good, trailing = good, shortType4 = NistTransaction({{4, NistType4(0, 40, 30, grey)}});
    // Type-14's length one less than it holds: its last byte is then a pixel, not the separator.
    const std::string type14 = "14.001:";
    auto digits = std::search(shorter.begin(), shorter.end(), type14.begin(), type14.end()) + long(type14.size());
    const auto end = std::find(digits, shorter.end(), '\x1d');
    std::string length = std::to_string(std::stoi(std::string(digits, end)) - 1);
    length.insert(0, size_t(end - digits) - length.size(), '0');
    std::copy(length.begin(), length.end(), digits);
    // One extra byte after a well-formed transaction, which the reader reports as "1 bytes follow
    // the last record".
    trailing.push_back('\n');
    Bytes type4Long = shortType4;
    // Type-4 is the last record and has an 18-byte binary header before its pixels, so this is
    // where it starts; bytes 2 and 3 are the low half of its 4-byte big-endian length.
    const size_t type4At = shortType4.size() - grey.size() - 18;
    // Raising the third length byte adds 256 to the declared length, which then reaches past the
    // end of the file.
    type4Long[type4At + 2] += 1;
    // The declared length becomes 10 when the upper two bytes are zero, as they are for a record
    // this small, and 10 is shorter than the 18-byte header.
    shortType4[type4At + 2] = 0, shortType4[type4At + 3] = 10;
    Bytes badCount = good;
    // Type-1 field 1.003 begins "1", US, then the count of other records; good has a Type-2 and a
    // Type-14, so its count is 2, and setting it to 3 gives "counts 3 records but names 2".
    const std::string list = "1\x1f" "2";
    std::search(badCount.begin(), badCount.end(), list.begin(), list.end())[2] = '3';
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    };
    // Each reason is only a substring of the error message; for example, "too few pixels" declares
    // 41 x 30 = 1230 bytes but holds only 40 x 30 = 1200.
    const Case cases[] = {
        {"cut inside the image", Bytes(good.begin(), good.end() - 100), "truncated file"},
        {"Type-14 length one too few", shorter, "does not end where its length"},
        {"bytes after the last record", trailing, "1 bytes follow the last record"},
        {"Type-4 length past the end", type4Long, "truncated file"},
        {"Type-4 length inside its header", shortType4, "less than its header"},
        {"record count disagrees", badCount, "counts 3 records but names 2"},
        {"no image", NistTransaction({kType2}), "without a fingerprint image"},
        {"a record type that does not exist", NistTransaction({{100, NistTagged(100, {})}}), "no such record type"},
        {"JPEG 2000", NistTransaction({{14, NistType14("JP2", 40, 30, 500, grey)}}), "JP2 images are not read"},
        {"Type-4 lossless JPEG", NistTransaction({{4, NistType4(3, 40, 30, grey)}}), "lossless JPEG images are not"},
        {"WSQ that is not", NistTransaction({{14, NistType14("WSQ20", 40, 30, 500, grey)}}), "not WSQ data"},
        {"too few pixels", NistTransaction({{14, NistType14("NONE", 41, 30, 500, grey)}}), "1200 bytes of pixels"},
        {"absurd size", NistTransaction({{4, NistType4(0, 65535, 65535, grey)}}), "65535 x 65535 pixels"},
        {"no compression field",
         NistTransaction({{14, NistTagged(14, {{6, NistText("40")}, {7, NistText("30")}, {999, grey}})}}),
         "lacks its compression"},
        {"no image size", NistTransaction({{14, NistTagged(14, {{11, NistText("NONE")}, {999, grey}})}}),
         "lacks a valid image size"},
        {"16 bits per pixel",
         NistTransaction({{14, NistTagged(14, {{6, NistText("20")}, {7, NistText("30")}, {11, NistText("NONE")},
                                               {12, NistText("16")}, {999, grey}})}}),
         "16 bits per pixel"},
    };
    // Every case must be refused with its reason, and the error must stay on one line.
    for (const Case& c : cases) {
        LoadedImage image;
        std::string error;
        EXPECT_FALSE(DecodeImage("x.an2", c.file.data(), c.file.size(), &image, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
    }
    // Cut anywhere, the transaction is refused.
    for (size_t n = 1; n < good.size(); ++n) {
        LoadedImage image;
        std::string error;
        EXPECT_FALSE(DecodeImage("x.an2", good.data(), n, &image, &error)) << n;
    }
}

// Runs the revad program on transaction files and compares what it writes with the WSQ reference.
TEST(Nist, ExtractAndConvertReadTransactions) {
    const TempDir temp;
    const fs::path& dir = temp.path;
    const Bytes wsq = ReadBytes(kVectors / (kVector + ".wsq"));
    const Bytes file = NistTransaction({kType2, {14, NistType14("WSQ20", 301, 363, 500, wsq)}});
    // The extensions .an2, .eft and .nist are each read as transactions, and cut.nist loses its
    // last 10 bytes.
    WriteFile(dir / "in/a.an2", file);
    WriteFile(dir / "in/b.eft", NistTransaction({{4, NistType4(1, 301, 363, wsq)}}));
    WriteFile(dir / "bare.wsq", wsq);
    WriteFile(dir / "cut.nist", Bytes(file.begin(), file.begin() + long(file.size()) - 10));

    // convert must produce a PGM byte for byte the same as the reference decoding.
    ASSERT_EQ(Revad("convert " + (dir / "in/a.an2").string() + " " + (dir / "a.pgm").string()).status, 0);
    EXPECT_EQ(ReadBytes(dir / "a.pgm"), ReadBytes(kVectors / (kVector + ".decoded.pgm")));
    const ToolRun cut = Revad("convert " + (dir / "cut.nist").string() + " " + (dir / "cut.pgm").string());
    EXPECT_EQ(cut.status, 1);
    // Record 3 is the Type-14, after the Type-1 and the Type-2, and its declared length now runs
    // past the cut end.
    EXPECT_NE(cut.err.find("cut.nist: record 3 (Type-14) declares"), std::string::npos) << cut.err;
    // The whole diagnostic is exactly one line.
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;

    // Found in folders by extension, and the same template as the bare WSQ file.
    ASSERT_EQ(Revad("extract " + (dir / "in").string() + " " + (dir / "bare.wsq").string() + " -o " +
                    (dir / "out").string())
                  .status,
              0);
    // Output paths follow the input tree, so in/a.an2 becomes out/in/a.bin; all three inputs hold
    // the same WSQ data, so all three 256-byte templates must match.
    const Bytes bare = ReadBytes(dir / "out/bare.bin");
    EXPECT_EQ(bare.size(), 256u);
    EXPECT_EQ(ReadBytes(dir / "out/in/a.bin"), bare);
    EXPECT_EQ(ReadBytes(dir / "out/in/b.bin"), bare);
}
