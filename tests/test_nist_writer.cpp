// Writing ANSI/NIST-ITL transactions: real prints written and read back to the
// same pixels and minutiae, the header records, refusals, the Type-9 reader's
// refusals, and `revad transaction`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "report/canvas.h"
#include "io/image_file.h"
#include "match/matcher.h"
#include "io/nist_file.h"
#include "batch/nist_writer.h"
#include "io/pgm.h"
#include "support/golden.h"
#include "support/nist_transaction.h"
#include "support/tool_run.h"
#include "template_formats.h"
#include "io/wsq_decoder.h"

namespace fs = std::filesystem;
using namespace revad::testing;
using namespace revad::io;
using namespace revad::tooling;

namespace {

using Bytes = std::vector<uint8_t>;

// One corpus print with its pixels and the ANSI minutiae record extracted from them.
struct Print {
    GreyImage image;
    Bytes ansi;  // empty: the extraction failed
};

// Two impressions of one finger and one of another, kept in tests/data.
const std::vector<Print>& Prints() {
    // Built once on first use; if any PGM is missing the list is empty, and callers check for a
    // size of 3.
    static const std::vector<Print> prints = [] {
        std::vector<Print> out;
        for (const char* name : {"101_1", "101_2", "102_1"}) {
            Print p;
            std::string error;
            if (!ReadPgm(CorpusDir() + "/fvc2002-db2b/" + name + ".pgm", &p.image, &error)) return std::vector<Print>();
            // The pipeline works on a copy, so p.image keeps the pixels the read-back tests
            // compare against; charFile is 256 bytes, the template size checked elsewhere.
            Bytes work = p.image.pixels, charFile(256);
            auto state = std::make_unique<revad::PipelineState>();
            // Only a result of 1 fills p.ansi; any other result leaves it empty, but the print is
            // still kept.
            if (revad::GenCharPipeline(work.data(), charFile.data(), *state) == 1) {
                revad::formats::CharTemplate t;
                revad::formats::ReadCharTemplate(charFile.data(), charFile.size(), &t, &error);
                p.ansi = revad::formats::AnsiRecord(t);
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return prints;
}

// TransactionPrint keeps a pointer into each Print's pixels, so the prints must outlive the
// result; Prints() is static, so they do, and every print is given finger position 2.
std::vector<TransactionPrint> AsTransaction(const std::vector<Print>& prints) {
    std::vector<TransactionPrint> out;
    for (const Print& p : prints) {
        TransactionPrint t;
        t.pixels = p.image.pixels.data();
        t.width = p.image.width;
        t.height = p.image.height;
        t.fingerPosition = 2;
        t.minutiae = p.ansi;
        out.push_back(t);
    }
    return out;
}

// Fixes the date so that written transactions and their expected fields do not depend on the day.
TransactionHeader Header(bool png) {
    TransactionHeader h;
    h.date = "20260115";
    h.png = png;
    return h;
}

// On a parse failure the expectation fails and a default Template is returned, so the checks that
// follow fail instead of crashing.
revad::match::Template Parsed(const Bytes& record) {
    revad::match::Template t;
    std::string error;
    EXPECT_TRUE(revad::match::ParseTemplate(record.data(), record.size(), &t, &error)) << error;
    return t;
}

// Turns the bytes into a string so fields can be found with std::string::find.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// Writes all three prints as one transaction, once with PNG and once with WSQ, then reads back the
// first image and every minutiae record.
TEST(NistWriter, PrintsReadBackToTheirPixelsAndMinutiae) {
    ASSERT_EQ(Prints().size(), 3u) << "fvc2002-db2b/101_1, 101_2 and 102_1 not found under " << CorpusDir();
    for (const Print& p : Prints()) ASSERT_FALSE(p.ansi.empty());
    for (bool png : {false, true}) {
        SCOPED_TRACE(png ? "PNG" : "WSQ");
        Bytes file;
        std::string error;
        ASSERT_TRUE(WriteTransaction(AsTransaction(Prints()), Header(png), &file, &error)) << error;

        // The first image: PNG gives the pixels back exactly, WSQ those of the image it holds.
        NistImageRecord record;
        ASSERT_TRUE(FindNistImage(file.data(), file.size(), &record, &error)) << error;
        EXPECT_EQ(record.recordType, 14);
        // Records are numbered 1 for Type-1, 2 for Type-2, 3 to 5 for the Type-9 records and 6 for
        // the first Type-14.
        EXPECT_EQ(record.recordNumber, 6);  // after the Type-1, Type-2 and three Type-9 records
        EXPECT_EQ(record.fingerPosition, 2);
        EXPECT_EQ(record.compression, png ? NistCompression::Png : NistCompression::Wsq);
        LoadedImage image;
        ASSERT_TRUE(DecodeNist(file.data(), file.size(), 4096, &image, &error)) << error;
        EXPECT_EQ(image.grey.width, 256);
        EXPECT_EQ(image.grey.height, 288);
        EXPECT_EQ(image.headerDpiX, 500);
        // PNG is lossless, so the source pixels come back; WSQ is lossy, so the record is compared
        // with a direct decoding of its own data.
        if (png) {
            EXPECT_EQ(image.grey.pixels, Prints()[0].image.pixels);
        } else {
            WsqImage wsq;
            ASSERT_TRUE(DecodeWsq(record.data, record.size, 4096, &wsq, &error)) << error;
            EXPECT_EQ(image.grey.pixels, wsq.pixels);
            EXPECT_EQ(wsq.ppi, 500);
        }

        // Every print's minutiae, as the record they were written from (less its extended data).
        std::vector<NistMinutiae> minutiae;
        ASSERT_TRUE(ReadNistMinutiae(file.data(), file.size(), &minutiae, &error)) << error;
        ASSERT_EQ(minutiae.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Each print's IDC counts up from 1, and its Type-9 record number is the IDC plus 2.
            EXPECT_EQ(minutiae[i].idc, int(i) + 1);
            EXPECT_EQ(minutiae[i].recordNumber, int(i) + 3);
            EXPECT_EQ(minutiae[i].fingerPosition, 2);
            const revad::match::Template got = Parsed(minutiae[i].record), want = Parsed(Prints()[i].ansi);
            EXPECT_EQ(got.format, revad::match::TemplateFormat::Ansi);
            EXPECT_EQ(got.width, 256);
            EXPECT_EQ(got.height, 288);
            // An ANSI resolution of 197 pixels per cm is 500 ppi / 2.54 = 196.85, rounded.
            EXPECT_EQ(got.resolutionX, 197);
            ASSERT_EQ(got.minutiae.size(), want.minutiae.size());
            for (size_t k = 0; k < got.minutiae.size(); ++k) {
                const auto &g = got.minutiae[k], &w = want.minutiae[k];
                // Only these fields are written to Type-9, so only these are compared.
                EXPECT_TRUE(g.x == w.x && g.y == w.y && g.direction == w.direction && g.kind == w.kind &&
                            g.quality == w.quality)
                    << "print " << i << " minutia " << k;
            }
            ASSERT_EQ(got.cores.size(), want.cores.size());
            for (size_t k = 0; k < got.cores.size(); ++k)
                EXPECT_TRUE(got.cores[k].x == want.cores[k].x && got.cores[k].y == want.cores[k].y);
        }
    }
}

// Two flat grey prints; only the first gets minutiae, so the transaction holds one Type-9 record
// and two Type-14 records.
TEST(NistWriter, HeaderRecordsListEveryRecord) {
    const Bytes grey(256 * 288, 200);
    std::vector<TransactionPrint> prints(2);
    for (TransactionPrint& p : prints) p.pixels = grey.data(), p.width = 256, p.height = 288;
    // A print without a template has its image and no Type-9 record.
    revad::formats::CharTemplate drawn;
    drawn.imageScore = 60;
    drawn.minutiae = {{100, 120, 90, 7, 0}, {140, 160, 200, 9, 1}};
    prints[0].minutiae = revad::formats::AnsiRecord(drawn);
    TransactionHeader h = Header(true);
    h.origin = "AGENCY01";
    h.control = "TCN-7";
    Bytes file;
    std::string error;
    ASSERT_TRUE(WriteTransaction(prints, h, &file, &error)) << error;
    const std::string text = Text(file);
    const std::string us = "\x1f", rs = "\x1e", gs = "\x1d";
    // 1.003 lists 4 records after Type-1: a Type-2 with IDC 00, a Type-9 with IDC 01 and Type-14
    // records with IDC 01 and 02; 9.136 counts the two minutiae drawn above.
    const std::vector<std::string> fields = {
        gs + "1.002:0500" + gs,
        gs + "1.003:1" + us + "4" + rs + "2" + us + "00" + rs + "9" + us + "01" + rs + "14" + us + "01" + rs + "14" +
            us + "02" + gs,
        gs + "1.004:MAP" + gs, gs + "1.005:20260115" + gs, gs + "1.007:NONE" + gs, gs + "1.008:AGENCY01" + gs,
        gs + "1.009:TCN-7" + gs, gs + "1.011:00.00" + gs, gs + "1.012:00.00\x1c", "2.002:00\x1c",
        gs + "9.004:U" + gs, gs + "9.126:27" + us + "513" + gs, gs + "9.136:2" + gs,
        // Directions 90 and 200 clockwise: 270 and 160 counter-clockwise, in steps of 2 degrees.
        gs + "9.137:1" + us + "100" + us + "120" + us + "135" + us + "1" + us + "47" + rs + "2" + us + "140" + us +
            "160" + us + "80" + us + "2" + us + "60\x1c",
        gs + "14.004:AGENCY01" + gs, gs + "14.005:20260115" + gs, gs + "14.011:PNG" + gs, gs + "14.002:02" + gs,
    };
    for (const std::string& field : fields)
        EXPECT_NE(text.find(field), std::string::npos) << field;
    // The print without a template must have no Type-9 record with IDC 02.
    EXPECT_EQ(text.find("9.002:02"), std::string::npos);
    std::vector<NistMinutiae> minutiae;
    ASSERT_TRUE(ReadNistMinutiae(file.data(), file.size(), &minutiae, &error)) << error;
    ASSERT_EQ(minutiae.size(), 1u);
    EXPECT_EQ(Parsed(minutiae[0].record).minutiae.size(), 2u);
}

// Each case must fail without writing anything, and with a one-line reason.
TEST(NistWriter, RefusesWhatARecordCannotHold) {
    const Bytes grey(256 * 288, 128);
    auto one = [&](int width) {
        TransactionPrint p;
        p.pixels = grey.data(), p.width = width, p.height = 288;
        return std::vector<TransactionPrint>{p};
    };
    std::vector<TransactionPrint> badFinger = one(256), badMinutiae = one(256), none;
    badFinger[0].fingerPosition = 11;
    // A minutiae record the writer must refuse as broken.
    badMinutiae[0].minutiae = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 3};
    TransactionHeader badDate = Header(false), badOrigin = Header(false), longType = Header(false);
    badDate.date = "2026-1-1";
    badOrigin.origin = "A\x1d" "B";
    // One character too long, going by the case name.
    longType.type = std::string(17, 'T');
    const struct {
        const char* what;
        std::vector<TransactionPrint> prints;
        TransactionHeader header;
    } cases[] = {
        {"no prints", none, Header(false)},
        {"100 prints", std::vector<TransactionPrint>(100, one(256)[0]), Header(false)},
        {"a date not YYYYMMDD", one(256), badDate},
        {"a separator in the origin", one(256), badOrigin},
        {"a type of 17 characters", one(256), longType},
        {"finger 11", badFinger, Header(false)},
        {"a broken minutiae record", badMinutiae, Header(false)},
        {"an image too narrow for WSQ", one(100), Header(false)},
    };
    for (const auto& c : cases) {
        // Starts non-empty, so the test shows that a refusal clears the output.
        Bytes file = {1};
        std::string error;
        EXPECT_FALSE(WriteTransaction(c.prints, c.header, &file, &error)) << c.what;
        EXPECT_TRUE(file.empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

// Builds single Type-9 transactions from field 137 (the minutiae), 139 (the cores) and 136 (their
// count), and checks what the reader accepts and refuses.
TEST(NistWriter, MalformedMinutiaeFieldsAreRefused) {
    const std::string us = "\x1f", rs = "\x1e";
    const std::string good = "1" + us + "100" + us + "120" + us + "45" + us + "1" + us + "60";
    // Fields 128 and 129 give the width and height and 131 and 132 the resolution; an empty fmd or
    // cores string leaves that field out altogether.
    auto type9 = [&](int nom, const std::string& fmd, const std::string& cores = "", const std::string& vll = "288") {
        std::vector<std::pair<int, NistBytes>> fields = {{2, NistText("01")},   {3, NistText("0")},
                                                         {4, NistText("U")},    {128, NistText("256")},
                                                         {129, NistText(vll)},  {130, NistText("2")},
                                                         {131, NistText("197")}, {132, NistText("197")},
                                                         {136, NistText(std::to_string(nom))}};
        if (!fmd.empty()) fields.push_back({137, NistText(fmd)});
        if (!cores.empty()) fields.push_back({139, NistText(cores)});
        return NistTransaction({{9, NistTagged(9, fields)}});
    };
    // Read: the good record, and a Type-9 record of another feature set, passed over.
    std::vector<NistMinutiae> out;
    std::string error;
    // One minutia: index 1 at (100, 120), angle step 45, type 1, quality 60; one core at (128,
    // 140).
    const NistBytes ok = type9(1, good, "128" + us + "140" + us + "90");
    ASSERT_TRUE(ReadNistMinutiae(ok.data(), ok.size(), &out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    const revad::match::Template t = Parsed(out[0].record);
    ASSERT_EQ(t.minutiae.size(), 1u);
    EXPECT_EQ(t.minutiae[0].direction, 270);  // 45 steps of 2 degrees counter-clockwise
    ASSERT_EQ(t.cores.size(), 1u);
    EXPECT_EQ(t.cores[0].x, 128);
    // A Type-9 record without the 128 and later fields is skipped, and out is left empty even
    // though it held a record from the call before.
    const NistBytes other = NistTransaction({{9, NistTagged(9, {{2, NistText("01")}, {4, NistText("U")},
                                                                {13, NistText("vendor data")}})}});
    ASSERT_TRUE(ReadNistMinutiae(other.data(), other.size(), &out, &error)) << error;
    EXPECT_TRUE(out.empty());

    // Limits tested: 180 angle steps would be 360 degrees, 16384 is 2^14, and counts are checked
    // against the list in both directions.
    const struct {
        const char* what;
        NistBytes file;
    } cases[] = {
        {"count above the list", type9(2, good)},
        {"a list without its count", type9(0, good)},
        {"angle 180", type9(1, "1" + us + "100" + us + "120" + us + "180" + us + "1" + us + "60")},
        {"type 3", type9(1, "1" + us + "100" + us + "120" + us + "45" + us + "3" + us + "60")},
        {"quality 101", type9(1, "1" + us + "100" + us + "120" + us + "45" + us + "1" + us + "101")},
        {"five items", type9(1, "1" + us + "100" + us + "120" + us + "45" + us + "1")},
        {"x beyond 14 bits", type9(1, "1" + us + "16384" + us + "120" + us + "45" + us + "1" + us + "60")},
        {"an empty minutia", type9(2, good + rs)},
        {"no height", type9(1, good, "", "")},
        {"a core without y", type9(1, good, "128")},
        {"256 minutiae", type9(256, good)},
    };
    for (const auto& c : cases) {
        // Pre-filled so each case also shows the reader emptying out on failure.
        out.assign(1, NistMinutiae());
        error.clear();
        EXPECT_FALSE(ReadNistMinutiae(c.file.data(), c.file.size(), &out, &error)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

// Runs the transaction command on two corpus prints and reads the result back with both the
// library and extract.
TEST(NistWriter, TransactionCommandWritesWhatExtractReads) {
    ASSERT_EQ(Prints().size(), 3u);
    const TempDir temp;
    const fs::path& dir = temp.path;
    const std::string a = CorpusDir() + "/fvc2002-db2b/101_1.pgm", b = CorpusDir() + "/fvc2002-db2b/102_1.pgm";
    const std::string t = (dir / "t.an2").string();
    // Paths are quoted for the shell; --finger 3 should set the finger position of both prints,
    // and the second one is checked.
    ToolRun r = Revad("transaction '" + a + "' '" + b + "' -o '" + t + "' --png --date 20260115 --finger 3");
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes file = ReadBytes(t);
    std::vector<NistMinutiae> minutiae;
    std::string error;
    ASSERT_TRUE(ReadNistMinutiae(file.data(), file.size(), &minutiae, &error)) << error;
    ASSERT_EQ(minutiae.size(), 2u);
    EXPECT_EQ(minutiae[1].fingerPosition, 3);
    EXPECT_EQ(Parsed(minutiae[0].record).minutiae.size(), Parsed(Prints()[0].ansi).minutiae.size());
    // The tool reads the transaction's first image: the same pixels, the same character file.
    const ToolRun fromTransaction = Revad("extract '" + t + "' -o -"), fromPrint = Revad("extract '" + a + "' -o -");
    ASSERT_EQ(fromTransaction.status, 0) << fromTransaction.err;
    EXPECT_EQ(fromTransaction.out.size(), 256u);
    EXPECT_EQ(fromTransaction.out, fromPrint.out);
    // Refused whole: nothing is written.
    r = Revad("transaction '" + a + "' '" + (dir / "missing.pgm").string() + "' -o '" + (dir / "u.an2").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.pgm"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "u.an2"));
}
