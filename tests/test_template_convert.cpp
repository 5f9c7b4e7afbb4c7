// Templates converted into each other: what each direction keeps, what the
// matcher makes of the result, and the refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "match/matcher.h"
#include "formats/template_convert.h"
#include "revad.h"
#include "revad_adi.h"
#include "support/golden.h"
#include "support/tool_run.h"
#include "template_formats.h"

namespace revad::match {
namespace {

namespace fs = std::filesystem;
using formats::ConvertTarget;
using formats::ConvertTemplateBytes;
using Bytes = std::vector<uint8_t>;

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Converts and records a failed expectation with the converter's message without stopping the
// test; the refusal test below shows that out is left empty on failure.
Bytes Convert(const Bytes& in, ConvertTarget target) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(ConvertTemplateBytes(in.data(), in.size(), target, &out, &error)) << error;
    return out;
}

// Parses any of the template formats into the matcher's Template; a parse failure is reported, and
// the test goes on with t as the parser left it.
Template Parse(const Bytes& in) {
    Template t;
    std::string error;
    EXPECT_TRUE(ParseTemplate(in.data(), in.size(), &t, &error)) << error;
    return t;
}

// Prepared converts to bool to say whether preparation succeeded; on failure the error text is
// shown, and the value is returned either way.
Prepared PrepareOk(const Bytes& in) {
    std::string error;
    Prepared p = PrepareBytes(in.data(), in.size(), &error);
    EXPECT_TRUE(p) << error;
    return p;
}

// Character files of real prints: about 30 of the corpus, extracted once.
const std::vector<Bytes>& CharFiles() {
    // The lambda runs only on the first call, and later calls share its result, so every test
    // using real prints pays for extraction once.
    static const std::vector<Bytes> files = [] {
        std::vector<Bytes> out;
        const std::vector<std::string> prints = revad::testing::CorpusPrints();
        // The stride spreads about 30 picks over the whole corpus, and it is never below 1. With
        // 1000 prints the stride is 33, which reads indices 0, 33, … 990, so 31 prints.
        const size_t stride = std::max<size_t>(1, prints.size() / 30);
        for (size_t i = 0; i < prints.size(); i += stride) {
            io::GreyImage image;
            std::string error;
            // QF_GenChar is handed raw pixels with no size, so only 256 x 288 images are passed to
            // it; others are skipped, not failed.
            if (!io::ReadPgm(prints[i], &image, &error) || image.width != 256 || image.height != 288) continue;
            Bytes file(256, 0);
            uint8_t mask[32 * 36];
            int x1, y1, x2, y2;
            // A return of 1 means a template was made. Failed extractions are dropped, so the list
            // can be shorter than the prints read.
            if (QF_GenChar(image.pixels.data(), file.data(), mask, &x1, &y1, &x2, &y2) == 1) out.push_back(file);
        }
        return out;
    }();
    return files;
}

// A macro, not a function, so that ASSERT_GE returns from the calling test itself. Below 20 usable
// prints, every test using it fails and names the corpus folder.
#define REQUIRE_CHAR_FILES() \
    ASSERT_GE(CharFiles().size(), 20u) << "too few prints extracted under " << revad::testing::CorpusDir()

// Compares minutiae pairwise in stored order, so a reordering fails here as well. kinds is false
// where .xyt is involved, because it carries no kinds; what labels every failure through
// SCOPED_TRACE.
void ExpectSameMinutiae(const Template& a, const Template& b, bool kinds, const std::string& what) {
    ASSERT_EQ(a.minutiae.size(), b.minutiae.size()) << what;
    for (size_t k = 0; k < a.minutiae.size(); ++k) {
        SCOPED_TRACE(what + ", minutia " + std::to_string(k));
        EXPECT_EQ(a.minutiae[k].x, b.minutiae[k].x);
        EXPECT_EQ(a.minutiae[k].y, b.minutiae[k].y);
        EXPECT_EQ(a.minutiae[k].direction, b.minutiae[k].direction);
        EXPECT_EQ(a.minutiae[k].quality, b.minutiae[k].quality);
        if (kinds) {
            EXPECT_EQ(a.minutiae[k].kind, b.minutiae[k].kind);
        }
    }
}

// For each real character file, the generic converter must give the same bytes as the format's own
// writer applied to the file read as a CharTemplate.
TEST(TemplateConvert, CharFilesConvertToTheirExports) {
    REQUIRE_CHAR_FILES();
    const std::vector<Bytes>& files = CharFiles();
    for (const Bytes& file : files) {
        formats::CharTemplate t;
        std::string error;
        ASSERT_TRUE(formats::ReadCharTemplate(file.data(), file.size(), &t, &error)) << error;
        EXPECT_EQ(Convert(file, ConvertTarget::Iso), formats::IsoRecord(t));
        EXPECT_EQ(Convert(file, ConvertTarget::Ansi), formats::AnsiRecord(t));
        EXPECT_EQ(Convert(file, ConvertTarget::Xyt), FromText(formats::TemplateXyt(t)));
        // The C API's conversion is the same, and its export too.
        for (const int format : {REVAD_FORMAT_ISO_19794_2, REVAD_FORMAT_ANSI_378, REVAD_FORMAT_XYT}) {
            // 4096 bytes is room for a converted record; the export buffer uses the library's own
            // maximum size.
            unsigned char converted[4096], exported[REVAD_EXPORT_MAX_BYTES];
            size_t convertedSize = 0, exportedSize = 0;
            // For a char file input, the C conversion and revad_export must write identical bytes
            // in each of the three formats.
            ASSERT_EQ(revad_template_convert(file.data(), file.size(), format, converted, sizeof converted,
                                             &convertedSize),
                      0);
            ASSERT_EQ(revad_export(file.data(), format, exported, sizeof exported, &exportedSize), 0);
            EXPECT_EQ(Bytes(converted, converted + convertedSize), Bytes(exported, exported + exportedSize));
        }
    }
}

// Every direction among the three written formats, from each golden print's
// ISO export: which ones give back their source, and which ones the matcher
// scores exactly as their source.
TEST(TemplateConvert, RoundTripsKeepWhatEachFormatHolds) {
    REQUIRE_CHAR_FILES();
    const std::vector<Bytes>& files = CharFiles();
    std::vector<Prepared> others;
    for (const Bytes& f : files) others.push_back(PrepareOk(f));
    // Each row is one conversion. A false sameMinutiae still checks the minutia count, and a false
    // sameScores skips scoring entirely.
    const struct Direction {
        ConvertTarget from, to;
        bool backToSource;  // converting back gives the source bytes
        bool sameScores;    // the matcher scores the result as the source
        bool sameMinutiae;  // positions, directions, qualities (and kinds unless into .xyt)
    } directions[] = {
        {ConvertTarget::Iso, ConvertTarget::Iso, true, true, true},
        {ConvertTarget::Iso, ConvertTarget::Ansi, false, false, false},  // 1.4-degree units into 2-degree ones
        {ConvertTarget::Iso, ConvertTarget::Xyt, false, false, true},    // kinds, cores and header lost
        {ConvertTarget::Ansi, ConvertTarget::Ansi, true, true, true},
        {ConvertTarget::Ansi, ConvertTarget::Iso, true, true, false},  // a 2-degree angle is 1 degree off in ISO units
        {ConvertTarget::Ansi, ConvertTarget::Xyt, false, false, true},
        {ConvertTarget::Xyt, ConvertTarget::Xyt, true, true, true},
        {ConvertTarget::Xyt, ConvertTarget::Iso, false, true, false},  // degrees into 1.4-degree units
        {ConvertTarget::Xyt, ConvertTarget::Ansi, false, false, false},
    };
    // Indexed by int(ConvertTarget), as sources is below, so the enum's order Iso, Ansi, Xyt is
    // relied on.
    const char* names[] = {"iso", "ansi", "xyt"};
    // Only every third print is used. Each one runs nine directions and, for the lossless ones,
    // scores both templates against every prepared print.
    for (size_t i = 0; i < files.size(); i += 3) {
        const Bytes iso = Convert(files[i], ConvertTarget::Iso);
        // The ANSI and .xyt sources are converted from the ISO export itself, so every row starts
        // from the same minutiae.
        const Bytes sources[] = {iso, Convert(iso, ConvertTarget::Ansi), Convert(iso, ConvertTarget::Xyt)};
        for (const Direction& d : directions) {
            const std::string what = "print " + std::to_string(i) + ", " + names[int(d.from)] + " to " + names[int(d.to)];
            const Bytes& source = sources[int(d.from)];
            const Bytes converted = Convert(source, d.to);
            if (d.backToSource) {
                // Converting back must give the exact source bytes, header included, not just
                // equal minutiae.
                EXPECT_EQ(Convert(converted, d.from), source) << what;
            }
            const Template a = Parse(source), b = Parse(converted);
            if (d.sameMinutiae) {
                ExpectSameMinutiae(a, b, d.to != ConvertTarget::Xyt, what);
            } else {
                // Even the lossy directions keep the number of minutiae.
                ASSERT_EQ(a.minutiae.size(), b.minutiae.size()) << what;
            }
            if (d.sameScores) {
                const Prepared pa = Prepare(a), pb = Prepare(b);
                // sameScores means equal scores against every real print, not only against the
                // template's own source.
                for (const Prepared& o : others) EXPECT_EQ(Score(pa, o), Score(pb, o)) << what;
            }
        }
        // ISO -> xyt -> ISO keeps every minutia but its kind; the long way round,
        // char file -> ISO -> ANSI -> xyt -> ISO, ends where ANSI -> ISO does, less the kinds.
        const std::string what = "print " + std::to_string(i);
        // sources[2] is the .xyt text. Going back to ISO from it must keep the positions,
        // directions and qualities of the original export.
        ExpectSameMinutiae(Parse(iso), Parse(Convert(sources[2], ConvertTarget::Iso)), false, what);
        // Routing ANSI through .xyt before ISO must change nothing but kinds, compared with
        // converting ANSI to ISO directly.
        ExpectSameMinutiae(Parse(Convert(sources[1], ConvertTarget::Iso)),
                           Parse(Convert(Convert(sources[1], ConvertTarget::Xyt), ConvertTarget::Iso)), false, what);
    }
}

// A record built field by field: the header fields the matcher ignores travel
// between ISO and ANSI.
Bytes IsoFixture(int views, const std::vector<std::array<int, 5>>& minutiae) {
    Bytes b;
    auto add = [&b](std::initializer_list<int> bytes) {
        for (const int v : bytes) b.push_back(uint8_t(v));
    };
    // This is the 24-byte record header. It holds the tag, a zero length patched in below, then
    // equipment 0x1005, width 300, height 400 and resolution 250 by 250 as two-byte big-endian
    // values, then the view count.
    add({'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 0, 0, 0x10, 0x05, 0x01, 0x2C, 0x01, 0x90, 0, 250, 0, 250, views, 0});
    for (int v = 0; v < views; ++v) {
        // Each view has a four-byte header: finger position 3, view and impression 0x12, quality
        // 77, then a one-byte minutia count, so at most 255 minutiae fit. Each minutia takes six
        // bytes, with the type in the top two bits and the high bits of x in the low bits of the
        // first byte. For {2, 299, 399, 255, 100} the bytes are 0x81, 43, 1, 143, 255, 100.
        add({3, 0x12, 77, int(minutiae.size())});
        for (const auto& m : minutiae)  // type, x, y, angle, quality
            add({m[0] << 6 | m[1] >> 8, m[1] & 255, m[2] >> 8, m[2] & 255, m[3], m[4]});
        // Cores (one with an angle) and a delta, then an area of another type that is not carried.
        add({0, 27, 0, 2, 0, 19, 2, 0x40, 50, 0, 60, 33, 0, 70, 0, 80, 1, 0, 90, 0, 100, 0, 9, 0, 8, 1, 2, 3, 4});
    }
    // The length in bytes 8 to 11 is written last, big-endian, once the record is complete. One
    // view with three minutiae gives 24 + 4 + 18 + 29 = 75.
    const size_t n = b.size();
    b[8] = uint8_t(n >> 24), b[9] = uint8_t(n >> 16), b[10] = uint8_t(n >> 8), b[11] = uint8_t(n);
    return b;
}

TEST(TemplateConvert, RecordHeadersTravelBetweenIsoAndAnsi) {
    // The second minutia sits at the largest x and y that the 300 x 400 frame allows and has angle
    // 255; the third has quality 0.
    const Bytes iso = IsoFixture(1, {{1, 10, 20, 0, 50}, {2, 299, 399, 255, 100}, {0, 150, 200, 64, 0}});
    const Bytes ansi = Convert(iso, ConvertTarget::Ansi);
    const Template a = Parse(ansi);
    EXPECT_EQ(a.format, TemplateFormat::Ansi);
    EXPECT_EQ(a.width, 300);
    EXPECT_EQ(a.height, 400);
    EXPECT_EQ(a.resolutionX, 250);
    EXPECT_EQ(a.record.equipment, 0x1005);
    EXPECT_EQ(a.record.fingerPosition, 3);
    EXPECT_EQ(a.record.viewImpression, 0x12);
    EXPECT_EQ(a.record.fingerQuality, 77);
    ASSERT_EQ(a.cores.size(), 2u);
    EXPECT_EQ(a.cores[0].x, 50);
    EXPECT_EQ(a.cores[1].y, 80);
    ASSERT_EQ(a.deltas.size(), 1u);
    EXPECT_EQ(a.deltas[0].x, 90);
    EXPECT_EQ(a.minutiae[2].kind, MinutiaKind::Other);  // type 00 stays 00
    EXPECT_EQ(a.minutiae[2].quality, 0);
    // Back in ISO: all but the core's angle and the other area, and the 2-degree angles.
    const Bytes back = Convert(ansi, ConvertTarget::Iso);
    // Bytes 12 to 23 are the header after the length field, and they must return unchanged. The
    // length itself can differ, because the core's angle and the other area are dropped.
    EXPECT_EQ(Bytes(back.begin() + 12, back.begin() + 24), Bytes(iso.begin() + 12, iso.begin() + 24));
    // Bytes 24 to 33 cover the view header and the first minutia only. Its angle 0 survives ANSI's
    // coarser units, while the second minutia's angle 255 need not.
    EXPECT_EQ(Bytes(back.begin() + 24, back.begin() + 34), Bytes(iso.begin() + 24, iso.begin() + 34));
    // .xyt: y from the bottom of the record's image, theta turned half a turn, no kinds.
    EXPECT_EQ(Convert(iso, ConvertTarget::Xyt), FromText("10 380 180 50\n299 1 179 100\n150 200 270 0\n"));
}

// The exports of an extraction run: the finger view carries the run's capture
// quality when it was measured (else the image score up to 100) and the deltas
// the run found, which a character file alone does not hold.
TEST(TemplateConvert, RunExportsCarryCaptureQualityAndDeltas) {
    // A quality of -1 means none was measured. An image score of 130 shows the image score is
    // capped at 100 when it stands in for the finger quality.
    const struct Case {
        int quality, imageScore;
        std::vector<TemplatePoint> deltas;
        int fingerQuality;
    } cases[] = {
        {-1, 130, {}, 100},
        {-1, 42, {}, 42},
        {73, 130, {{90, 60}}, 73},
        {0, 130, {{90, 60}, {200, 250}}, 0},
    };
    for (const Case& c : cases) {
        formats::CharTemplate run;
        run.imageScore = c.imageScore;
        run.quality = c.quality;
        run.minutiae = {{100, 200, 360, 7, 0}, {50, 60, 180, 15, 1}};
        run.cores = {{120, 150}};
        run.deltas = c.deltas;
        // One non-zero entry of the mask summary, which both records must carry (checked below).
        run.maskSummary[4] = 0x8002;
        // The ISO and ANSI writers share these expectations; TemplateFormatName in the trace says
        // which one failed.
        for (const Bytes& record : {formats::IsoRecord(run), formats::AnsiRecord(run)}) {
            const Template t = Parse(record);
            SCOPED_TRACE(std::string(TemplateFormatName(t.format)) + ", quality " + std::to_string(c.quality));
            EXPECT_EQ(t.record.fingerQuality, c.fingerQuality);
            ASSERT_EQ(t.deltas.size(), c.deltas.size());
            for (size_t k = 0; k < c.deltas.size(); ++k) {
                EXPECT_EQ(t.deltas[k].x, c.deltas[k].x);
                EXPECT_EQ(t.deltas[k].y, c.deltas[k].y);
            }
            ASSERT_EQ(t.cores.size(), 1u);
            EXPECT_TRUE(t.hasMaskSummary);
            EXPECT_EQ(t.maskSummary[4], 0x8002);
            ASSERT_EQ(t.minutiae.size(), 2u);
            EXPECT_EQ(t.minutiae[0].direction, 0);  // 360 is east, as 0
            EXPECT_EQ(t.minutiae[1].quality, 100);
            EXPECT_EQ(t.minutiae[1].kind, MinutiaKind::Bifurcation);
        }
        // .xyt flips y against the 288-pixel height (200 becomes 88, 60 becomes 228) and turns
        // each direction half a turn (360 becomes 180, 180 becomes 0). The expected text is the
        // same in every case, so quality, image score and deltas never reach .xyt.
        EXPECT_EQ(formats::TemplateXyt(run), "100 88 180 47\n50 228 0 100\n");
    }
    // A failed run: an empty view, no fingerprint area, no .xyt lines.
    const formats::CharTemplate failed;
    // Both records must still parse, and each must end with a zero two-byte extended data length.
    for (const Bytes& record : {formats::IsoRecord(failed), formats::AnsiRecord(failed)}) {
        const Template t = Parse(record);
        EXPECT_TRUE(t.Empty());
        EXPECT_FALSE(t.hasMaskSummary);
        EXPECT_EQ(record[record.size() - 2], 0);  // no extended data
        EXPECT_EQ(record[record.size() - 1], 0);
    }
    // An empty run gives empty .xyt text rather than a refusal.
    EXPECT_EQ(formats::TemplateXyt(failed), "");
}

TEST(TemplateConvert, XytWithoutQualityWritesQualityZeroAndKindOther) {
    // .xyt y 188 becomes ISO y 100 against the 288-pixel frame. 90 degrees becomes 270
    // counter-clockwise, which is 192 in 1.40625-degree units (270 / 1.40625 = 192).
    const Bytes iso = Convert(FromText("100 188 90\n"), ConvertTarget::Iso);
    const Template t = Parse(iso);
    ASSERT_EQ(t.minutiae.size(), 1u);
    EXPECT_EQ(t.minutiae[0].x, 100);
    EXPECT_EQ(t.minutiae[0].y, 100);
    EXPECT_EQ(t.minutiae[0].kind, MinutiaKind::Other);
    EXPECT_EQ(t.minutiae[0].quality, 0);
    EXPECT_EQ(t.record.fingerQuality, 0);
    EXPECT_EQ(iso[24 + 4] >> 6, 0);           // type 00
    EXPECT_EQ(iso[24 + 4 + 4], 192);          // 270 degrees counter-clockwise
    // Going back to .xyt, the missing quality is written as 0, so the line gains a fourth column.
    EXPECT_EQ(Convert(iso, ConvertTarget::Xyt), FromText("100 188 90 0\n"));
}

TEST(TemplateConvert, RefusesWhatTheTargetCannotHold) {
    Bytes failed(256, 0);
    // A 256-byte char file with only the two tag bytes set, the same two the tool's decode test
    // accepts, so it reads as an extraction that found nothing.
    failed[0] = 3, failed[1] = 1;
    std::string many;
    // 256 minutiae is one more than a record's one-byte count can hold, yet every line is valid
    // .xyt.
    for (int i = 0; i < 256; ++i) many += std::to_string(i) + " 100 0 50\n";
    const Bytes one = IsoFixture(1, {{1, 10, 20, 0, 50}});
    const struct {
        const char* what;
        Bytes bytes;
        ConvertTarget target;
        int code;  // from revad_template_convert
    } cases[] = {
        {"failed extraction", failed, ConvertTarget::Xyt, REVAD_E_NO_TEMPLATE},
        {"256 minutiae into a record", FromText(many), ConvertTarget::Ansi, REVAD_E_TEMPLATE},
        {"two finger views", IsoFixture(2, {{1, 10, 20, 0, 50}}), ConvertTarget::Ansi, REVAD_E_TEMPLATE},
        {"no template", FromText("P5 not a template"), ConvertTarget::Iso, REVAD_E_TEMPLATE},
        {"cut record", Bytes(one.begin(), one.end() - 1), ConvertTarget::Iso, REVAD_E_TEMPLATE},
    };
    // Indexed by int(c.target), so this array must follow ConvertTarget's order.
    const int formats[] = {REVAD_FORMAT_ISO_19794_2, REVAD_FORMAT_ANSI_378, REVAD_FORMAT_XYT};
    for (const auto& c : cases) {
        // Starts non-empty so that the check below proves a refusal clears the output.
        Bytes out = {1};
        std::string error;
        EXPECT_FALSE(ConvertTemplateBytes(c.bytes.data(), c.bytes.size(), c.target, &out, &error)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        // Starts at 1 so that the call is seen to reset it to 0 on refusal.
        size_t written = 1;
        EXPECT_EQ(revad_template_convert(c.bytes.data(), c.bytes.size(), formats[int(c.target)], nullptr, 0, &written),
                  c.code)
            << c.what;
        EXPECT_EQ(written, 0u) << c.what;
    }
    // 256 minutiae fit in .xyt.
    EXPECT_EQ(Convert(FromText(many), ConvertTarget::Xyt), FromText(many));
    // The C API's buffer protocol and argument checks.
    const Bytes xyt = FromText("10 20 30 40\n");
    size_t written = 0;
    // With no buffer, the call reports the size it needs: a 24-byte header, a 4-byte view header,
    // one 6-byte minutia and a 2-byte extended data length.
    EXPECT_EQ(revad_template_convert(xyt.data(), xyt.size(), REVAD_FORMAT_ISO_19794_2, nullptr, 0, &written),
              REVAD_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 24u + 4 + 6 + 2);
    // 7 is not a format, and the char file format is refused as a conversion target.
    EXPECT_EQ(revad_template_convert(xyt.data(), xyt.size(), 7, nullptr, 0, &written), REVAD_E_FORMAT);
    EXPECT_EQ(revad_template_convert(xyt.data(), xyt.size(), REVAD_FORMAT_CHAR_FILE, nullptr, 0, &written),
              REVAD_E_FORMAT);
    // A null input pointer is refused even with a non-zero size.
    EXPECT_EQ(revad_template_convert(nullptr, 5, REVAD_FORMAT_XYT, nullptr, 0, &written), REVAD_E_NULL);
}

// ---- Through the program ----

TEST(TemplateConvert, ToolConvertsAndDecodesEveryFormat) {
    // Runs the revad program on a chain of converts in which each output is the next input, ending
    // with an upper-case .ISO extension.
    REQUIRE_CHAR_FILES();
    const std::vector<Bytes>& files = CharFiles();
    using revad::testing::Revad;
    using revad::testing::Slurp;
    revad::testing::TempDir t;
    const fs::path bin = t.path / "a.bin";
    revad::testing::WriteFile(bin, files[0]);
    const std::string d = t.path.string() + "/";
    for (const std::string step : {"a.bin a.iso", "a.iso b.ansi", "b.ansi c.xyt", "c.xyt d.ISO"}) {
        // Splits each step at its space into the input and output names, both inside the temporary
        // folder.
        const auto r = Revad("convert " + d + step.substr(0, step.find(' ')) + " " + d + step.substr(step.find(' ') + 1));
        ASSERT_EQ(r.status, 0) << step << ": " << r.err;
    }
    // The program's first and last outputs must equal what the library converter gives for the
    // same input.
    EXPECT_EQ(FromText(Slurp(t.path / "a.iso")), Convert(files[0], ConvertTarget::Iso));
    EXPECT_EQ(FromText(Slurp(t.path / "d.ISO")), Convert(FromText(Slurp(t.path / "c.xyt")), ConvertTarget::Iso));

    // Decoding four files prints one JSON array with one element per file, in argument order.
    const auto json = Revad("decode --format json " + d + "a.iso " + d + "b.ansi " + d + "c.xyt " + d + "a.bin");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    ASSERT_EQ(j.size(), 4u);
    const Template iso = Parse(FromText(Slurp(t.path / "a.iso")));
    EXPECT_EQ(j[0]["format"], "iso");
    EXPECT_EQ(j[0]["minutia_count"], iso.minutiae.size());
    // A char file's byte 2 is its image score; as the ISO finger quality it is capped at 100.
    EXPECT_EQ(j[0]["finger_quality"], files[0][2] > 100 ? 100 : files[0][2]);
    EXPECT_EQ(j[0]["minutiae"][0]["x"], iso.minutiae[0].x);
    // For ISO, decode reports the raw angle byte: offset 24 + 4 + 4 is the fifth byte of the first
    // minutia.
    EXPECT_EQ(j[0]["minutiae"][0]["angle"], FromText(Slurp(t.path / "a.iso"))[24 + 4 + 4]);
    EXPECT_EQ(j[1]["format"], "ansi");
    EXPECT_EQ(j[2]["format"], "xyt");
    // .xyt has no kinds, so decode reports them as unknown; its y comes back in the same frame as
    // the ISO template's.
    EXPECT_EQ(j[2]["minutiae"][0]["kind"], "unknown");
    EXPECT_EQ(j[2]["minutiae"][0]["y"], iso.minutiae[0].y);
    EXPECT_EQ(j[3]["image_score"], files[0][2]);
    const auto text = Revad("decode " + d + "c.xyt");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("xyt text, " + std::to_string(iso.minutiae.size()) + " minutiae"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("unknown"), std::string::npos) << text.out;

    // Refusals: one line naming the file.
    const Bytes written = FromText(Slurp(t.path / "a.iso"));
    // A record three bytes short, which both convert and decode must refuse.
    revad::testing::WriteFile(t.path / "cut.iso", Bytes(written.begin(), written.end() - 3));
    // Each refusal names the file at fault: the input when a .png target is asked of a template,
    // the output when .bin is asked for, and the cut record in the last two cases.
    for (const auto& [args, name] : {std::pair<std::string, std::string>{"convert " + d + "a.iso " + d + "x.png", "a.iso"},
                                     {"convert " + d + "a.iso " + d + "x.bin", "x.bin"},
                                     {"convert " + d + "cut.iso " + d + "x.xyt", "cut.iso"},
                                     {"decode " + d + "cut.iso", "cut.iso"}}) {
        const auto r = Revad(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        // x.xyt is the cut-record case's output; no partial file may be left.
        EXPECT_FALSE(fs::exists(t.path / "x.xyt")) << args;
    }
}

}  // namespace
}  // namespace revad::match
