// revad evaluate, revad show and the HTML reports, on a small set drawn in code:
// two fingers (shifted copies of two sample prints) and one blank scan.
#include <gtest/gtest.h>
#include <sched.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_run.h"
#include "report/canvas.h"
#include "eval/eval_prints.h"
#include "eval/eval_run.h"
#include "match/matcher.h"
#include "report/overlay.h"
#include "report/sample_print.h"
#include "support/sample_images.h"

namespace fs = std::filesystem;
using revad::testing::Revad;
using revad::testing::Slurp;
using revad::testing::TempDir;
using revad::testing::ToolRun;

namespace {

void WritePng(const fs::path& p, const std::vector<uint8_t>& grey) {
    revad::testing::WriteFile(p, revad::testing::Png(grey, 256, 288));
}

// A sample print moved by (dx, dy) on a white frame: another impression of its finger.
std::vector<uint8_t> Impression(uint32_t finger, int dx, int dy) {
    std::vector<uint8_t> print(256 * 288), out(256 * 288, 255);
    revad::tooling::MakeSamplePrint(print.data(), finger);
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 256; ++x) {
            const int sx = x - dx, sy = y - dy;
            if (sx >= 0 && sx < 256 && sy >= 0 && sy < 288) out[size_t(y) * 256 + x] = print[size_t(sy) * 256 + sx];
        }
    return out;
}

// Fingers 1 (three impressions), 2 (two) and 10 (one blank scan, no template),
// and two files that are not prints of the set.
fs::path MakeSet(const fs::path& dir) {
    WritePng(dir / "1_1.png", Impression(1, 0, 0));
    WritePng(dir / "1_2.png", Impression(1, 6, 4));
    WritePng(dir / "1_3.png", Impression(1, -5, 3));
    WritePng(dir / "2_1.png", Impression(2, 0, 0));
    WritePng(dir / "2_2.png", Impression(2, 4, -6));
    WritePng(dir / "10_1.png", std::vector<uint8_t>(256 * 288, 200));
    WritePng(dir / "scan.png", Impression(3, 0, 0));
    std::ofstream(dir / "notes.txt") << "not a print\n";
    return dir;
}

struct Line {
    std::string set, kind, a, b;
    int score;
};

std::vector<Line> ReadScores(const fs::path& p) {
    std::vector<Line> lines;
    std::istringstream in(Slurp(p));
    for (std::string row; std::getline(in, row);) {
        std::istringstream fields(row);
        Line l;
        std::string score;
        std::getline(fields, l.set, '\t');
        std::getline(fields, l.kind, '\t');
        std::getline(fields, l.a, '\t');
        std::getline(fields, l.b, '\t');
        std::getline(fields, score, '\t');
        l.score = std::stoi(score);
        lines.push_back(l);
    }
    return lines;
}

