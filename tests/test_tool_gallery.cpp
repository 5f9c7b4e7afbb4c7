// `revad gallery`, `revad verify` and `revad identify` with a gallery file,
// through the program, on real prints of the repository.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace fs = std::filesystem;
using revad::testing::Revad;
using revad::testing::Slurp;

namespace {

const std::string kPrints = std::string(REVAD_SOURCE_DIR) + "/tests/data/fingerprints";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

std::vector<std::string> Fields(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, sep);) out.push_back(f);
    return out;
}

class ToolGallery : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("revad-gallery-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        gallery_ = (dir_ / "g.rvg").string();
        const auto r = Revad("gallery create " + gallery_ + " " + kPrints + "/fvc2002-db3b " + kPrints +
                             "/fvc2004-db2b --jobs 2");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string gallery_;
};

TEST_F(ToolGallery, ListsEntriesWithSubjectsAndAddsRemovesAtomically) {
    auto r = Revad("gallery list " + gallery_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {"id,subject,minutiae", "101_5,101", "105_7,105", "110_3,110",
                                               "106_2,106", "107_4,107", "109_8,109"};
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    EXPECT_EQ(lines[0], expected[0]);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i] + ",", 0), 0u) << lines[i];

    r = Revad("gallery add " + gallery_ + " " + kPrints + "/fvc2004-db1b/110_1.pgm --subject alice");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(Revad("gallery list " + gallery_).out).back().rfind("110_1,alice,", 0), 0u);

    // A taken id or an unknown one changes nothing.
    const std::string before = Slurp(gallery_);
    r = Revad("gallery add " + gallery_ + " " + kPrints + "/fvc2004-db2b/106_2.pgm");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already holds an entry '106_2'"), std::string::npos) << r.err;
    r = Revad("gallery remove " + gallery_ + " 105_7 nosuch");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no entry 'nosuch'"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(gallery_), before);

    r = Revad("gallery remove " + gallery_ + " 105_7 110_1");
    ASSERT_EQ(r.status, 0) << r.err;
    lines = Lines(Revad("gallery list " + gallery_).out);
    ASSERT_EQ(lines.size(), 6u);
    for (const std::string& line : lines) EXPECT_TRUE(line.rfind("105_7", 0) && line.rfind("110_1", 0)) << line;
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "g.rvg");  // no temporary left
}

TEST_F(ToolGallery, IdentifyAnswersBySubjectWithTheScoresOfAFolderGallery) {
    const std::string probes = kPrints + "/fvc2002-db3b/110_3.pgm " + kPrints + "/fvc2004-db2b/107_4.pgm";
    const auto fromFile = Revad("identify " + probes + " --gallery " + gallery_ + " --top 3 --threshold 0");
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    const auto fromFolder =
        Revad("identify " + probes + " --gallery " + kPrints + "/fvc2002-db3b --top 1 --threshold 0 --jobs 1");
    ASSERT_EQ(fromFolder.status, 0) << fromFolder.err;
    const auto lines = Lines(fromFile.out);
    ASSERT_GE(lines.size(), 3u) << fromFile.out;
    EXPECT_EQ(lines[0], "probe,rank,subject,score,entry");
    const auto best = Fields(lines[1], ',');
    ASSERT_EQ(best.size(), 5u);
    EXPECT_EQ(best[1], "1");
    EXPECT_EQ(best[2], "110");
    EXPECT_EQ(best[4], "110_3");
    // The same print from the folder gallery scores the same.
    const auto folderBest = Fields(Lines(fromFolder.out)[1], ',');
    EXPECT_EQ(folderBest[3], best[3]);
    EXPECT_NE(folderBest[2].find("110_3"), std::string::npos);

    // A threshold by false-match rate says what it gives against this many entries.
    const auto byRate = Revad("identify " + probes + " --gallery " + gallery_ + " --fmr 1e-4");
    ASSERT_EQ(byRate.status, 0) << byRate.err;
    EXPECT_NE(byRate.err.find("against 6 entries"), std::string::npos) << byRate.err;
    EXPECT_EQ(Lines(byRate.out).size(), 3u) << byRate.out;  // each probe finds itself only
}

TEST_F(ToolGallery, VerifyExitsByDecision) {
    const std::string probe = kPrints + "/fvc2004-db2b/109_8.pgm";
    struct Case {
        std::string args;
        int status;
        const char* says;  // in the output or the error
    } cases[] = {
        {probe + " --gallery " + gallery_ + " --subject 109", 0, "\tmatch"},
        {probe + " --gallery " + gallery_ + " --subject 101", 1, "\tno match"},
        {probe + " --gallery " + gallery_ + " --subject 999", 3, "no subject '999'"},
        {probe + " --gallery " + gallery_, 2, "--subject"},
        {kPrints + "/nosuch.pgm --gallery " + gallery_ + " --subject 109", 3, "nosuch.pgm"},
        {probe + " --gallery " + gallery_ + " --subject 109 --fmr 1e-5", 0, "\tmatch"},
        {probe + " --gallery " + gallery_ + " --subject 109 --fmr 1e-2", 2, "1e-3, 1e-4 or 1e-5"},
        {probe + " --gallery " + gallery_ + " --subject 109 --fmr 1e-3 --threshold 5", 2, "excludes"},
    };
    for (const Case& c : cases) {
        const auto r = Revad("verify " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.args << "\n" << r.out << r.err;
    }
}

TEST_F(ToolGallery, DamagedFileIsRefusedWithOneLine) {
    const std::string bytes = Slurp(gallery_);
    const std::string cut = (dir_ / "cut.rvg").string();
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
    for (const std::string& command : {"gallery list " + cut, "gallery add " + cut + " " + kPrints + "/fvc2004-db1b",
                                       "verify " + kPrints + "/fvc2004-db1b/101_1.pgm --gallery " + cut + " --subject 101"}) {
        const auto r = Revad(command);
        EXPECT_EQ(r.status, 3) << command;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    }
    const auto r = Revad("identify " + kPrints + "/fvc2004-db1b/101_1.pgm --gallery " + cut);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(cut), bytes.substr(0, bytes.size() - 100));
}

}  // namespace
