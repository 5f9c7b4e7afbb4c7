// Capture quality: the faults flagged on real prints altered the ways users
// get them wrong, the score's order, the error-versus-reject curve, and the
// fronts (C API, tool).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "pipeline/gen_char_pipeline.h"
#include "eval/eval_metrics.h"
#include "batch/extract_job.h"
#include "io/image_file.h"
#include "io/pgm.h"
#include "io/print_frame.h"
#include "quality/print_quality.h"
#include "revad.h"
#include "support/golden.h"

using namespace revad;
namespace fs = std::filesystem;

namespace {

std::string Vector(const std::string& name) { return revad::testing::VectorsDir() + "/fingerprints/" + name; }

io::GreyImage Read(const std::string& name) {
    io::GreyImage g;
    std::string error;
    EXPECT_TRUE(io::ReadPgm(Vector(name), &g, &error)) << error;
    return g;
}

// Altered copies of a 256 x 288 print.
enum class Alteration { None, Upsampled, Downsampled, Inverted, Faint, Tiny };

io::GreyImage Alter(const io::GreyImage& in, Alteration a) {
    io::GreyImage g = in;
    auto at = [&](int x, int y) { return int(in.pixels[size_t(y) * in.width + x]); };
    switch (a) {
        case Alteration::None: break;
        case Alteration::Upsampled:  // twice the size, no resolution tag: framed by cropping the window
            g.width = in.width * 2, g.height = in.height * 2;
            g.pixels.resize(size_t(g.width) * g.height);
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    const int x0 = std::max(0, x - 1) / 2, y0 = std::max(0, y - 1) / 2;
                    const int x1 = std::min(in.width - 1, x0 + 1), y1 = std::min(in.height - 1, y0 + 1);
                    // Column 2k lies a quarter of a pixel before source column k, 2k + 1 a quarter after it.
                    const int fx = (x + 1) % 2, fy = (y + 1) % 2;
                    const int wx = fx ? 3 : 1, wy = fy ? 3 : 1;
                    g.pixels[size_t(y) * g.width + x] = uint8_t(
                        ((4 - wx) * (4 - wy) * at(x0, y0) + wx * (4 - wy) * at(x1, y0) + (4 - wx) * wy * at(x0, y1) +
                         wx * wy * at(x1, y1) + 8) / 16);
                }
            break;
        case Alteration::Downsampled:  // half the size: framed by padding
            g.width = in.width / 2, g.height = in.height / 2;
            g.pixels.resize(size_t(g.width) * g.height);
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x)
                    g.pixels[size_t(y) * g.width + x] =
                        uint8_t((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4);
            break;
        case Alteration::Inverted:
            for (uint8_t& p : g.pixels) p = uint8_t(255 - p);
            break;
        case Alteration::Faint:  // an eighth of the contrast, near white
            for (uint8_t& p : g.pixels) p = uint8_t(255 - (255 - p) / 8);
            break;
        case Alteration::Tiny:  // the middle ninth of the print on white
            std::fill(g.pixels.begin(), g.pixels.end(), uint8_t(255));
            for (int y = in.height / 3; y < 2 * in.height / 3; ++y)
                for (int x = in.width / 3; x < 2 * in.width / 3; ++x) g.pixels[size_t(y) * g.width + x] = uint8_t(at(x, y));
            break;
    }
    return g;
}

PrintQuality Assess(const io::GreyImage& grey) {
    io::LoadedImage image;
    image.grey = grey;
    auto frame = std::make_unique<io::PrintFrame>();
    std::string error;
    EXPECT_TRUE(io::FramePrint(image, io::FrameOptions(), frame.get(), &error)) << error;
    std::vector<uint8_t> work(frame->pixels, frame->pixels + kImageSize);
    auto state = std::make_unique<PipelineState>();
    uint8_t charFile[kCharFileSize] = {};
    const int result = GenCharPipeline(work.data(), charFile, *state);
    PrintQuality q;
    MeasureQuality(frame->pixels, *state, charFile, result, &q);
    return q;
}

}  // namespace

