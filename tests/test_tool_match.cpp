// `revad match` and `revad identify` through the program: every template format
// and images side by side, pair lists in order, gallery folders and list files,
// and unreadable inputs that leave the rest scored.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/image.h"
#include "match/matcher.h"
#include "revad.h"
#include "report/sample_print.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace revad;
using revad::testing::Slurp;
using revad::testing::WriteFile;

namespace {

using Bytes = std::vector<uint8_t>;

struct ToolRun {
    // Stays -1 when the shell did not exit normally (see Tool).
    int code = -1;
    std::string out, err;
};

std::vector<std::string> Lines(const std::string& text) {
    // Splits at '\n' only: no empty entry follows a final newline, and a '\r' stays at the end of
    // its line.
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}


// Three synthetic prints, each as an image and in every template format:
// a.bin a.iso a.ansi a.xyt a.png, b.*, c.*.
class ToolMatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A folder per process id keeps concurrent runs of the suite apart. It is held by pointer
        // because it is created in SetUpTestSuite and deleted in TearDownTestSuite.
        dir_ = new fs::path(fs::temp_directory_path() / ("revad-match-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        revad_extractor* ex = revad_extractor_new();
        uint32_t seed = 1;
        for (const char* name : {"a", "b", "c"}) {
            Bytes image(kImageSize), file(kCharFileSize);
            // Sample prints are regenerated with the next seed until revad_extract returns 1, so
            // only prints that passed extraction are kept. The seed keeps counting across names,
            // so a, b and c differ.
            do tooling::MakeSamplePrint(image.data(), seed++);
            while (revad_extract(ex, image.data(), file.data(), nullptr, nullptr) != 1);
            const fs::path base = *dir_ / name;
            WriteFile(base.string() + ".bin", file);
            for (auto [format, ext] : {std::pair{REVAD_FORMAT_ISO_19794_2, ".iso"}, {REVAD_FORMAT_ANSI_378, ".ansi"},
                                       {REVAD_FORMAT_XYT, ".xyt"}}) {
                Bytes out(REVAD_EXPORT_MAX_BYTES);
                size_t written = 0;
                // The export's return code is not checked; `written` trims the buffer to the bytes
                // produced.
                revad_export(file.data(), format, out.data(), out.size(), &written);
                out.resize(written);
                WriteFile(base.string() + ext, out);
            }
            // The image is saved as well, so the tool can be given the print and extract it
            // itself.
            stbi_write_png((base.string() + ".png").c_str(), kImageWidth, kImageHeight, 1, image.data(), kImageWidth);
        }
        revad_extractor_free(ex);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }

    static fs::path P(const std::string& name) { return *dir_ / name; }

    static ToolRun Tool(const std::string& args, const std::string& stdinText = "") {
        const fs::path out = P("stdout"), err = P("stderr"), in = P("stdin");
        WriteFile(in, stdinText);
        // Runs from the test folder, so relative names resolve there. The arguments go to the
        // shell unquoted, which is why callers escape quotes themselves.
        const std::string cmd = "cd " + dir_->string() + " && " + REVAD_TOOL + " " + args + " <" + in.string() +
                                " >" + out.string() + " 2>" + err.string();
        const int raw = std::system(cmd.c_str());
        // std::system returns a wait status; WIFEXITED and WEXITSTATUS turn it into the exit code.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }

    // The matcher's own score of two of the files.
    static int Score(const std::string& a, const std::string& b) {
        std::string error;
        const std::string ba = Slurp(P(a)), bb = Slurp(P(b));
        // One error string serves both preparations and is not checked; the tests take the score
        // as the reference value.
        return match::Score(match::PrepareBytes(reinterpret_cast<const uint8_t*>(ba.data()), ba.size(), &error),
                            match::PrepareBytes(reinterpret_cast<const uint8_t*>(bb.data()), bb.size(), &error));
    }

    static fs::path* dir_;
};
fs::path* ToolMatch::dir_ = nullptr;

}  // namespace

TEST_F(ToolMatch, OneAgainstOthersInAnyFormatOrAsAnImage) {
    const int self = Score("a.bin", "a.bin"), ab = Score("a.bin", "b.bin");
    // The test needs a self-match above the default threshold and a pair below it, or the
    // decisions below prove nothing.
    ASSERT_GE(self, match::kDefaultThreshold);
    ASSERT_LT(ab, match::kDefaultThreshold);
    const ToolRun r = Tool("match a.bin a.png a.iso a.ansi b.bin");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // The image is extracted as `revad extract` would: the very same template.
    EXPECT_EQ(lines[0], "a.bin\ta.png\t" + std::to_string(self) + "\tmatch");
    EXPECT_EQ(lines[1], "a.bin\ta.iso\t" + std::to_string(Score("a.bin", "a.iso")) + "\tmatch");
    EXPECT_EQ(lines[2], "a.bin\ta.ansi\t" + std::to_string(Score("a.bin", "a.ansi")) + "\tmatch");
    EXPECT_EQ(lines[3], "a.bin\tb.bin\t" + std::to_string(ab) + "\tno match");
    // The decision follows --threshold.
    EXPECT_EQ(Lines(Tool("match a.bin b.bin --threshold " + std::to_string(ab)).out)[0],
              "a.bin\tb.bin\t" + std::to_string(ab) + "\tmatch");
}

TEST_F(ToolMatch, UnreadableFilesAreReportedOnceAndTheRestScored) {
    // 255 bytes of 0x03, too short for a character file. noise.png has the PNG signature followed
    // by junk.
    WriteFile(P("short.bin"), Bytes(255, 0x03));
    WriteFile(P("noise.png"), std::string("\x89PNG\r\n\x1a\n broken", 16));
    const ToolRun r = Tool("match a.bin missing.bin short.bin b.xyt noise.png missing.bin");
    EXPECT_EQ(r.code, 3);
    // A line for every pair, so that the outputs line up with the arguments.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "a.bin\tmissing.bin\t-1\terror", "a.bin\tshort.bin\t-1\terror",
                                "a.bin\tb.xyt\t" + std::to_string(Score("a.bin", "b.xyt")) + "\tno match",
                                "a.bin\tnoise.png\t-1\terror", "a.bin\tmissing.bin\t-1\terror"}));
    const auto errors = Lines(r.err);
    ASSERT_EQ(errors.size(), 3u) << r.err;  // missing.bin named twice, reported once
    EXPECT_EQ(errors[0].rfind("revad: missing.bin: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("revad: short.bin: ", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("revad: noise.png: ", 0), 0u) << errors[2];

    // One name gives nothing to compare, and names next to --pairs conflict; both are usage errors
    // (2).
    EXPECT_EQ(Tool("match a.bin").code, 2);
    EXPECT_EQ(Tool("match a.bin b.bin --pairs list.txt").code, 2);
}

TEST_F(ToolMatch, PairsComeOutInInputOrderAsWritten) {
    // Enough pairs for every worker, each pair also reversed, names spelled in several ways.
    const std::vector<std::string> names = {"a.bin", "./b.iso", "c.ansi", "sub/../a.xyt", "b.png", "c.xyt"};
    fs::create_directories(P("sub"));
    std::string list;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < names.size(); ++i)
            for (size_t j = 0; j < names.size(); ++j)
                if ((i + j + size_t(round)) % 3 == 0) pairs.emplace_back(names[i], names[j]);
    // With 48 pairs the even count selects "\r\n" endings, so carriage returns must be stripped
    // from names.
    for (const auto& [a, b] : pairs) list += a + "\t" + b + (pairs.size() % 2 ? "\n" : "\r\n");
    // After the pairs come a blank line, a line with one name, and a line of spaces. Only the
    // one-name line is an error, at line pairs.size() + 2 of the list.
    list += "\nonly-one-name\n   \n";
    WriteFile(P("pairs.txt"), list);

    // The same list from a file and from standard input, with different worker counts; output
    // order must follow the list either way.
    for (const char* source : {"--pairs pairs.txt --jobs 4", "--pairs - --jobs 3"}) {
        const ToolRun r = Tool(std::string("match ") + source, list);
        EXPECT_EQ(r.code, 3) << source;  // the malformed line
        EXPECT_NE(r.err.find(":" + std::to_string(pairs.size() + 2) + ": "), std::string::npos) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), pairs.size()) << source;
        std::map<std::pair<std::string, std::string>, std::string> scores;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const auto& [a, b] = pairs[k];
            // In pair-list output the score is the last tab-separated field.
            const size_t tab = lines[k].rfind('\t');
            EXPECT_EQ(lines[k].substr(0, tab), a + "\t" + b);
            const std::string score = lines[k].substr(tab + 1);
            scores[{a, b}] = score;
            // A pair and its reverse must score alike.
            const auto reversed = scores.find(std::pair{b, a});
            if (reversed != scores.end()) {
                EXPECT_EQ(reversed->second, score) << a << " " << b;
            }
            // Pairs without an image are also checked against the matcher's own score of the
            // files.
            if (a.find(".png") == std::string::npos && b.find(".png") == std::string::npos) {
                EXPECT_EQ(score, std::to_string(Score(a, b))) << a << " " << b;
            }
        }
    }
}

