// The exported template formats read back by readers written from the format
// descriptions alone, and compared with the character file they came from.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/golden.h"
#include "template_formats.h"

namespace fs = std::filesystem;
using revad::testing::ReadBytes;
using revad::testing::TempDir;
using revad::formats::CharTemplate;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The character file, straight from its byte layout ----
struct FileMinutia {
    int x, y, direction, quality, kind;
};
struct CharFileContent {
    int score = 0;
    std::vector<FileMinutia> minutiae;
    std::vector<std::pair<int, int>> cores;  // pixels
};

CharFileContent ParseCharFile(const Bytes& b) {
    CharFileContent c;
    c.score = b[2];
    for (int k = 0; k < b[3]; ++k) {
        const uint8_t* s = &b[56 + 4 * k];
        const uint32_t v = uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
        c.minutiae.push_back({int(v >> 23), int((v >> 14) & 511), int((v >> 5) & 511), int((v >> 1) & 15),
                              int(v & 1)});
    }
    if (b[40] || b[41]) c.cores.push_back({2 * b[40], 2 * b[41]});
    if ((b[42] || b[43]) && !(b[42] == 0 && b[43] == 1)) c.cores.push_back({2 * b[42], 2 * b[43]});
    return c;
}

// Builds a character file with the given minutiae; fallback writes the marker
// in place of a second core.
Bytes MakeCharFile(const std::vector<FileMinutia>& ms, int core1x, int core1y, int core2x, int core2y, bool fallback) {
    Bytes b(256, 0);
    b[0] = 3;
    b[1] = 1;
    b[2] = 77;
    b[3] = uint8_t(ms.size());
    b[40] = uint8_t(core1x / 2);
    b[41] = uint8_t(core1y / 2);
    b[42] = fallback ? 0 : uint8_t(core2x / 2);
    b[43] = fallback ? 1 : uint8_t(core2y / 2);
    for (size_t k = 0; k < ms.size(); ++k) {
        const FileMinutia& m = ms[k];
        const uint32_t v = uint32_t(m.x) << 23 | uint32_t(m.y) << 14 | uint32_t(m.direction) << 5 |
                           uint32_t(m.quality) << 1 | uint32_t(m.kind);
        for (int i = 0; i < 4; ++i) b[56 + 4 * k + i] = uint8_t(v >> (24 - 8 * i));
    }
    return b;
}

// ---- ISO/IEC 19794-2:2005 and ANSI INCITS 378-2004 finger minutiae records ----
struct RecordMinutia {
    int type, x, y, angle, quality;
};
struct Record {
    int width = 0, height = 0, xres = 0, yres = 0, fingerQuality = -1;
    std::vector<RecordMinutia> minutiae;
    std::vector<std::pair<int, int>> cores, deltas;
};

int U16(const Bytes& b, size_t at) { return b.at(at) << 8 | b.at(at + 1); }

// Reads one record; ansi selects the 26-byte header with the 2-byte length.
::testing::AssertionResult ReadRecord(const Bytes& b, bool ansi, Record* r) {
    if (b.size() < 26 || std::string(b.begin(), b.begin() + 8) != std::string("FMR\0 20\0", 8))
        return ::testing::AssertionFailure() << "bad magic or version";
    size_t p;
    size_t length;
    if (ansi) {
        length = size_t(U16(b, 8));
        p = 8 + 2 + 4 + 2;  // length, CBEFF product id, equipment
    } else {
        length = size_t(U16(b, 8)) << 16 | size_t(U16(b, 10));
        p = 8 + 4 + 2;  // length, equipment
    }
    if (length != b.size()) return ::testing::AssertionFailure() << "length field " << length << ", record " << b.size();
    r->width = U16(b, p);
    r->height = U16(b, p + 2);
    r->xres = U16(b, p + 4);
    r->yres = U16(b, p + 6);
    if (b.at(p + 8) != 1) return ::testing::AssertionFailure() << "finger views: " << int(b[p + 8]);
    p += 10;
    r->fingerQuality = b.at(p + 2);
    const int n = b.at(p + 3);
    p += 4;
    for (int k = 0; k < n; ++k, p += 6) {
        const int w1 = U16(b, p), w2 = U16(b, p + 2);
        if (w2 >> 14) return ::testing::AssertionFailure() << "reserved bits set in minutia " << k;
        r->minutiae.push_back({w1 >> 14, w1 & 0x3FFF, w2 & 0x3FFF, b.at(p + 4), b.at(p + 5)});
    }
    const size_t extended = size_t(U16(b, p));
    p += 2;
    if (p + extended != b.size()) return ::testing::AssertionFailure() << "extended data length " << extended;
    while (p < b.size()) {
        const int type = U16(b, p), areaLength = U16(b, p + 2);
        if (areaLength < 4 || p + size_t(areaLength) > b.size()) return ::testing::AssertionFailure() << "bad area";
        if (type == 2) {
            size_t q = p + 4;
            for (auto* list : {&r->cores, &r->deltas}) {
                const int count = b.at(q++);
                for (int i = 0; i < count; ++i) {
                    const int x = U16(b, q);
                    const bool angle = (x >> 14) == 1;
                    list->push_back({x & 0x3FFF, U16(b, q + 2) & 0x3FFF});
                    q += 4 + (angle ? 1 : 0);
                }
            }
            if (q != p + size_t(areaLength)) return ::testing::AssertionFailure() << "core/delta area size";
        }
        p += size_t(areaLength);
    }
    return ::testing::AssertionSuccess();
}