TEST(Quality, AlteredPrintsAreFlaggedWithTheirFault) {
    struct Case {
        const char* print;
        Alteration alteration;
        unsigned flag;
        int lowestDpi, highestDpi;  // of likely_dpi, for wrong_resolution
    };
    const Case cases[] = {
        {"fvc2000-db2b/101_4.pgm", Alteration::Upsampled, kQualityWrongResolution, 800, 1250},
        {"fvc2004-db1b/101_1.pgm", Alteration::Upsampled, kQualityWrongResolution, 800, 1250},
        {"fvc2004-db3b/107_6.pgm", Alteration::Upsampled, kQualityWrongResolution, 800, 1250},
        {"fvc2000-db2b/101_4.pgm", Alteration::Downsampled, kQualityWrongResolution, 200, 350},
        {"fvc2004-db2b/106_2.pgm", Alteration::Downsampled, kQualityWrongResolution, 200, 350},
        {"fvc2000-db2b/101_4.pgm", Alteration::Inverted, kQualityInverted, 0, 0},
        {"fvc2004-db1b/110_1.pgm", Alteration::Inverted, kQualityInverted, 0, 0},
        {"fvc2002-db3b/101_5.pgm", Alteration::Inverted, kQualityInverted, 0, 0},
        // Inverted, these show dark bands skewed to the light, as a thermal sensor's prints do.
        {"fvc2002-db2b/101_1.pgm", Alteration::Inverted, kQualityInverted, 0, 0},
        {"fvc2004-db1b/101_1.pgm", Alteration::Inverted, kQualityInverted, 0, 0},
        {"fvc2004-db4b/101_4.pgm", Alteration::Inverted, kQualityInverted, 0, 0},
        {"fvc2000-db2b/106_7.pgm", Alteration::Faint, kQualityLowContrast, 0, 0},
        {"fvc2004-db1b/101_1.pgm", Alteration::Faint, kQualityLowContrast, 0, 0},
        {"fvc2000-db2b/101_4.pgm", Alteration::Tiny, kQualityTooSmall, 0, 0},
        {"fvc2004-db4b/110_7.pgm", Alteration::Tiny, kQualityTooSmall, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.print) + " altered " + std::to_string(int(c.alteration)));
        const PrintQuality original = Assess(Read(c.print));
        const PrintQuality altered = Assess(Alter(Read(c.print), c.alteration));
        EXPECT_EQ(original.flags, 0u);
        EXPECT_TRUE(altered.flags & c.flag) << altered.flags;
        if (c.flag == kQualityWrongResolution) {
            EXPECT_GE(altered.likelyDpi, c.lowestDpi);
            EXPECT_LE(altered.likelyDpi, c.highestDpi);
            EXPECT_FALSE(altered.flags & kQualityInverted);  // polarity is left for when the scale is right
        } else {
            EXPECT_EQ(altered.likelyDpi, 0);
        }
        // A print to capture again scores below the same print captured well.
        if (c.flag != kQualityLowContrast) {
            EXPECT_LT(altered.score, original.score);
        }
    }
}

TEST(Quality, ResolutionIsJudgedFromMostOfThePrintNotSomeOfIt) {
    // A share of the window, from its left edge, replaced by the print enlarged twice about the same point.
    auto enlarged = [](const io::GreyImage& in, int share) {
        io::GreyImage g = in;
        const int width = in.width * share / 100;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < width; ++x)
                g.pixels[size_t(y) * in.width + x] = in.pixels[size_t((y + in.height / 2) / 2) * in.width + (x + in.width / 2) / 2];
        return g;
    };
    struct Case {
        const char* print;
        int share;  // percent of the width
        bool flagged;
    };
    const Case cases[] = {
        {"fvc2000-db2b/101_4.pgm", 25, false}, {"fvc2004-db2b/106_2.pgm", 25, false},
        {"fvc2000-db2b/101_4.pgm", 90, true},  {"fvc2004-db2b/106_2.pgm", 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.print) + " enlarged over " + std::to_string(c.share) + " %");
        const PrintQuality q = Assess(enlarged(Read(c.print), c.share));
        EXPECT_EQ(bool(q.flags & kQualityWrongResolution), c.flagged) << q.features.longPeriods;
    }
}