// What every report must be: one file a browser shows offline.
void ExpectSelfContained(const std::string& html) {
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    EXPECT_NE(html.find("</html>"), std::string::npos);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(EvalPairs, NamesSplitAtTheLastUnderscore) {
    struct Case {
        const char* stem;
        bool ok;
        const char* finger;
        const char* impression;
    };
    const Case cases[] = {{"101_1", true, "101", "1"}, {"left_index_3", true, "left_index", "3"},
                          {"101", false, "", ""},      {"_1", false, "", ""},
                          {"101_", false, "", ""}};
    for (const Case& c : cases) {
        std::string finger, impression;
        EXPECT_EQ(revad::tooling::SplitPrintName(c.stem, &finger, &impression), c.ok) << c.stem;
        if (c.ok) {
            EXPECT_EQ(finger + "/" + impression, std::string(c.finger) + "/" + c.impression) << c.stem;
        }
    }
}

TEST(RevadEvaluate, EveryPairOnceFailuresBelowEveryScore) {
    TempDir t;
    const fs::path set = MakeSet(t.path / "mysensor");
    const fs::path scores = t.path / "scores.tsv";
    const ToolRun r = Revad("evaluate " + set.string() + " --jobs 3 --scores " + scores.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for the misnamed print, one for the blank scan; the text file is not a print.
    EXPECT_NE(r.err.find("1 files not named FINGER_IMPRESSION"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("10_1.png: "), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 2u) << r.err;
    EXPECT_NE(r.out.find("mysensor"), std::string::npos) << r.out;

    const std::vector<Line> lines = ReadScores(scores);
    std::map<std::string, int> kinds;
    int lowestGenuine = 1 << 30, highestImpostor = -1;
    for (const Line& l : lines) {
        EXPECT_EQ(l.set, "mysensor");
        ++kinds[l.kind];
        const bool blank = l.a == "10_1.png" || l.b == "10_1.png";
        EXPECT_EQ(l.score == revad::tooling::kRejectScore, blank) << l.a << " " << l.b;
        if (blank) continue;
        if (l.kind == "genuine") lowestGenuine = std::min(lowestGenuine, l.score);
        else highestImpostor = std::max(highestImpostor, l.score);
    }
    // 3 + 1 genuine pairs; of the 15 pairs of six prints the other 11 are impostors.
    EXPECT_EQ(kinds["genuine"], 4);
    EXPECT_EQ(kinds["impostor"], 11);
    EXPECT_GE(lowestGenuine, revad::match::kDefaultThreshold);
    EXPECT_LT(highestImpostor, lowestGenuine);
    // Fingers in numeric order: 10 comes last.
    EXPECT_EQ(lines.front().a, "1_1.png");
    EXPECT_EQ(lines.back().b, "10_1.png");

    const ToolRun fvc = Revad("evaluate " + set.string() + " --protocol fvc --scores " + scores.string());
    ASSERT_EQ(fvc.status, 0) << fvc.err;
    kinds.clear();
    for (const Line& l : ReadScores(scores)) {
        ++kinds[l.kind];
        if (l.kind == "impostor") {
            EXPECT_TRUE(l.a.ends_with("_1.png") && l.b.ends_with("_1.png")) << l.a << l.b;
        }
    }
    EXPECT_EQ(kinds["genuine"], 4);
    EXPECT_EQ(kinds["impostor"], 3);
}

// --jobs defaults to the cores this process may use (its CPU affinity), not the machine's.
TEST(RevadEvaluate, JobsDefaultToTheCoresThisProcessMayUse) {
    TempDir t;
    const fs::path set = MakeSet(t.path / "s");
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    // The program inherits this thread's affinity.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const ToolRun r = Revad("evaluate " + set.string());
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" s, 1 job\n"), std::string::npos) << r.out;
}

TEST(RevadEvaluate, TemplatesScoreAsTheirImagesAndABadSetDoesNotStopTheOthers) {
    TempDir t;
    const fs::path set = MakeSet(t.path / "a");
    const fs::path before = t.path / "before.tsv", after = t.path / "after.tsv", templates = t.path / "b.tsv";
    ASSERT_EQ(Revad("evaluate " + set.string() + " --scores " + before.string()).status, 0);
    // Templates in a folder of their own, and beside the images, where the images are used.
    ASSERT_EQ(Revad("extract " + set.string() + " -o " + (t.path / "b").string()).status, 0);
    ASSERT_EQ(Revad("extract " + set.string()).status, 0);
    const ToolRun beside = Revad("evaluate " + set.string() + " --scores " + after.string());
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.err.find("comparing images; 5 files left aside (.bin character files; --format chooses)"),
              std::string::npos)
        << beside.err;
    EXPECT_EQ(Slurp(after), Slurp(before));

    const ToolRun r = Revad("evaluate " + (t.path / "b").string() + " " + (t.path / "missing").string() +
                            " --scores " + templates.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing: not a folder"), std::string::npos) << r.err;
    // The blank scan left no template, so b holds the other five prints.
    std::vector<Line> expected;
    for (const Line& l : ReadScores(before))
        if (l.score != revad::tooling::kRejectScore) expected.push_back(l);
    const std::vector<Line> got = ReadScores(templates);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(fs::path(got[i].a).stem().string() + fs::path(got[i].b).stem().string(),
                  fs::path(expected[i].a).stem().string() + fs::path(expected[i].b).stem().string());
        EXPECT_EQ(got[i].score, expected[i].score) << got[i].a << " " << got[i].b;
    }
}