// ---- NIST .xyt ----
struct XytLine {
    int x, y, theta, quality;
};
std::vector<XytLine> ReadXyt(const std::string& text) {
    std::vector<XytLine> out;
    std::istringstream in(text);
    XytLine l;
    while (in >> l.x >> l.y >> l.theta >> l.quality) out.push_back(l);
    return out;
}

// Angle between two directions in degrees, 0..180.
double AngleGap(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// The minutia directions of the character file turn clockwise as displayed;
// the standards count counter-clockwise from +x.
double Counterclockwise(int direction) { return std::fmod(360.0 - direction, 360.0); }

// Everything the three exports say, checked against the character file.
void ExpectExportsMatch(const Bytes& charFile, const Bytes& iso, const Bytes& ansi, const std::string& xyt,
                        const std::vector<std::pair<int, int>>& deltas, const std::string& what) {
    SCOPED_TRACE(what);
    const CharFileContent c = ParseCharFile(charFile);
    Record ri, ra;
    ASSERT_TRUE(ReadRecord(iso, false, &ri));
    ASSERT_TRUE(ReadRecord(ansi, true, &ra));
    const std::vector<XytLine> lines = ReadXyt(xyt);
    ASSERT_EQ(ri.minutiae.size(), c.minutiae.size());
    ASSERT_EQ(ra.minutiae.size(), c.minutiae.size());
    ASSERT_EQ(lines.size(), c.minutiae.size());
    for (const Record* r : {&ri, &ra}) {
        EXPECT_EQ(r->width, 256);
        EXPECT_EQ(r->height, 288);
        EXPECT_EQ(r->xres, 197);
        EXPECT_EQ(r->yres, 197);
        EXPECT_LE(r->fingerQuality, 100);
        EXPECT_EQ(r->cores, c.cores);
        EXPECT_EQ(r->deltas, deltas);
    }
    for (size_t k = 0; k < c.minutiae.size(); ++k) {
        const FileMinutia& m = c.minutiae[k];
        SCOPED_TRACE("minutia " + std::to_string(k));
        const double standard = Counterclockwise(m.direction);
        for (const Record* r : {&ri, &ra}) {
            const RecordMinutia& e = r->minutiae[k];
            EXPECT_EQ(e.type, m.kind == 0 ? 1 : 2);
            EXPECT_EQ(e.x, m.x);
            EXPECT_EQ(e.y, m.y);
            EXPECT_GE(e.quality, 1);
            EXPECT_LE(e.quality, 100);
            if (m.quality == 15) {
                EXPECT_EQ(e.quality, 100);
            }
        }
        EXPECT_LT(ri.minutiae[k].angle, 256);
        EXPECT_LE(AngleGap(ri.minutiae[k].angle * 1.40625, standard), 1.40625 / 2 + 1e-9);
        EXPECT_LT(ra.minutiae[k].angle, 180);
        EXPECT_LE(AngleGap(ra.minutiae[k].angle * 2.0, standard), 1.0);
        // NBIS's own convention: origin bottom-left, direction turned half a circle.
        EXPECT_EQ(lines[k].x, m.x);
        EXPECT_EQ(lines[k].y, 288 - m.y);
        EXPECT_EQ(lines[k].theta, (int(standard) + 180) % 360);
        EXPECT_EQ(lines[k].quality, ri.minutiae[k].quality);
        if (k > 0 && c.minutiae[k - 1].quality > m.quality) {
            EXPECT_GE(ri.minutiae[k - 1].quality, ri.minutiae[k].quality);
        }
    }
}

void Exports(const Bytes& charFile, Bytes* iso, Bytes* ansi, std::string* xyt) {
    CharTemplate t;
    std::string error;
    ASSERT_TRUE(revad::formats::ReadCharTemplate(charFile.data(), charFile.size(), &t, &error)) << error;
    *iso = revad::formats::IsoRecord(t);
    *ansi = revad::formats::AnsiRecord(t);
    *xyt = revad::formats::TemplateXyt(t);
}

}  // namespace