TEST(Quality, APrintDisplacedInTheWindowScoresLower) {
    // The print moved by (dx, dy) pixels, what it leaves filled with white: the
    // finger placed off the sensor's centre, cut by the window's edge.
    auto displaced = [](const io::GreyImage& in, int dx, int dy) {
        io::GreyImage g = in;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                const int sx = x - dx, sy = y - dy;
                const bool inside = sx >= 0 && sy >= 0 && sx < in.width && sy < in.height;
                g.pixels[size_t(y) * in.width + x] = inside ? in.pixels[size_t(sy) * in.width + sx] : uint8_t(255);
            }
        return g;
    };
    struct Case {
        const char* print;
        int dx, dy;
    };
    const Case cases[] = {
        {"fvc2000-db2b/101_4.pgm", 80, 0}, {"fvc2004-db1b/101_1.pgm", 0, -90}, {"fvc2004-db4b/110_7.pgm", -70, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.print) + " moved " + std::to_string(c.dx) + ", " + std::to_string(c.dy));
        const PrintQuality original = Assess(Read(c.print));
        const PrintQuality moved = Assess(displaced(Read(c.print), c.dx, c.dy));
        EXPECT_GT(moved.features.coreOffset, original.features.coreOffset);
        EXPECT_LT(moved.features.edgeShare, original.features.edgeShare);
        EXPECT_LT(moved.score, original.score);
    }
}

TEST(Quality, NoCorpusPrintIsTakenForInvertedOrAtAnotherResolution) {
    const auto prints = revad::testing::CorpusPrints();
    REVAD_REQUIRE_CORPUS(prints);
    int scored = 0;
    for (const auto& path : prints) {
        SCOPED_TRACE(path);
        io::GreyImage g;
        std::string error;
        ASSERT_TRUE(io::ReadPgm(path, &g, &error)) << error;
        const PrintQuality q = Assess(g);
        EXPECT_FALSE(q.flags & kQualityInverted);
        // This capture is an image enlarged twice: its ridges lie twice as far apart as at 500 dpi.
        const bool wide = path.find("aes3500_1") != std::string::npos;
        EXPECT_EQ(bool(q.flags & kQualityWrongResolution), wide);
        EXPECT_FALSE(q.flags & kQualityNotAPrint);
        EXPECT_GE(q.score, 0);
        EXPECT_LE(q.score, 100);
        scored += q.score > 0;
    }
    EXPECT_EQ(scored, int(prints.size()));
}

TEST(Quality, ErrorAgainstRejectDropsTheLowestQualityFirst) {
    using tooling::QualifiedGenuine;
    // Scores below 10 are misses; the two misses have the lowest qualities.
    const std::vector<QualifiedGenuine> genuine = {{50, 80, 90}, {5, 10, 90}, {40, 70, 70}, {3, 20, 30},
                                                   {60, 90, 95}, {7, 85, 99}, {30, 60, 80}, {45, 75, 75},
                                                   {55, 65, 90}, {35, 50, 60}};
    struct Case {
        double share;
        double fnmr;
    };
    const Case cases[] = {{0.0, 0.3}, {0.1, 2.0 / 9}, {0.2, 1.0 / 8}, {0.25, 1.0 / 8}, {0.3, 1.0 / 7}};
    std::vector<double> shares;
    for (const Case& c : cases) shares.push_back(c.share);
    const auto curve = tooling::ErrorRejectCurve(genuine, 10, shares);
    ASSERT_EQ(curve.size(), std::size(cases));
    for (size_t i = 0; i < curve.size(); ++i) {
        EXPECT_DOUBLE_EQ(curve[i].rejected, cases[i].share);
        EXPECT_DOUBLE_EQ(curve[i].fnmr, cases[i].fnmr) << cases[i].share;
    }
    EXPECT_TRUE(tooling::ErrorRejectCurve({}, 10, shares).empty());
    // Ties on the lower quality go by the higher one.
    const auto tie = tooling::ErrorRejectCurve({{50, 10, 90}, {5, 10, 20}}, 10, {0.5});
    EXPECT_DOUBLE_EQ(tie[0].fnmr, 0.0);

    // 1000 impostors: 0.1 % lets one through, so the threshold sits just above the second highest.
    std::vector<int> impostor(1000, 3);
    impostor[10] = 40, impostor[20] = 25, impostor[30] = 24;
    EXPECT_EQ(tooling::ThresholdForFmr(impostor, 0.001), 26);
    EXPECT_EQ(tooling::ThresholdForFmr(impostor, 0.0), 41);
}