TEST_F(ToolMatch, IdentifySearchesFoldersAndListsOnePrintEach) {
    // One print per path without extension: a.* counts once, as a.bin; overlays are no prints.
    fs::create_directories(P("gallery/deep"));
    for (const char* f : {"a.bin", "a.xyt", "a.png", "b.png"})
        fs::copy_file(P(f), P("gallery") / f, fs::copy_options::overwrite_existing);
    fs::copy_file(P("c.iso"), P("gallery/deep/c.iso"), fs::copy_options::overwrite_existing);
    fs::copy_file(P("b.png"), P("gallery/a.overlay.png"), fs::copy_options::overwrite_existing);
    // A name holding a comma and quotes, to check CSV quoting.
    fs::copy_file(P("a.bin"), P("x,\"y\".bin"), fs::copy_options::overwrite_existing);

    ToolRun r = Tool("identify a.png --gallery gallery --top 5 --threshold 0 --jobs 2");
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::pair<int, std::string>> expected = {{Score("a.bin", "a.bin"), "gallery/a.bin"},
                                                         {Score("a.bin", "b.bin"), "gallery/b.png"},
                                                         {Score("a.bin", "c.iso"), "gallery/deep/c.iso"}};
    // Candidates come out by score, highest first; the stable sort keeps the listed order for
    // equal scores.
    std::stable_sort(expected.begin(), expected.end(), [](auto& x, auto& y) { return x.first > y.first; });
    std::vector<std::string> want = {"probe,rank,candidate,score"};
    for (size_t k = 0; k < expected.size(); ++k)
        want.push_back("a.png," + std::to_string(k + 1) + "," + expected[k].second + "," +
                       std::to_string(expected[k].first));
    EXPECT_EQ(Lines(r.out), want);

    // By default only candidates at or above the decision threshold; names with commas quoted.
    r = Tool("identify x,\\\"y\\\".bin b.bin --gallery gallery --top 5");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "probe,rank,candidate,score",
                                "\"x,\"\"y\"\".bin\",1,gallery/a.bin," + std::to_string(Score("a.bin", "a.bin")),
                                "b.bin,1,gallery/b.png," + std::to_string(Score("b.bin", "b.bin"))}));

    // A list file: paths as written, blank lines skipped, a missing entry reported and left out.
    WriteFile(P("list.txt"), std::string("gallery/b.png\nmissing.iso\n\nc.bin\n"));
    r = Tool("identify b.bin missing-probe.bin --gallery list.txt --threshold 0 --top 1");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"probe,rank,candidate,score",
                                                       "b.bin,1,gallery/b.png," + std::to_string(Score("b.bin", "b.bin"))}));
    EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;

    // A gallery that does not exist counts as unreadable input (3), not a usage error.
    EXPECT_EQ(Tool("identify a.bin --gallery no-such-folder").code, 3);
}