TEST(RevadFormats, DrawnCharFilesExportWithTheStandardConventions) {
    // Every quarter turn, both ends of the direction range, both kinds, the
    // extreme positions and qualities.
    const std::vector<FileMinutia> ms = {{100, 200, 360, 7, 0}, {8, 8, 0, 0, 1},     {247, 279, 90, 15, 0},
                                         {128, 144, 180, 3, 1}, {30, 40, 270, 12, 0}, {60, 70, 1, 1, 1},
                                         {61, 71, 359, 14, 0}};
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::pair<int, int>> cores;
    };
    const Case cases[] = {
        {"two cores", MakeCharFile(ms, 120, 150, 140, 100, false), {{120, 150}, {140, 100}}},
        {"fallback marker", MakeCharFile(ms, 120, 150, 140, 100, true), {{120, 150}}},
        {"no core", MakeCharFile(ms, 0, 0, 0, 0, false), {}},
    };
    for (const Case& c : cases) {
        Bytes iso, ansi;
        std::string xyt;
        Exports(c.file, &iso, &ansi, &xyt);
        ExpectExportsMatch(c.file, iso, ansi, xyt, {}, c.name);
        EXPECT_EQ(ParseCharFile(c.file).cores, c.cores) << c.name;
    }
    // One value checked by hand: direction 90 (south as displayed) is 270
    // counter-clockwise, 192 ISO units, 135 ANSI units, 90 in NBIS's convention.
    Bytes iso, ansi;
    std::string xyt;
    Exports(cases[0].file, &iso, &ansi, &xyt);
    EXPECT_EQ(iso[24 + 4 + 2 * 6 + 4], 192);
    EXPECT_EQ(ansi[26 + 4 + 2 * 6 + 4], 135);
    EXPECT_EQ(ReadXyt(xyt)[2].theta, 90);
}

TEST(RevadFormats, GoldenCharFilesExportConsistently) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const std::string& folder : folders) {
        const Bytes file = ReadBytes(fs::path(folder) / "13-charfile.bin");
        ASSERT_EQ(file.size(), 256u);
        if (file[3] == 0) continue;
        Bytes iso, ansi;
        std::string xyt;
        Exports(file, &iso, &ansi, &xyt);
        ExpectExportsMatch(file, iso, ansi, xyt, {}, folder);
    }
}

