// The matcher: template parsing in every format, the promises of the score, and
// gallery search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

#include "match/match_kernels.h"
#include "match/matcher.h"
#include "match/voting.h"
#include "revad_adi.h"
#include "support/golden.h"
#include "template_formats.h"

namespace revad::match {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A character file of the given minutiae (x, y, direction, quality, kind), no mask.
std::vector<uint8_t> CharFile(const std::vector<std::array<int, 5>>& minutiae) {
    std::vector<uint8_t> b(256, 0);
    b[0] = 0x03, b[1] = 0x01, b[2] = 60, b[3] = uint8_t(minutiae.size());
    for (size_t k = 0; k < minutiae.size(); ++k) {
        const auto& m = minutiae[k];
        const uint32_t v = uint32_t(m[0]) << 23 | uint32_t(m[1]) << 14 | uint32_t(m[2]) << 5 | uint32_t(m[3]) << 1 |
                           uint32_t(m[4]);
        for (int i = 0; i < 4; ++i) b[56 + 4 * k + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
    return b;
}

struct Print {
    std::string name;
    std::vector<uint8_t> charFile;
    formats::CharTemplate decoded;
};

// Four impressions each of two fingers (kept in tests/data too), extracted once for all tests.
const std::vector<Print>& Prints() {
    static const std::vector<Print> prints = [] {
        std::vector<Print> out;
        for (const char* finger : {"101", "102"})
            for (int k = 1; k <= 4; ++k) {
                const std::string name = std::string(finger) + "_" + std::to_string(k);
                io::GreyImage image;
                std::string error;
                if (!io::ReadPgm(testing::CorpusDir() + "/fvc2002-db2b/" + name + ".pgm", &image, &error))
                    return std::vector<Print>();
                Print p{name, std::vector<uint8_t>(256, 0), {}};
                uint8_t mask[32 * 36];
                int x1, y1, x2, y2;
                if (QF_GenChar(image.pixels.data(), p.charFile.data(), mask, &x1, &y1, &x2, &y2) != 1) continue;
                formats::ReadCharTemplate(p.charFile.data(), 256, &p.decoded, &error);
                out.push_back(p);
            }
        return out;
    }();
    return prints;
}

// The prints are in tests/data as well as in the full corpus: missing ones are a fault.
#define REQUIRE_PRINTS()                                                                           \
    ASSERT_EQ(Prints().size(), 8u) << "fvc2002-db2b/101_1..4 and 102_1..4 not found or not extracted under " \
                                   << testing::CorpusDir()

Prepared PrepareOk(const std::vector<uint8_t>& bytes) {
    std::string error;
    Prepared p = PrepareBytes(bytes.data(), bytes.size(), &error);
    EXPECT_TRUE(p) << error;
    return p;
}

TEST(MatchParse, MalformedInputsGiveOneLineErrors) {
    const std::vector<uint8_t> good = CharFile({{100, 120, 90, 7, 0}, {140, 160, 200, 9, 1}});
    std::vector<uint8_t> shortChar(good.begin(), good.end() - 1);
    std::vector<uint8_t> badTag = good;
    badTag[1] = 0x02;
    std::vector<uint8_t> tooMany = good;
    tooMany[3] = 51;
    const std::vector<uint8_t> offImage = CharFile({{100, 300, 90, 7, 0}});
    const std::vector<uint8_t> badDirection = CharFile({{100, 120, 400, 7, 0}});

    formats::CharTemplate t;
    t.minutiae = {{100, 120, 90, 7, 0}, {140, 160, 200, 9, 1}};
    const std::vector<uint8_t> iso = formats::IsoRecord(t), ansi = formats::AnsiRecord(t);
    std::vector<uint8_t> isoCut(iso.begin(), iso.end() - 3);
    std::vector<uint8_t> isoLength = iso;
    isoLength[11] ^= 0x40;
    std::vector<uint8_t> isoCount = iso;
    isoCount[27] = 200;  // minutiae that are not there
    std::vector<uint8_t> isoOutside = iso;
    isoOutside[28] = 0x41, isoOutside[29] = 0x40;  // x = 320 in a 256-wide image
    std::vector<uint8_t> isoFar = iso;  // x = 16000 of 16383 at 40 pixels/cm: 78,800 at 500 dpi
    isoFar[14] = 0x3F, isoFar[15] = 0xFF, isoFar[18] = 0, isoFar[19] = 40, isoFar[20] = 0, isoFar[21] = 40;
    isoFar[28] = 0x7E, isoFar[29] = 0x80;
    std::vector<uint8_t> isoType = iso;
    isoType[28] |= 0xC0;
    std::vector<uint8_t> isoVersion = iso;
    isoVersion[5] = '3';
    std::vector<uint8_t> ansiAngle = ansi;
    ansiAngle[30 + 4] = 200;  // units of 2 degrees stop at 179
    std::vector<uint8_t> isoArea = iso;
    isoArea[24 + 4 + 2 * 6] = 0, isoArea[24 + 4 + 2 * 6 + 1] = 99;  // extended data longer than the record
    formats::CharTemplate twice;  // one place and direction twice, the kinds and qualities differing
    twice.minutiae = {{100, 120, 90, 7, 0}, {140, 160, 200, 9, 1}, {100, 120, 90, 3, 1}};
    std::vector<uint8_t> lotsOfLines;
    for (int i = 0; i < 1001; ++i)
        for (char c : std::string("10 10 10 10\n")) lotsOfLines.push_back(uint8_t(c));

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"char file one byte short", shortChar},
        {"256 bytes with another tag", badTag},
        {"char file count 51", tooMany},
        {"char file minutia below the image", offImage},
        {"char file direction 400", badDirection},
        {"ISO record cut short", isoCut},
        {"ISO length field wrong", isoLength},
        {"ISO count beyond the record", isoCount},
        {"ISO minutia outside the image", isoOutside},
        {"ISO minutia beyond 16 bits at 500 dpi", isoFar},
        {"ISO reserved minutia type", isoType},
        {"record version 30", isoVersion},
        {"ANSI angle above 179", ansiAngle},
        {"ISO extended data past the end", isoArea},
        {"xyt word", Bytes("10 20 30 40\n10 twenty 30 40\n")},
        {"xyt two numbers", Bytes("10 20\n")},
        {"xyt five numbers", Bytes("1 2 3 4 5\n")},
        {"xyt negative coordinate", Bytes("-4 20 30 40\n")},
        {"xyt theta 400", Bytes("4 20 400 40\n")},
        {"xyt quality 150", Bytes("4 20 40 150\n")},
        {"xyt huge number", Bytes("4 20 40 99999999999999999999\n")},
        {"xyt 1001 lines", lotsOfLines},
        {"char file minutia twice", CharFile({{100, 120, 90, 7, 0}, {140, 160, 200, 9, 1}, {100, 120, 90, 3, 1}})},
        {"ISO minutia twice", formats::IsoRecord(twice)},
        {"ANSI minutia twice", formats::AnsiRecord(twice)},
        {"xyt minutia twice", Bytes(formats::TemplateXyt(twice))},
        {"binary junk", {0x00, 0xFF, 0x10, 0x7F}},
    };
    for (const auto& c : cases) {
        Template parsed;
        std::string error;
        EXPECT_FALSE(ParseTemplate(c.bytes.data(), c.bytes.size(), &parsed, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        EXPECT_TRUE(parsed.Empty()) << c.what;
        EXPECT_EQ(PrepareBytes(c.bytes.data(), c.bytes.size(), &error), nullptr) << c.what;
    }
}

TEST(MatchParse, EveryExportFormatReadsBackToTheSameMinutiae) {
    REQUIRE_PRINTS();
    const Print& p = Prints()[0];
    const std::string xyt = formats::TemplateXyt(p.decoded);
    const struct {
        TemplateFormat format;
        std::vector<uint8_t> bytes;
        int directionSlack;  // degrees lost to the format's angle unit
    } forms[] = {
        {TemplateFormat::CharFile, p.charFile, 0},
        {TemplateFormat::Iso, formats::IsoRecord(p.decoded), 1},
        {TemplateFormat::Ansi, formats::AnsiRecord(p.decoded), 1},
        {TemplateFormat::Xyt, Bytes(xyt), 0},
    };
    for (const auto& f : forms) {
        TemplateFormat detected;
        ASSERT_TRUE(DetectTemplateFormat(f.bytes.data(), f.bytes.size(), &detected));
        EXPECT_EQ(detected, f.format);
        Template t;
        std::string error;
        ASSERT_TRUE(ParseTemplate(f.bytes.data(), f.bytes.size(), &t, &error)) << error;
        EXPECT_EQ(t.format, f.format);
        ASSERT_EQ(t.minutiae.size(), p.decoded.minutiae.size()) << TemplateFormatName(f.format);
        for (size_t k = 0; k < t.minutiae.size(); ++k) {
            const formats::TemplateMinutia& want = p.decoded.minutiae[k];
            const Minutia& got = t.minutiae[k];
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            const int turn = std::abs((got.direction - want.direction % 360 + 540) % 360 - 180);
            EXPECT_LE(turn, f.directionSlack) << TemplateFormatName(f.format) << " minutia " << k;
            if (f.format != TemplateFormat::Xyt) {
                EXPECT_EQ(int(got.kind), want.kind) << TemplateFormatName(f.format) << " minutia " << k;
            }
        }
        // The same print in another format is still the same print.
        const Prepared prepared = Prepare(t), original = PrepareOk(p.charFile);
        EXPECT_GE(Score(prepared, original), Score(original, original) * 3 / 4) << TemplateFormatName(f.format);
    }
}

// Our ISO and ANSI records carry the character file's fingerprint area, so an ISO
// record (whose angle unit keeps every whole degree the matcher uses) scores
// exactly as its character file. Without the area, with another writer's area of
// the same type id, or in another frame, the area is estimated from the minutiae.
TEST(MatchScore, IsoRecordsScoreAsTheirCharFiles) {
    REQUIRE_PRINTS();
    std::vector<Prepared> files, records;
    for (const Print& p : Prints()) {
        files.push_back(PrepareOk(p.charFile));
        records.push_back(PrepareOk(formats::IsoRecord(p.decoded)));
    }
    for (size_t a = 0; a < files.size(); ++a)
        for (size_t b = a; b < files.size(); ++b) {
            EXPECT_EQ(Score(records[a], records[b]), Score(files[a], files[b])) << a << " " << b;
            EXPECT_EQ(Score(records[a], files[b]), Score(files[a], files[b])) << a << " " << b;
        }

    const formats::CharTemplate& print = Prints()[0].decoded;
    const std::vector<uint8_t> iso = formats::IsoRecord(print);
    constexpr size_t kArea = 42;  // type, length, tag and 17 rows: the last area written
    Template t;
    std::string error;
    ASSERT_TRUE(ParseTemplate(iso.data(), iso.size(), &t, &error)) << error;
    ASSERT_TRUE(t.hasMaskSummary);
    EXPECT_TRUE(std::equal(t.maskSummary, t.maskSummary + 17, print.maskSummary));
    const std::vector<uint8_t> ansi = formats::AnsiRecord(print);
    ASSERT_TRUE(ParseTemplate(ansi.data(), ansi.size(), &t, &error)) << error;
    EXPECT_TRUE(t.hasMaskSummary);
    EXPECT_TRUE(std::equal(t.maskSummary, t.maskSummary + 17, print.maskSummary));

    std::vector<uint8_t> stripped(iso.begin(), iso.end() - kArea);
    const size_t extended = 24 + 4 + 6 * print.minutiae.size();
    const int left = (stripped[extended] << 8 | stripped[extended + 1]) - int(kArea);
    stripped[extended] = uint8_t(left >> 8), stripped[extended + 1] = uint8_t(left);
    stripped[10] = uint8_t(stripped.size() >> 8), stripped[11] = uint8_t(stripped.size());
    std::vector<uint8_t> otherTag = iso;
    otherTag[iso.size() - kArea + 4] = 'X';
    std::vector<uint8_t> otherFrame = iso;
    otherFrame[14] = 2, otherFrame[15] = 0;  // 512 pixels wide
    ASSERT_TRUE(ParseTemplate(iso.data(), iso.size(), &t, &error)) << error;
    t.hasMaskSummary = false;
    const int estimated = Score(Prepare(t), files[1]);
    EXPECT_NE(estimated, Score(files[0], files[1]));
    for (const auto& [what, bytes] : {std::pair{"without the area", stripped}, {"another writer's area", otherTag},
                                      {"another frame", otherFrame}}) {
        ASSERT_TRUE(ParseTemplate(bytes.data(), bytes.size(), &t, &error)) << what << ": " << error;
        EXPECT_FALSE(t.hasMaskSummary) << what;
        EXPECT_EQ(t.minutiae.size(), print.minutiae.size()) << what;
        EXPECT_EQ(Score(PrepareOk(bytes), files[1]), estimated) << what;
    }
}

TEST(MatchScore, SymmetricSelfHighestAndPairsValid) {
    REQUIRE_PRINTS();
    std::vector<Prepared> prepared;
    for (const Print& p : Prints()) prepared.push_back(PrepareOk(p.charFile));
    for (size_t a = 0; a < prepared.size(); ++a) {
        const int self = Score(prepared[a], prepared[a]);
        EXPECT_GT(self, kDefaultThreshold);
        for (size_t b = 0; b < prepared.size(); ++b) {
            const int s = Score(prepared[a], prepared[b]);
            EXPECT_EQ(s, Score(prepared[b], prepared[a])) << a << " " << b;
            EXPECT_LE(s, self) << a << " " << b;
            const Comparison c = Compare(*prepared[a], *prepared[b]);
            EXPECT_EQ(c.score, s);
            std::vector<bool> usedA(Prints()[a].decoded.minutiae.size()), usedB(Prints()[b].decoded.minutiae.size());
            for (const MinutiaPair& pair : c.pairs) {
                ASSERT_LT(size_t(pair.a), usedA.size());
                ASSERT_LT(size_t(pair.b), usedB.size());
                EXPECT_FALSE(usedA[size_t(pair.a)] || usedB[size_t(pair.b)]) << "a minutia paired twice";
                usedA[size_t(pair.a)] = usedB[size_t(pair.b)] = true;
            }
        }
    }
    // The same finger beats the other finger, impression by impression.
    for (size_t a = 0; a < 4; ++a) {
        int bestSame = 0, bestOther = 0;
        for (size_t b = 0; b < 8; ++b)
            if (b != a) {
                int& best = b < 4 ? bestSame : bestOther;
                best = std::max(best, Score(prepared[a], prepared[b]));
            }
        EXPECT_GT(bestSame, bestOther) << Prints()[a].name;
    }
}

TEST(MatchScore, EmptyTemplatesScoreZero) {
    REQUIRE_PRINTS();
    std::vector<uint8_t> failed(256, 0xAB);  // a failed extraction writes only bytes 2 and 3
    failed[0] = 0x03, failed[1] = 0x01, failed[2] = 0, failed[3] = 0;
    const Prepared real = PrepareOk(Prints()[0].charFile);
    for (const std::vector<uint8_t>& bytes : {failed, std::vector<uint8_t>(), Bytes("\n  \n")}) {
        const Prepared empty = PrepareOk(bytes);
        ASSERT_TRUE(empty);
        EXPECT_EQ(PreparedMinutiaCount(*empty), 0);
        EXPECT_EQ(Score(empty, real), 0);
        EXPECT_EQ(Score(empty, empty), 0);
        EXPECT_TRUE(Compare(*real, *empty).pairs.empty());
    }
    EXPECT_EQ(Score(Prepared(), real), 0);
}

// A print turned and moved on the sensor is the same print; the same minutiae
// with their directions reversed are not.
TEST(MatchScore, InvariantToRotationAndShift) {
    REQUIRE_PRINTS();
    Template original;
    std::string error;
    const std::vector<uint8_t>& bytes = Prints()[1].charFile;
    ASSERT_TRUE(ParseTemplate(bytes.data(), bytes.size(), &original, &error));
    original.hasMaskSummary = false;  // the mask does not turn with the minutiae
    const Prepared reference = Prepare(original);
    const int self = Score(reference, reference);
    for (int degrees : {-25, 10, 40}) {
        Template moved = original, reversed = original;
        const double r = degrees * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
        for (size_t k = 0; k < original.minutiae.size(); ++k) {
            const Minutia& m = original.minutiae[k];
            const double dx = m.x - 128, dy = m.y - 144;
            moved.minutiae[k].x = int(std::lround(128 + 150 + dx * c - dy * s));
            moved.minutiae[k].y = int(std::lround(144 + 130 + dx * s + dy * c));
            moved.minutiae[k].direction = ((m.direction + degrees) % 360 + 360) % 360;
            reversed.minutiae[k].direction = (m.direction + 180) % 360;
        }
        moved.width = moved.height = 600;  // room for the turned and shifted print
        EXPECT_GE(Score(Prepare(moved), reference), self * 2 / 3) << degrees;
        EXPECT_LT(Score(Prepare(reversed), reference), kDefaultThreshold) << degrees;
    }
}

// A 1000 dpi record is brought to 500 dpi before comparing.
TEST(MatchScore, RecordResolutionIsHonoured) {
    REQUIRE_PRINTS();
    formats::CharTemplate doubled = Prints()[2].decoded;
    for (formats::TemplateMinutia& m : doubled.minutiae) m.x *= 2, m.y *= 2;
    std::vector<uint8_t> iso = formats::IsoRecord(doubled);
    iso[14] = 2, iso[15] = 0, iso[16] = 2, iso[17] = 64;  // 512 x 576 pixels
    iso[18] = 394 >> 8, iso[19] = 394 & 255, iso[20] = 394 >> 8, iso[21] = 394 & 255;
    const Prepared fine = PrepareOk(iso), normal = PrepareOk(Prints()[2].charFile);
    EXPECT_GE(Score(fine, normal), Score(normal, normal) * 3 / 4);
}

// Scores are part of the contract (thresholds are published for them): faster
// forms of the comparison must give these expected outputs exactly.
TEST(MatchScore, ExpectedScoresOfRealPrints) {
    REQUIRE_PRINTS();
    // Upper triangle, row a from column a: impressions 101_1..4, then 102_1..4.
    const std::vector<std::vector<int>> expected = {
        {28927, 13085, 4886, 5209, 23, 17, 19, 17}, {30639, 3392, 4407, 26, 23, 21, 10},
        {29414, 5083, 21, 32, 28, 120}, {26035, 23, 32, 27, 20},
        {18757, 1686, 1725, 894}, {15625, 4101, 2550}, {17036, 1375}, {14956},
    };
    std::vector<Prepared> prepared;
    for (const Print& p : Prints()) prepared.push_back(PrepareOk(p.charFile));
    for (size_t a = 0; a < prepared.size(); ++a)
        for (size_t b = a; b < prepared.size(); ++b)
            EXPECT_EQ(Score(prepared[a], prepared[b]), expected[a][b - a]) << Prints()[a].name << " " << Prints()[b].name;
}

// `count` minutiae placed at random in a square of `spread` pixels, directions
// among the first `directions` degrees, as .xyt text.
Prepared Crowded(int count, int seed, int spread, int directions) {
    std::string text;
    uint32_t v = uint32_t(seed) * 2654435761u + 1;
    auto next = [&v](int range) { return v = v * 1103515245u + 12345u, int(v >> 16) % range; };
    std::vector<std::array<int, 3>> drawn;
    while (int(drawn.size()) < count) {
        const std::array<int, 3> m = {100 + next(spread), 100 + next(spread), next(directions)};
        if (std::find(drawn.begin(), drawn.end(), m) != drawn.end()) continue;  // a repeat is refused
        drawn.push_back(m);
        text += std::to_string(m[0]) + " " + std::to_string(m[1]) + " " + std::to_string(m[2]) + " 50\n";
    }
    return PrepareOk(Bytes(text));
}

// Crowded templates: the 128-minutia limit, and (nearly parallel minutiae a few
// pixels apart) more pairing candidates than a pairing keeps.
TEST(MatchScore, ExpectedScoresOfCrowdedTemplates) {
    const struct {
        int count, spread, directions, self, other;
        size_t pairs;
    } cases[] = {
        {200, 60, 360, 12781, 888, 72}, {200, 120, 360, 92360, 937, 55}, {60, 40, 360, 7023, 357, 33},
        {200, 30, 20, 7, 5, 12}, {128, 25, 10, 1, 1, 9},
    };
    for (const auto& c : cases) {
        const Prepared a = Crowded(c.count, 1, c.spread, c.directions), b = Crowded(c.count, 2, c.spread, c.directions);
        const Comparison other = Compare(*a, *b);
        EXPECT_EQ(Score(a, a), c.self) << c.count << " in " << c.spread;
        EXPECT_EQ(other.score, c.other) << c.count << " in " << c.spread;
        EXPECT_EQ(other.pairs.size(), c.pairs) << c.count << " in " << c.spread;
    }
}

// Edge pairs a comparison of a with b tests: for each edge of a, b's edges in
// the sectors and length steps of its window.
long EdgePairsTested(const PreparedTemplate& a, const PreparedTemplate& b) {
    long tested = 0;
    for (int e = 0; e < a.edgeCount; ++e) {
        const int length = a.EdgeField(PreparedTemplate::kLength)[e], angle = a.EdgeField(PreparedTemplate::kEdgeAngle)[e];
        const LengthWindow w = EdgeLengthWindow(length);
        const int first = w.lo >> kLengthShift, end = ((w.lo + w.span) >> kLengthShift) + 1;
        const int s0 = uint8_t(angle - kEdgeAngleSlack) >> kEdgeSectorShift, s1 = uint8_t(angle + kEdgeAngleSlack) >> kEdgeSectorShift;
        for (int s : {s0, s1}) {
            tested += b.edgesFrom[s][end] - b.edgesFrom[s][first];
            if (s0 == s1) break;
        }
    }
    return tested;
}

// Templates crafted to be costly, at the most minutiae each format holds: a
// comparison tests no more edge pairs than a few times a print's, whatever
// the layout (minutiae alike in a lattice or a cluster once gave each edge
// hundreds), and still gives a score by the usual promises. Minutiae repeated
// are refused in every format.
TEST(MatchScore, CraftedTemplatesCostAFewPrints) {
    REQUIRE_PRINTS();
    std::vector<Prepared> prints;
    long printCost = 0;
    for (const Print& p : Prints()) {
        prints.push_back(PrepareOk(p.charFile));
        printCost = std::max(printCost, EdgePairsTested(*prints.back(), *prints.back()));
    }
    using Layout = formats::TemplateMinutia (*)(int i, uint32_t random);
    const struct {
        const char* name;
        Layout at;
    } layouts[] = {
        {"3 x 3 pixels, every direction", [](int i, uint32_t) { return formats::TemplateMinutia{100 + i % 3, 100 + i / 3 % 3, i / 9 * 3, 8, 0}; }},
        {"a line", [](int i, uint32_t) { return formats::TemplateMinutia{10 + i % 230, 100 + i / 230, 90, 8, 0}; }},
        {"a lattice", [](int i, uint32_t) { return formats::TemplateMinutia{20 + i % 32 * 7, 20 + i / 32 * 7, 45, 8, 1}; }},
        {"16 x 16 pixels at random", [](int, uint32_t r) {
             return formats::TemplateMinutia{100 + int(r % 16), 100 + int(r / 16 % 16), int(r / 256 % 120) * 3, 8, 0}; }},
        {"one place", [](int, uint32_t) { return formats::TemplateMinutia{100, 100, 90, 8, 0}; }},
    };
    for (const auto& layout : layouts)
        for (int format = 0; format < 4; ++format) {
            const int count = format == 0 ? 50 : format == 3 ? 1000 : 255;
            formats::CharTemplate t;
            uint32_t random = 12345;
            for (int i = 0; i < count; ++i) {
                random = random * 1103515245u + 12345u;
                const formats::TemplateMinutia m = layout.at(i, random >> 8);
                const bool repeat = std::any_of(t.minutiae.begin(), t.minutiae.end(), [&](const auto& o) {
                    return o.x == m.x && o.y == m.y && o.direction == m.direction;
                });
                if (!repeat || std::string(layout.name) == "one place") t.minutiae.push_back(m);
            }
            std::vector<uint8_t> bytes;
            if (format == 0) {
                std::vector<std::array<int, 5>> list;
                for (const auto& m : t.minutiae) list.push_back({m.x, m.y, m.direction, m.quality, m.kind});
                bytes = CharFile(list);
            } else {
                bytes = format == 1 ? formats::IsoRecord(t) : format == 2 ? formats::AnsiRecord(t) : Bytes(formats::TemplateXyt(t));
            }
            const std::string what = std::string(layout.name) + " in format " + std::to_string(format);
            std::string error;
            const Prepared p = PrepareBytes(bytes.data(), bytes.size(), &error);
            if (std::string(layout.name) == "one place") {
                EXPECT_EQ(p, nullptr) << what;
                EXPECT_NE(error.find("repeats minutia 0"), std::string::npos) << what << ": " << error;
                continue;
            }
            ASSERT_NE(p, nullptr) << what << ": " << error;
            EXPECT_LE(EdgePairsTested(*p, *p), 8 * printCost) << what;
            const int self = Score(p, p);
            for (const Prepared& print : prints) {
                EXPECT_LE(EdgePairsTested(*p, *print), 8 * printCost) << what;
                EXPECT_EQ(Score(p, print), Score(print, p)) << what;
                EXPECT_LE(Score(p, print), self) << what;
            }
            // The search's index votes with the same edges.
            const Gallery gallery({p, prints[0]});
            const std::vector<Candidate> found = gallery.Search(*p, 2, 1, 0);
            ASSERT_EQ(found.size(), 2u) << what;
            EXPECT_EQ(found[0].score, self) << what;
        }
}

TEST(MatchGallery, TopCandidatesBestFirstOnAnyThreadCount) {
    REQUIRE_PRINTS();
    std::vector<Prepared> templates;
    for (int copy = 0; copy < 80; ++copy)  // enough to be shared out over threads
        for (const Print& p : Prints()) templates.push_back(PrepareOk(p.charFile));
    const Gallery gallery(templates);
    const Prepared probe = PrepareOk(Prints()[5].charFile);
    const std::vector<Candidate> one = gallery.Search(*probe, 12, 1);
    ASSERT_EQ(one.size(), 12u);
    EXPECT_EQ(one[0].index, 5);  // itself, first of its equal copies
    EXPECT_EQ(one[0].score, Score(probe, probe));
    for (size_t k = 1; k < one.size(); ++k) {
        EXPECT_TRUE(one[k - 1].score > one[k].score || (one[k - 1].score == one[k].score && one[k - 1].index < one[k].index));
        EXPECT_EQ(one[k].score, Score(probe, templates[size_t(one[k].index)]));
    }
    for (int threads : {0, 3, 8}) {
        const std::vector<Candidate> many = gallery.Search(*probe, 12, threads);
        ASSERT_EQ(many.size(), one.size());
        for (size_t k = 0; k < one.size(); ++k) {
            EXPECT_EQ(many[k].index, one[k].index);
            EXPECT_EQ(many[k].score, one[k].score);
        }
    }
    const std::vector<Candidate> strong = gallery.Search(*probe, 1000, 2, kDefaultThreshold);
    for (const Candidate& c : strong) EXPECT_GE(c.score, kDefaultThreshold);
    EXPECT_TRUE(gallery.Search(*probe, 0).empty());
    EXPECT_TRUE(Gallery().Search(*probe, 5).empty());
}

// A search indexes the probe's edges once and votes through that index; every
// gallery member must score exactly as Score, with the probe on either side of
// the comparison and after any other member (each comparison leaves its vote
// table clear for the next).
TEST(MatchGallery, SearchScoresEveryMemberAsScore) {
    REQUIRE_PRINTS();
    std::vector<Prepared> templates;
    for (const Print& p : Prints()) {
        templates.push_back(PrepareOk(p.charFile));
        templates.push_back(PrepareOk(Bytes(formats::TemplateXyt(p.decoded))));  // no map: hull and no kinds
    }
    // A lattice: every edge of one of a few lengths and angles, so that index
    // cells list many edges and vote cells collect many votes.
    std::string lattice;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 11; ++x) lattice += std::to_string(40 + 16 * x) + " " + std::to_string(40 + 16 * y) + " 90 50\n";
    for (const Prepared& t :
         {Crowded(200, 1, 60, 360), Crowded(128, 2, 25, 10), Crowded(200, 3, 30, 20), Crowded(60, 4, 40, 360),
          PrepareOk(Bytes(lattice)), PrepareOk(Bytes("120 130 45 50\n")), PrepareOk(Bytes("100 100 0 50\n300 300 0 50\n")),
          PrepareOk(Bytes(""))})
        templates.push_back(t);
    templates.push_back(Prepared());  // a slot without a template scores 0
    const Gallery gallery(templates);
    for (const Prepared& probe : templates) {
        if (!probe) continue;
        const std::vector<Candidate> all = gallery.Search(*probe, int(templates.size()), 1, 0);
        ASSERT_EQ(all.size(), templates.size());
        for (const Candidate& c : all)
            EXPECT_EQ(c.score, Score(probe, templates[size_t(c.index)])) << "probe " << (&probe - templates.data())
                                                                         << ", member " << c.index;
    }
}

// The probe index against the definition of edge agreement, edge pair by edge
// pair, in both roles and in every form the CPU runs: every vote cell as summed,
// each voted cell listed once. Scores hide a single lost vote; this does not.
// Sparse templates give edges up to the longest, crowded ones many short edges
// at every angle, and cells with more entries than a register holds.
TEST(MatchGallery, ProbeIndexVotesAsEveryEdgePair) {
    REQUIRE_PRINTS();
    std::vector<Prepared> templates;
    for (const Print& p : Prints()) templates.push_back(PrepareOk(p.charFile));
    for (int seed = 1; seed <= 4; ++seed) {
        templates.push_back(Crowded(30, seed, 700, 360));
        templates.push_back(Crowded(128, seed + 10, 160, 360));
    }
    using F = PreparedTemplate;
    auto angleGap = [](int a, int b) { return std::abs(int(int8_t(uint8_t(a - b)))); };
    const auto table = std::make_unique<VoteTable>();
    std::vector<int> expected(kMaxPrepared * kMaxPrepared);
    for (const Prepared& probe : templates) {
        const ProbeIndex index(*probe);
        for (const Prepared& other : templates)
            for (bool probeFirst : {true, false}) {
                const PreparedTemplate &a = probeFirst ? *probe : *other, &b = probeFirst ? *other : *probe;
                std::fill(expected.begin(), expected.end(), 0);
                for (int e = 0; e < a.edgeCount; ++e)
                    for (int f = 0; f < b.edgeCount; ++f) {
                        const int la = a.EdgeField(F::kLength)[e], lb = b.EdgeField(F::kLength)[f];
                        const int da = angleGap(a.EdgeField(F::kEdgeAngle)[e], b.EdgeField(F::kEdgeAngle)[f]);
                        const int dt = angleGap(a.EdgeField(F::kTurn)[e], b.EdgeField(F::kTurn)[f]);
                        if (std::abs(lb - la) > 4 + la / 16 || da > 12 || dt > 16) continue;
                        const int w = da <= 6 && dt <= 8 ? 2 : 1;
                        expected[a.EdgeField(F::kFrom)[e] * kMaxPrepared + b.EdgeField(F::kFrom)[f]] += w;
                        expected[a.EdgeField(F::kTo)[e] * kMaxPrepared + b.EdgeField(F::kTo)[f]] += w;
                    }
                for (CpuLevel level : {CpuLevel::Scalar, CpuLevel::Avx2, CpuLevel::Avx512, CpuLevel::Neon}) {
                    if (level > DetectedCpuLevel(KernelSet::Matcher)) continue;
                    const ScopedCpuLevel scoped(level);
                    table->touchedCount = 0;
                    index.Vote(*other, probeFirst, *table);
                    std::vector<bool> listed(expected.size());
                    for (int k = 0; k < table->touchedCount; ++k) {
                        const int cell = table->touched[k];
                        EXPECT_FALSE(listed[size_t(cell)]) << "cell " << cell << " listed twice";
                        listed[size_t(cell)] = true;
                    }
                    int wrong = 0;
                    for (size_t cell = 0; cell < expected.size(); ++cell) {
                        wrong += table->votes[cell] != expected[cell] || listed[cell] != (expected[cell] != 0);
                        table->votes[cell] = 0;
                    }
                    EXPECT_EQ(wrong, 0) << "probe " << (&probe - templates.data()) << ", other "
                                        << (&other - templates.data()) << (probeFirst ? ", probe first" : ", probe second")
                                        << " at level " << int(level);
                }
            }
    }
}

}  // namespace
}  // namespace revad::match