namespace {

// A 16 x 16 grey TIFF whose one strip lies past the end of the file.
Bytes TiffWithoutPixels() {
    // Little-endian header with the IFD at offset 8, then its entry count of 8.
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        for (uint32_t v : {uint32_t(tag), uint32_t(type)}) t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
        for (uint32_t v : {1u, value}) t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    entry(256, 4, 16), entry(257, 4, 16), entry(258, 3, 8), entry(259, 3, 1), entry(262, 3, 1);
    // The strip offset of 4000 lies far past the 110-byte file, while the strip byte count is a
    // full 16 × 16.
    entry(273, 4, 4000), entry(278, 4, 16), entry(279, 4, 256);
    // Next-IFD offset of zero ends the file.
    t.insert(t.end(), 4, 0);
    return t;
}

}  // namespace

TEST_F(ToolMatch, BadFilesAndArgumentsAreRefusedWithAReason) {
    WriteFile(P("empty.bin"), Bytes{});
    WriteFile(P("empty.txt"), Bytes{});
    fs::create_directories(P("empty-gallery"));
    // The set holds one empty file and one good template; "evaluate" reports the empty one and
    // still exits 0.
    WriteFile(P("set/1_1.bin"), Bytes{});
    fs::copy_file(P("a.bin"), P("set/1_2.bin"), fs::copy_options::overwrite_existing);
    Bytes corrupt(kCharFileSize);
    {
        const std::string a = Slurp(P("a.bin"));
        corrupt.assign(a.begin(), a.end());
        corrupt[56] = 0x96;  // the first minutia at x 300
    }
    WriteFile(P("corrupt.bin"), corrupt);
    WriteFile(P("cut.tif"), TiffWithoutPixels());
    struct Case {
        std::string args;
        int code;
        const char* err;  // part of the message
    };
    const Case cases[] = {
        {"match empty.bin a.bin", 3, "revad: empty.bin: empty file (0 bytes)"},
        {"identify empty.bin --gallery set", 3, "revad: empty.bin: empty file (0 bytes)"},
        {"show empty.bin a.bin -o pair.png", 1, "revad: empty.bin: empty file (0 bytes)"},
        {"evaluate set", 0, "revad: set/1_1.bin: empty file (0 bytes)"},
        {"match corrupt.bin a.bin", 3, "revad: corrupt.bin: corrupt character file: minutia 0 at (30"},
        {"decode corrupt.bin", 1, "revad: corrupt.bin: corrupt character file: minutia 0 at (30"},
        {"match cut.tif a.bin", 3, "revad: cut.tif: truncated or corrupt TIFF data: pixel row 0 of 16"},
        {"identify a.bin --gallery empty-gallery", 3, "revad: empty-gallery: no templates or images in the folder"},
        {"identify a.bin --gallery empty.txt", 3, "revad: empty.txt: the list names no files"},
        // Prints where the list of templates belongs: one line, not a line per "name" in their bytes.
        {"identify a.bin --gallery a.png", 3, "revad: a.png: not a list of templates (one file name a line): it holds binary data"},
        {"identify a.bin --gallery a.bin", 3, "revad: a.bin: a template, not a list of templates"},
        {"identify a.bin --gallery a.xyt", 3, "revad: a.xyt: a template, not a list of templates"},
        {"match a.bin empty-gallery", 3, "revad: empty-gallery: is a folder"},
        {"match --pairs a.png", 3, "revad: a.png: not a list of pairs (one file name a line): it holds binary data"},
        {"identify - --gallery - ", 2, "revad: identify: standard input can hold the gallery list or a probe, not both"},
        {"identify a.bin --gallery set --threshold -5", 2, "--threshold: a score threshold is a whole number"},
        {"identify a.bin --gallery set --threshold 2.5", 2, "--threshold: a score threshold is a whole number"},
        {"match a.bin b.bin --threshold -1", 2, "--threshold: a score threshold is a whole number"},
    };
    for (const Case& c : cases) {
        const ToolRun r = Tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
        // 4294967295 is 2^32 − 1, what −1 reads as when held unsigned; no message may contain it.
        EXPECT_EQ(r.err.find("4294967295"), std::string::npos) << c.args << "\n" << r.err;
        // A bound on each message, so that refusing a binary file never prints its bytes.
        EXPECT_LT(r.err.size(), 400u) << c.args << "\n" << r.err;
        // Nothing to search: no CSV header either.
        if (c.args.find("--gallery empty") != std::string::npos) {
            EXPECT_EQ(r.out, "") << c.args;
        }
    }
}