// ---- Through the program, on real prints converted to other formats ----
namespace {

int RunTool(const std::string& args) {
    const std::string cmd = std::string(REVAD_TOOL) + " " + args + " >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

TEST(RevadFormats, ExtractedExportsMatchTheirCharFiles) {
    const auto prints = revad::testing::CorpusPrints();
    if (prints.empty()) GTEST_SKIP() << "corpus not found at " << revad::testing::CorpusDir();
    TempDir t;
    // Every 60th print, as PGM, lossless PNG and JPEG.
    std::vector<std::string> stems;
    for (size_t i = 0; i < prints.size(); i += 60) {
        revad::io::GreyImage img;
        std::string error;
        ASSERT_TRUE(revad::io::ReadPgm(prints[i], &img, &error)) << error;
        const std::string stem = std::string("p").append(std::to_string(i));
        fs::create_directories(t.path / "in");
        fs::copy_file(prints[i], t.path / "in" / (stem + ".pgm"));
        ASSERT_TRUE(stbi_write_png((t.path / "in" / (stem + "-png.png")).c_str(), 256, 288, 1, img.pixels.data(), 256));
        ASSERT_TRUE(stbi_write_jpg((t.path / "in" / (stem + "-jpg.jpg")).c_str(), 256, 288, 1, img.pixels.data(), 95));
        stems.push_back(stem);
    }
    ASSERT_EQ(RunTool("extract " + (t.path / "in").string() + " --format all -o " + (t.path / "out").string()), 0);
    int templates = 0;
    for (const std::string& stem : stems)
        for (const char* variant : {"", "-png", "-jpg"}) {
            const fs::path base = t.path / "out" / (stem + variant);
            ASSERT_TRUE(fs::exists(base.string() + ".json")) << base;
            const std::string json = revad::testing::ReadText(base.string() + ".json");
            const bool ok = revad::testing::JsonInts(json, "result") == std::vector<int>{1};
            EXPECT_EQ(fs::exists(base.string() + ".bin"), ok) << base;
            if (!ok) continue;
            ++templates;
            const Bytes file = ReadBytes(base.string() + ".bin");
            ASSERT_EQ(file.size(), 256u);
            EXPECT_EQ(revad::testing::JsonInts(json, "minutia_count"), std::vector<int>{file[3]});
            Record iso;
            ASSERT_TRUE(ReadRecord(ReadBytes(base.string() + ".iso"), false, &iso));
            ExpectExportsMatch(file, ReadBytes(base.string() + ".iso"), ReadBytes(base.string() + ".ansi"),
                               revad::testing::ReadText(base.string() + ".xyt"), iso.deltas, base.string());
        }
    // The PNG holds the same pixels as the PGM, so it gives the same template.
    for (const std::string& stem : stems)
        if (fs::exists(t.path / "out" / (stem + ".bin"))) {
            EXPECT_EQ(ReadBytes(t.path / "out" / (stem + ".bin")), ReadBytes(t.path / "out" / (stem + "-png.bin")));
        }
    if (templates == 0) GTEST_SKIP() << "the pipeline yields no templates yet";
}

TEST(RevadFormats, ExtractWritesTheSameCharFilesAsTheLibrary) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    TempDir t;
    // Each golden print as the corpus PGM and as a lossless PNG and BMP of it.
    std::string inputs;
    for (const std::string& folder : folders) {
        const fs::path rel = fs::path(folder).lexically_relative(revad::testing::GoldenDumpsDir());
        const fs::path pgm = fs::path(revad::testing::CorpusDir()) / (rel.string() + ".pgm");
        revad::io::GreyImage img;
        std::string error;
        ASSERT_TRUE(revad::io::ReadPgm(pgm.string(), &img, &error)) << pgm << ": " << error;
        const fs::path dir = t.path / "in" / rel.parent_path();
        fs::create_directories(dir);
        const std::string stem = rel.filename().string();
        fs::copy_file(pgm, dir / (stem + ".pgm"));
        ASSERT_TRUE(stbi_write_png((dir / (stem + ".png")).c_str(), 256, 288, 1, img.pixels.data(), 256));
        ASSERT_TRUE(stbi_write_bmp((dir / (stem + ".bmp")).c_str(), 256, 288, 1, img.pixels.data()));
    }
    ASSERT_EQ(RunTool("extract " + (t.path / "in").string() + " --format bin -o " + (t.path / "out").string()), 0);
    for (const std::string& folder : folders) {
        const fs::path rel = fs::path(folder).lexically_relative(revad::testing::GoldenDumpsDir());
        const Bytes golden = ReadBytes(fs::path(folder) / "13-charfile.bin");
        const bool result = revad::testing::JsonInts(revad::testing::ReadText(folder + "/13-result.json"), "result") ==
                            std::vector<int>{1};
        for (const char* ext : {".pgm.bin", ".png.bin", ".bmp.bin"}) {
            const fs::path out = t.path / "out" / (rel.string() + ext);
            // Only a written template has a file; the golden file of a failed run is the zeroed buffer.
            ASSERT_EQ(fs::exists(out), result) << out;
            if (result) {
                EXPECT_EQ(ReadBytes(out), golden) << out;
            }
        }
    }
}