// Templates of every format side by side: one format for the whole run, never
// a pair of two formats, whatever order the folder lists its files in.
TEST(RevadEvaluate, OneTemplateFormatForTheWholeRun) {
    TempDir t;
    MakeSet(t.path / "images");
    const fs::path set = t.path / "t", scores = t.path / "scores.tsv";
    ASSERT_EQ(Revad("extract " + (t.path / "images").string() + " -o " + set.string() + " --format all").status, 0);
    struct Case {
        const char* format;  // --format, or "" for the default
        const char* extension;
        const char* kind;
    };
    for (const Case& c : {Case{"", ".bin", ".bin character files"}, Case{"iso", ".iso", ".iso templates"},
                          Case{"ansi", ".ansi", ".ansi templates"}, Case{"xyt", ".xyt", ".xyt templates"}}) {
        const std::string format = *c.format ? std::string(" --format ") + c.format : "";
        const ToolRun r = Revad("evaluate " + set.string() + format + " --scores " + scores.string());
        ASSERT_EQ(r.status, 0) << c.format << "\n" << r.err;
        EXPECT_NE(r.out.find(std::string("5 prints (") + c.kind + "), 10 comparisons"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(set.string() + ": comparing " + c.kind + "; 15 files left aside"), std::string::npos)
            << r.err;
        const std::vector<Line> lines = ReadScores(scores);
        EXPECT_EQ(lines.size(), 10u) << c.format;
        for (const Line& l : lines) {
            EXPECT_EQ(fs::path(l.a).extension(), c.extension) << l.a << " " << l.b;
            EXPECT_EQ(fs::path(l.b).extension(), c.extension) << l.a << " " << l.b;
        }
    }
    const ToolRun images = Revad("evaluate " + set.string() + " --format image");
    EXPECT_EQ(images.status, 1);
    EXPECT_NE(images.err.find(": no prints as images (--format chooses)"), std::string::npos) << images.err;

    // A print without the chosen format is left out, not compared in another.
    fs::remove(set / "2_2.bin");
    const ToolRun r = Revad("evaluate " + set.string() + " --scores " + scores.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": 1 prints without .bin character files left out"), std::string::npos) << r.err;
    EXPECT_EQ(ReadScores(scores).size(), 6u);
}

std::string Percent(double rate) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f %%", rate * 100);
    return buffer;
}