// The exit status says the decision, as grep's does: 0 some pair matched (or some
// probe found a candidate), 1 none did, 3 something could not be read, 2 usage.
TEST_F(ToolMatch, ExitStatusCarriesTheDecision) {
    fs::create_directories(P("only-a"));
    fs::copy_file(P("a.bin"), P("only-a/a.bin"), fs::copy_options::overwrite_existing);
    WriteFile(P("ab.txt"), std::string("a.bin\tb.bin\n"));
    // The second line pairs two copies of the same print separated by a space, so this list has a
    // match.
    WriteFile(P("aa.txt"), std::string("a.bin\tb.bin\na.iso a.xyt\n"));
    const struct {
        const char* args;
        int code;
    } cases[] = {
        {"match a.bin a.iso", 0},
        {"match a.bin b.bin", 1},
        {"match a.bin b.bin a.xyt", 0},
        {"match a.bin b.bin c.bin", 1},
        {"match a.bin a.iso missing.bin", 3},
        {"match --pairs ab.txt", 1},
        {"match --pairs aa.txt", 0},
        {"match --pairs missing.txt", 3},
        {"identify a.png --gallery only-a", 0},
        {"identify b.png c.bin --gallery only-a", 1},
        {"identify b.png c.bin --gallery only-a --threshold 0", 0},
        {"identify a.png missing.bin --gallery only-a", 3},
        {"match a.bin", 2},
    };
    // A single pair is enough for 0, and unreadable input (3) outranks a match found elsewhere.
    for (const auto& c : cases) EXPECT_EQ(Tool(c.args).code, c.code) << c.args;
}