TEST(Quality, CApiGivesTheLastExtractionsQualityAndNamesEveryFault) {
    revad_extractor* ex = revad_extractor_new();
    ASSERT_NE(ex, nullptr);
    const io::GreyImage g = Read("fvc2000-db2b/101_4.pgm");
    revad_quality_info info{7, 7, 7};
    EXPECT_EQ(revad_quality(ex, g.pixels.data(), &info), REVAD_E_ARGUMENT);
    EXPECT_EQ(info.score, 0);
    EXPECT_EQ(revad_quality(nullptr, g.pixels.data(), &info), REVAD_E_NULL);
    unsigned char charFile[REVAD_CHAR_FILE_BYTES];
    ASSERT_EQ(revad_extract(ex, g.pixels.data(), charFile, nullptr, nullptr), 1);
    ASSERT_EQ(revad_quality(ex, g.pixels.data(), &info), 0);
    const PrintQuality expected = Assess(g);
    EXPECT_EQ(info.score, expected.score);
    EXPECT_EQ(info.flags, expected.flags);
    const io::GreyImage inverted = Alter(g, Alteration::Inverted);
    revad_extract(ex, inverted.pixels.data(), charFile, nullptr, nullptr);
    ASSERT_EQ(revad_quality(ex, inverted.pixels.data(), &info), 0);
    EXPECT_TRUE(info.flags & REVAD_QUALITY_INVERTED);
    revad_extractor_free(ex);

    const std::pair<unsigned, const char*> codes[] = {{REVAD_QUALITY_TOO_SMALL, "too_small"},
                                                      {REVAD_QUALITY_LOW_CONTRAST, "low_contrast"},
                                                      {REVAD_QUALITY_WRONG_RESOLUTION, "wrong_resolution"},
                                                      {REVAD_QUALITY_INVERTED, "inverted"},
                                                      {REVAD_QUALITY_NOT_A_PRINT, "not_a_print"}};
    for (const auto& [flag, code] : codes) {
        EXPECT_STREQ(revad_quality_code(flag), code);
        EXPECT_GT(std::strlen(revad_quality_message(flag)), 10u) << code;
    }
    for (unsigned other : {0u, 3u, 32u}) {
        EXPECT_STREQ(revad_quality_code(other), "") << other;
        EXPECT_STREQ(revad_quality_message(other), "") << other;
    }
}

TEST(Quality, EnrolmentRejectsPrintsBelowTheMinimumQualityAndSaysWhy) {
    const fs::path dir = fs::temp_directory_path() / ("revad_quality_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    io::WritePgm((dir / "good.pgm").string(), 256, 288, 255, Read("fvc2000-db2b/101_4.pgm").pixels.data());
    const io::GreyImage tiny = Alter(Read("fvc2004-db4b/110_7.pgm"), Alteration::Tiny);
    io::WritePgm((dir / "tiny.pgm").string(), 256, 288, 255, tiny.pixels.data());

    tooling::ExtractOptions o;
    o.inputs = {dir.string()};
    o.outDir = (dir / "out").string();
    o.minQuality = 50;
    o.reportPath = (dir / "report.csv").string();
    std::FILE* sink = std::tmpfile();
    tooling::ExtractSummary summary;
    EXPECT_EQ(tooling::RunExtract(o, sink, sink, &summary), 0);
    std::fclose(sink);
    EXPECT_EQ(summary.templates, 1);
    EXPECT_EQ(summary.lowQuality, 1);
    EXPECT_EQ(summary.flagged[0], 1);  // too_small
    EXPECT_TRUE(fs::exists(dir / "out" / "good.bin"));
    EXPECT_FALSE(fs::exists(dir / "out" / "tiny.bin"));
    std::ifstream in(dir / "out" / "tiny.json");
    const auto j = nlohmann::json::parse(in);
    EXPECT_LT(j["quality"].get<int>(), 50);
    ASSERT_EQ(j["feedback"].size(), 1u);
    EXPECT_EQ(j["feedback"][0]["code"], "too_small");
    EXPECT_NE(j["rejected"].get<std::string>().find("quality"), std::string::npos);
    std::ifstream report(dir / "report.csv");
    const std::string csv((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(csv.find(",quality,feedback\n"), std::string::npos);
    EXPECT_NE(csv.find(",too_small\n"), std::string::npos);
    fs::remove_all(dir);
}