TEST(RevadEvaluate, ReportIsOnePageWithTableChartsAndHardestPairs) {
    TempDir t;
    const fs::path set = MakeSet(t.path / "mysensor");
    const fs::path report = t.path / "report.html";
    const ToolRun r = Revad("evaluate " + set.string() + " --report " + report.string() + " --scores " +
                            (t.path / "scores.tsv").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = Slurp(report);
    ExpectSelfContained(html);
    EXPECT_NE(html.find("DET curves"), std::string::npos);
    // The DET chart, the error-versus-reject chart and one set's score histogram (no pooled one).
    EXPECT_EQ(Count(html, "<svg"), 3u);
    EXPECT_NE(html.find("Error against reject"), std::string::npos);
    EXPECT_NE(html.find("threshold " + std::to_string(revad::match::kDefaultThreshold)), std::string::npos);
    // 4 genuine and 11 impostor pairs, all within the gallery's cap.
    EXPECT_EQ(Count(html, "<img src=\"data:image/jpeg;base64,"), 15u);
    EXPECT_NE(html.find("10_1.png: no template"), std::string::npos);

    // The rates at the default threshold, from the scores themselves, close the row of rates.
    const int threshold = revad::match::kDefaultThreshold;
    int genuine = 0, impostor = 0, falseMatches = 0, falseNonMatches = 0;
    for (const Line& l : ReadScores(t.path / "scores.tsv")) {
        const bool g = l.kind == "genuine";
        (g ? genuine : impostor) += 1;
        (g ? falseNonMatches : falseMatches) += g ? l.score < threshold : l.score >= threshold;
    }
    ASSERT_GT(genuine * impostor, 0);
    const std::string at = std::to_string(threshold);
    EXPECT_NE(html.find("<th>FMR at " + at + "</th><th>FNMR at " + at + "</th>"), std::string::npos);
    EXPECT_NE(html.find("<td>" + Percent(double(falseMatches) / impostor) + "</td><td>" +
                        Percent(double(falseNonMatches) / genuine) + "</td><td>"),
              std::string::npos);
    // A dot on the one curve and its key in the legend.
    EXPECT_EQ(Count(html, "<circle"), 2u);
    EXPECT_NE(html.find(">threshold " + at + "</text>"), std::string::npos);
}

TEST(RevadShow, DrawsBothOverlaysAndSaysTheScore) {
    TempDir t;
    const fs::path set = MakeSet(t.path / "s");
    const fs::path out = t.path / "pair.png";
    const ToolRun r = Revad("show " + (set / "1_1.png").string() + " " + (set / "1_2.png").string() + " -o " +
                            out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("same finger"), std::string::npos) << r.out;
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load(out.string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(pixels, nullptr);
    stbi_image_free(pixels);
    EXPECT_GT(w, 2 * 256 * 3);  // two overlays at three screen pixels per print pixel
    EXPECT_GT(h, 288 * 3);

    const ToolRun bad = Revad("show " + (set / "10_1.png").string() + " " + (t.path / "none.png").string() +
                              " -o " + out.string());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(Count(bad.err, "\n"), 2u) << bad.err;
}

TEST(RevadExtract, HtmlReportHasChartsFailuresAndACappedGallery) {
    TempDir t;
    const fs::path set = MakeSet(t.path / "in");
    for (int i = 0; i < 50; ++i) WritePng(t.path / "in" / ("extra_" + std::to_string(i) + ".png"), Impression(4, i % 7, i % 5));
    const fs::path report = t.path / "report.html";
    const ToolRun r = Revad("extract " + set.string() + " -o " + (t.path / "out").string() + " --report " +
                            report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = Slurp(report);
    ExpectSelfContained(html);
    EXPECT_EQ(Count(html, "<svg"), 3u);  // minutiae, image scores and qualities
    EXPECT_NE(html.find("10_1.png</td><td>failed extraction"), std::string::npos);
    EXPECT_EQ(Count(html, "<img src=\"data:image/jpeg;base64,"), 50u);
    EXPECT_NE(html.find("The 50 lowest-scoring of 57 prints"), std::string::npos);
    // The blank scan scores lowest and leads the gallery.
    EXPECT_LT(html.find("<b>10_1.png</b>"), html.find("<b>1_1.png</b>"));
}

// Two folders holding prints of one name: each tile says which one it is.
TEST(RevadExtract, HtmlReportNamesPrintsBelowTheSharedFolder) {
    TempDir t;
    WritePng(t.path / "db1" / "1_1.png", Impression(1, 0, 0));
    WritePng(t.path / "db2" / "1_1.png", Impression(2, 0, 0));
    WritePng(t.path / "db2" / "more" / "2_1.png", Impression(3, 0, 0));
    const fs::path report = t.path / "report.html";
    const ToolRun r = Revad("extract " + (t.path / "db1").string() + " " + (t.path / "db2").string() + " -o " +
                            (t.path / "out").string() + " --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = Slurp(report);
    for (const char* name : {"db1/1_1.png", "db2/1_1.png", "db2/more/2_1.png"})
        EXPECT_EQ(Count(html, std::string("<b>") + name + "</b>"), 1u) << name;

    // One folder: names below it.
    const ToolRun one = Revad("extract " + (t.path / "db2").string() + " -o " + (t.path / "out2").string() +
                              " --report " + report.string());
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string single = Slurp(report);
    EXPECT_NE(single.find("<b>1_1.png</b>"), std::string::npos);
    EXPECT_NE(single.find("<b>more/2_1.png</b>"), std::string::npos);
}

// What a template file's overlay says of it: only what its format records.
TEST(RevadShow, TemplateLegendsSayWhatTheFormatRecords) {
    TempDir t;
    WritePng(t.path / "p.png", Impression(1, 0, 0));
    const ToolRun r = Revad("extract " + (t.path / "p.png").string() + " --format bin,iso,ansi,xyt");
    ASSERT_EQ(r.status, 0) << r.err;
    auto parse = [&](const char* ext) {
        const std::string bytes = Slurp(t.path / (std::string("p.") + ext));
        revad::match::Template parsed;
        std::string error;
        EXPECT_TRUE(revad::match::ParseTemplate(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &parsed,
                                                &error))
            << ext << ": " << error;
        return parsed;
    };
    const revad::match::Template bin = parse("bin");
    ASSERT_FALSE(bin.Empty());
    int endings = 0;
    for (const revad::match::Minutia& m : bin.minutiae) endings += m.kind == revad::match::MinutiaKind::Ending;
    const std::string n = std::to_string(bin.minutiae.size());
    const std::string kinds = n + " minutiae (" + std::to_string(endings) + " endings, " +
                              std::to_string(bin.minutiae.size() - size_t(endings)) + " bifurcations)";
    // The finger view's quality byte: after the 24-byte ISO and the 26-byte ANSI record headers.
    auto quality = [&](const char* ext, size_t view) {
        return "finger quality " + std::to_string(uint8_t(Slurp(t.path / (std::string("p.") + ext))[view + 2]));
    };
    const struct {
        const char* ext;
        std::string expected;
    } cases[] = {
        {"bin", kinds + ", image score " + std::to_string(bin.imageScore)},
        {"iso", kinds + ", " + quality("iso", 24)},
        {"ansi", kinds + ", " + quality("ansi", 26)},
        {"xyt", n + " minutiae (kind unknown)"},
    };
    for (const auto& c : cases) EXPECT_EQ(revad::tooling::TemplateSummary(parse(c.ext)), c.expected) << c.ext;

    // And show draws template files beside images.
    const ToolRun shown = Revad("show " + (t.path / "p.iso").string() + " " + (t.path / "p.xyt").string() + " -o " +
                                (t.path / "pair.png").string());
    EXPECT_EQ(shown.status, 0) << shown.err;
}

// Minutiae whose block touches the background are drawn grey, whatever their
// kind; without a mask (a template file) none are.
TEST(Overlay, MinutiaeAtTheForegroundEdgeAreGrey) {
    std::vector<uint8_t> print(256 * 288, 255), mask(32 * 36, 1), none(32 * 36, 1);
    for (int by = 5; by < 31; ++by)
        for (int bx = 5; bx < 26; ++bx) mask[size_t(by) * 32 + bx] = 0;
    revad::formats::CharTemplate t;
    t.minutiae = {{128, 144, 0, 15, 1}, {44, 144, 0, 15, 1}, {60, 44, 0, 15, 0}};
    const struct {
        const std::vector<uint8_t>* mask;
        int index;
        bool grey;
    } cases[] = {{&mask, 0, false}, {&mask, 1, true}, {&mask, 2, true}, {&none, 1, false}};
    for (const auto& c : cases) {
        const revad::tooling::Canvas overlay = revad::tooling::DrawOverlay(print.data(), c.mask->data(), t, true);
        const revad::formats::TemplateMinutia& m = t.minutiae[size_t(c.index)];
        // Halfway along the direction stroke, which runs east from the mark.
        const int x = (m.x + 3) * 3 + 10, y = m.y * 3 + 1;
        const uint8_t* px = &overlay.rgb()[size_t(y * overlay.width() + x) * 3];
        const int spread = std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]});
        SCOPED_TRACE(c.index);
        EXPECT_LT(px[1], 200);  // on the stroke, not the pale print
        EXPECT_EQ(spread < 20, c.grey) << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    }
}

}  // namespace