TEST_F(ToolMatch, StandardInputHoldsOnePrintAndPairsMaySplitAtSpaces) {
    const std::string ab = std::to_string(Score("a.bin", "b.bin")), aa = std::to_string(Score("a.bin", "a.bin"));
    struct Case {
        const char* args;
        const char* input;  // file whose bytes go to standard input
        std::string out;
    };
    const Case cases[] = {
        {"match - b.bin", "a.bin", "-\tb.bin\t" + ab + "\tno match\n"},
        {"match b.bin - ", "a.iso", "b.bin\t-\t" + std::to_string(Score("b.bin", "a.iso")) + "\tno match\n"},
        // An image on standard input is extracted as from a file.
        {"match a.bin -", "a.png", "a.bin\t-\t" + aa + "\tmatch\n"},
        {"identify - --gallery from-stdin", "a.png", "probe,rank,candidate,score\n-,1,from-stdin/a.bin," + aa + "\n"},
    };
    fs::create_directories(P("from-stdin"));
    fs::copy_file(P("a.bin"), P("from-stdin/a.bin"), fs::copy_options::overwrite_existing);
    fs::copy_file(P("b.png"), P("from-stdin/b.png"), fs::copy_options::overwrite_existing);
    for (const Case& c : cases) {
        const ToolRun r = Tool(c.args, Slurp(P(c.input)));
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }

    // Tabs or spaces between the names; a name with spaces needs the tab.
    fs::copy_file(P("b.bin"), P("b copy.bin"), fs::copy_options::overwrite_existing);
    // Spaces split names and surrounding spaces are dropped, while a tab keeps a name with spaces
    // whole. The fourth line's three names are refused with exit status 3, and the first three are
    // still scored.
    const std::string list = "a.bin b.bin\n  a.bin   b.bin  \na.bin\tb copy.bin\na.bin b.bin c.bin\n";
    const ToolRun r = Tool("match --pairs -", list);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"a.bin\tb.bin\t" + ab, "a.bin\tb.bin\t" + ab,
                                                       "a.bin\tb copy.bin\t" + ab}));
    EXPECT_EQ(r.err, "revad: -:4: expected two file names separated by a tab or spaces\n");
    // When standard input holds the pair list, "-" inside it cannot also name a print.
    EXPECT_EQ(Tool("match --pairs -", "- a.bin\n").err, "revad: -:1: standard input holds the list of pairs, not a print\n");
}
