// The revad program: exit codes, messages and files.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/tool_run.h"
#include "report/canvas.h"
#include "report/sample_print.h"
#include "report/stage_dump.h"
#include "support/golden.h"
#include "support/sample_images.h"

namespace fs = std::filesystem;
using revad::testing::Revad;
using revad::testing::Slurp;
using revad::testing::Png;
using revad::testing::SamplePrint;
using revad::testing::TempDir;
using revad::testing::ToolRun;
using revad::testing::WriteFile;

namespace {
// The sample print inside a bigger flat surround, or cut to a smaller size.
std::vector<uint8_t> Reframe(const std::vector<uint8_t>& img, int w, int h, int dx, int dy, uint8_t fill) {
    // Starts from the fill value and copies each source pixel (sx, sy) = (x - dx, y - dy) that
    // falls inside the source, so a negative offset crops. For w 220 and dx -18, output column 0
    // reads source column 18, and columns 18 to 237 are kept.
    std::vector<uint8_t> out(size_t(w) * h, fill);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x - dx, sy = y - dy;
            // The source is always indexed as 256 x 288, so img must be a print of that size.
            if (sx >= 0 && sx < 256 && sy >= 0 && sy < 288) out[size_t(y) * w + x] = img[size_t(sy) * 256 + sx];
        }
    return out;
}

// prefix + n + suffix (spelled out: g++ 12 warns wrongly on literal + to_string).
std::string Numbered(const char* prefix, size_t n, const char* suffix) {
    std::string s(prefix);
    s.append(std::to_string(n));
    return s.append(suffix);
}

// Counts newline characters, so a last line without one is not counted.
int Lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// Returns each line that contains needle, without its newline, so a test can check both how many
// lines mention a file and what each says.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
}

// Every file below a folder, by relative path, with its content.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = Slurp(e.path());
    return out;
}
}  // namespace

TEST(RevadTool, WrongUsageExits2WithOneLineAndAHint) {
    struct Case {
        const char* args;
        const char* hint;
    };
    // Each case is a usage mistake: no command, missing arguments, an unknown command, an unknown
    // format or an unknown output type. The hint points at the named command's help, or at the
    // general help when there is no known command.
    const Case cases[] = {{"", "Run 'revad --help' for more."},
                          {"dump", "Run 'revad dump --help' for more."},
                          {"dump onlyone", "Run 'revad dump --help' for more."},
                          {"frobnicate x", "Run 'revad --help' for more."},
                          {"extract x.pgm --format gif", "Run 'revad extract --help' for more."},
                          {"match a.bin", "Run 'revad match --help' for more."},
                          {"convert in.pgm", "Run 'revad convert --help' for more."},
                          {"convert in.pgm out.gif", "Run 'revad convert --help' for more."}};
    for (const Case& c : cases) {
        const ToolRun r = Revad(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // Exactly two lines: the message and the hint.
        ASSERT_EQ(Lines(r.err), 2) << c.args << "\n" << r.err;
        // rfind from position 0 can only match at the start, so the first line must begin with
        // "revad: ".
        EXPECT_EQ(r.err.rfind("revad: ", 0), 0u) << r.err;
        // Everything after the first newline must be the hint and nothing else.
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), std::string(c.hint) + "\n") << c.args;
    }
}

// Folders, missing and unreadable files where a file belongs: one line naming
// the file and the reason, in the same words from every command, and nothing written.
TEST(RevadTool, WrongInputsGetOneLineEachAndNothingWritten) {
    TempDir t;
    const fs::path folder = t.path / "folder.png", out = t.path / "out.png";
    fs::create_directories(folder);
    WriteFile(t.path / "print.png", Png(SamplePrint(1), 256, 288));
    WriteFile(t.path / "locked.png", Png(SamplePrint(1), 256, 288));
    // With no permissions the file exists but cannot be opened, unlike the missing one; the
    // permissions are given back at the end of the test.
    fs::permissions(t.path / "locked.png", fs::perms::none);
    const std::string f = folder.string(), m = (t.path / "missing.bin").string(), p = (t.path / "print.png").string();
    const std::string locked = (t.path / "locked.png").string();
    struct Case {
        std::string args;
        int status;
        std::string err;  // the whole of standard error
    };
    // err is compared whole, so each case must print exactly the lines listed. show with two
    // missing inputs reports both of them.
    std::vector<Case> cases = {
        {"dump " + f + " " + (t.path / "d").string(), 1, "revad: " + f + ": is a folder\n"},
        {"show " + f + " " + p + " -o " + out.string(), 1, "revad: " + f + ": is a folder\n"},
        {"convert " + f + " " + out.string(), 1, "revad: " + f + ": is a folder\n"},
        {"decode " + m, 1, "revad: " + m + ": no such file or folder\n"},
        {"dump " + m + " " + (t.path / "d").string(), 1, "revad: " + m + ": no such file or folder\n"},
        {"convert " + m + " " + out.string(), 1, "revad: " + m + ": no such file or folder\n"},
        {"show " + m + " " + m + "2 -o " + out.string(), 1,
         "revad: " + m + ": no such file or folder\nrevad: " + m + "2: no such file or folder\n"},
        {"show " + p + " " + m + " -o " + out.string(), 1, "revad: " + m + ": no such file or folder\n"},
    };
    // As root every file can be read.
    if (geteuid() != 0) {
        cases.push_back({"convert " + locked + " " + out.string(), 1,
                         "revad: " + locked + ": cannot open file: Permission denied\n"});
        cases.push_back({"dump " + locked + " " + (t.path / "d").string(), 1,
                         "revad: " + locked + ": cannot open file: Permission denied\n"});
    }
    for (const Case& c : cases) {
        const ToolRun r = Revad(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        // No case may leave the show or convert output, or the dump folder, behind.
        EXPECT_FALSE(fs::exists(out)) << c.args;
        EXPECT_FALSE(fs::exists(t.path / "d")) << c.args;
    }
    fs::permissions(t.path / "locked.png", fs::perms::owner_all);
}

TEST(RevadTool, ConvertRefusesAnOutputItCannotWriteAsAUsageError) {
    TempDir t;
    WriteFile(t.path / "print.png", Png(SamplePrint(1), 256, 288));
    const std::string in = (t.path / "print.png").string();
    // An output type the program cannot write is a usage error, exit 2, and nothing is created.
    const ToolRun wrong = Revad("convert " + in + " " + (t.path / "out.gif").string());
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("out.gif: the output must end in"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(t.path / "out.gif"));
    // Failing to write is not a usage error.
    const ToolRun unwritable = Revad("convert " + in + " " + (t.path / "no" / "such" / "out.pgm").string());
    EXPECT_EQ(unwritable.status, 1) << unwritable.err;
    EXPECT_EQ(Lines(unwritable.err), 1) << unwritable.err;
    const ToolRun ok = Revad("convert " + in + " " + (t.path / "out.pgm").string());
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The PGM is the 15-byte header "P5\n256 288\n255\n" followed by one byte per pixel.
    EXPECT_EQ(fs::file_size(t.path / "out.pgm"), 15u + 256 * 288);
}

TEST(RevadTool, BadInputsExit1WithOneLineAndWriteNothing) {
    TempDir t;
    WriteFile(t.path / "text.pgm", "hello");
    // The files are plain text, a PGM with a 16-bit maximum value, and a PGM whose 1000 pixel
    // bytes fall short of 256 x 288 = 73728.
    WriteFile(t.path / "deep.pgm", "P5\n256 288\n65535\n" + std::string(256 * 288, 'x'));
    WriteFile(t.path / "short.pgm", "P5\n256 288\n255\n" + std::string(1000, 'x'));
    // missing.pgm is never written, so it stands for an absent input.
    for (const char* name : {"missing.pgm", "text.pgm", "deep.pgm", "short.pgm"}) {
        const fs::path out = t.path / (std::string("out-") + name);
        // Each bad input gets its own output path, so one case's stray write cannot hide behind
        // another's.
        const ToolRun r = Revad("dump " + (t.path / name).string() + " " + out.string());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_FALSE(fs::exists(out)) << name;
    }
}

TEST(RevadTool, SampleWritesEveryStageFile) {
    TempDir t;
    const ToolRun r = Revad("sample " + (t.path / "s").string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected;
    // The expected names come from the same stage table the dump uses, keeping only stages with a
    // data file.
    for (const revad::StageOutput& o : revad::kStageOutputs)
        if (revad::HasDataFile(o)) expected.insert(revad::tooling::DumpFileName(o));
    std::set<std::string> written;
    for (const auto& [name, bytes] : Tree(t.path / "s")) written.insert(name);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(fs::file_size(t.path / "s" / "13-charfile.bin"), 256u);
    EXPECT_EQ(Slurp(t.path / "s" / "13-result.json"), "{\"result\": 1}\n");

    // The list scripts read: one line per file, its kind and the step that makes it, in step order.
    const ToolRun list = Revad("dump --list");
    // dump --list prints one tab-separated line per data file, giving the name, the kind and the
    // step, so its line count equals the size of the set above.
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(Lines(list.out), int(expected.size()));
    EXPECT_EQ(list.out.substr(0, list.out.find('\n')), "00-input.pgm\tgrey image\t0");
    EXPECT_NE(list.out.find("\n05-gabor9.pgm\tgrey image\t5\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n13-charfile.bin\tcharacter file\t13\n"), std::string::npos) << list.out;
    // --list takes no arguments, so giving some is a usage error.
    EXPECT_EQ(Revad("dump --list x.png out").status, 2);
}

TEST(RevadTool, HelpOnEveryCommandAndVersion) {
    for (const char* args : {"--help", "extract --help", "decode --help", "dump --help", "demo --help"}) {
        const ToolRun r = Revad(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << args << ": " << r.out;
    }
    const ToolRun v = Revad("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("revad ", 0), 0u) << v.out;
}

TEST(RevadTool, BadOptionsExit2BeforeTouchingAnything) {
    TempDir t;
    const std::string in = (t.path / "in.png").string();
    WriteFile(in, Png(SamplePrint(1), 256, 288));
    // Each argument list is wrong in one way: no input, an unknown format in a list, zero jobs, 20
    // dpi, an unknown option, or a missing or surplus argument. -o is added so the test can see
    // that no output folder is made.
    for (const std::string& args : std::vector<std::string>{"extract", "extract " + in + " --format bin,tiff", "extract " + in + " --jobs 0",
                                   "extract " + in + " --dpi 20", "extract " + in + " --frobnicate", "decode",
                                   "decode x.bin --format xml", "dump a b c"}) {
        const ToolRun r = Revad(args + " -o " + (t.path / "out").string());
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("for more."), std::string::npos) << args << ": " << r.err;
        EXPECT_FALSE(fs::exists(t.path / "out")) << args;
    }
}

TEST(RevadTool, ExtractReportsEachBadInputOnOneLineAndGoesOn) {
    TempDir t;
    const fs::path in = t.path / "in";
    // One valid PNG of the sample print, from which the broken variants are cut or patched.
    const std::string png = Png(SamplePrint(1), 256, 288);
    std::string deep = png, huge = png;
    deep[24] = 16;        // IHDR bit depth
    huge[16] = char(0);   // IHDR width 0x00011100 = 69888
    huge[17] = char(1);
    huge[18] = char(0x11);
    WriteFile(in / "good.png", png);
    // Half a PNG, an empty file, a 16-bit depth, an oversized width, text named .jpg and 5000 raw
    // bytes each need a different reason.
    WriteFile(in / "half.png", png.substr(0, png.size() / 2));
    WriteFile(in / "zero.png", "");
    WriteFile(in / "deep.png", deep);
    WriteFile(in / "huge.png", huge);
    WriteFile(in / "words.jpg", "this is not an image");
    WriteFile(in / "short.raw", std::string(5000, '\x80'));
    fs::create_directories(t.path / "nothing-here");
    WriteFile(t.path / "nothing-here" / "notes.txt", "no images");
    const fs::path out = t.path / "out";
    // The inputs mix a folder of files, a missing file and a folder with no images. Every output
    // format and the overlay are asked for, so any half-written file would show.
    const ToolRun r = Revad("extract " + in.string() + " " + (t.path / "missing.png").string() + " " +
                            (t.path / "nothing-here").string() + " -o " + out.string() + " --format all --overlay");
    EXPECT_EQ(r.status, 1) << r.err;
    struct Bad {
        const char* name;
        const char* reason;
    };
    // Each bad input must be named on exactly one line with its reason. The line for short.raw
    // mentions 73728, the byte count of a 256 x 288 image.
    for (const Bad& b : {Bad{"half.png", "truncated"}, Bad{"zero.png", "empty"}, Bad{"deep.png", "corrupt PNG"},
                         Bad{"huge.png", "larger than 4096"}, Bad{"words.jpg", "not a PGM, PNG, BMP, JPEG, TIFF or WSQ"},
                         Bad{"short.raw", "73728"}, Bad{"missing.png", "no such file"},
                         Bad{"nothing-here", "no images"}}) {
        const auto lines = LinesWith(r.err, b.name);
        ASSERT_EQ(lines.size(), 1u) << b.name << "\n" << r.err;
        EXPECT_NE(lines[0].find(b.reason), std::string::npos) << lines[0];
    }
    // Eight lines in all, so the good input adds nothing to standard error.
    EXPECT_EQ(Lines(r.err), 8) << r.err;
    // The good input has its outputs, in a folder named after its input folder; the bad
    // ones none, and nothing half-written is left.
    EXPECT_TRUE(fs::exists(out / "in" / "good.json"));
    EXPECT_TRUE(fs::exists(out / "in" / "good.overlay.png"));
    // Every file under out must be one of good's outputs inside the mirrored in folder.
    for (const auto& [name, bytes] : Tree(out)) EXPECT_EQ(name.rfind("in/good.", 0), 0u) << name;
    // The summary counts the seven files of the in folder and the six of them that could not be
    // read.
    EXPECT_NE(r.out.find("7 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("6 unreadable"), std::string::npos) << r.out;
}

TEST(RevadTool, AnOutputFolderThatCannotBeWrittenIsReported) {
    TempDir t;
    WriteFile(t.path / "a.png", Png(SamplePrint(1), 256, 288));
    WriteFile(t.path / "b.png", Png(SamplePrint(2), 256, 288));
    WriteFile(t.path / "blocker", "a file where the output folder should be");
    const ToolRun r = Revad("extract " + (t.path / "a.png").string() + " " + (t.path / "b.png").string() + " -o " +
                            (t.path / "blocker" / "out").string());
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"a.png", "b.png"}) {
        const auto lines = LinesWith(r.err, name);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find("cannot create folder"), std::string::npos) << lines[0];
    }
}

TEST(RevadTool, OutputsAreNamedAfterTheInputsAndMirrorTheTree) {
    TempDir t;
    const fs::path in = t.path / "scans";
    const std::string png = Png(SamplePrint(1), 256, 288);
    WriteFile(in / "a" / "p0.png", png);
    const std::vector<uint8_t> raw = SamplePrint(2);
    WriteFile(in / "a" / "p0.raw", std::string(raw.begin(), raw.end()));
    WriteFile(in / "b" / "p1.PNG", png);
    WriteFile(in / "b" / "deep" / "p2.png", png);
    WriteFile(in / "a" / "old.overlay.png", png);  // an earlier run's picture, not an input
    const ToolRun r = Revad("extract " + in.string() + " -o " + (t.path / "out").string() + " --format json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Tree(t.path / "out")) names.push_back(name);
    // p0.png and p0.raw share a stem in one folder, so their outputs keep the input extension to
    // stay apart. p1.PNG, alone with its stem, drops its extension, and old.overlay.png yields
    // nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"a/p0.png.json", "a/p0.raw.json", "b/deep/p2.json", "b/p1.json"}));
    // Without -o the outputs go beside the inputs.
    const ToolRun beside = Revad("extract " + (in / "b").string() + " --format json --overlay");
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(fs::exists(in / "b" / "p1.json"));
    EXPECT_TRUE(fs::exists(in / "b" / "p1.overlay.png"));
    EXPECT_TRUE(fs::exists(in / "b" / "deep" / "p2.overlay.png"));
    const ToolRun again = Revad("extract " + (in / "b").string() + " --format json --overlay");
    // The second run still finds two inputs: the overlays the first run wrote are not taken as
    // prints.
    EXPECT_NE(again.out.find("2 files"), std::string::npos) << again.out;
    // Its own templates in every format are not foreign files.
    for (const char* ext : {".bin", ".iso", ".ansi", ".xyt"}) WriteFile(in / "b" / (std::string("p1") + ext), "x");
    const ToolRun third = Revad("extract " + (in / "b").string() + " --format json");
    // Files named like the print's own template outputs must not be reported as a type the program
    // does not read.
    EXPECT_EQ(third.out.find("type not read"), std::string::npos) << third.out;
    // The JSON records the input path as it was found, including the upper-case extension.
    EXPECT_EQ(nlohmann::json::parse(Slurp(in / "b" / "p1.json"))["input"], (in / "b" / "p1.PNG").string());
}

TEST(RevadTool, OtherSizesAreFramedAndSaidSoOnceExactRefusesThem) {
    TempDir t;
    const std::vector<uint8_t> print = SamplePrint(3);
    // big puts the print at offset (30, 60) in a 340 x 400 frame of grey 235. small cuts 18
    // columns and 19 rows off the left and top into 220 x 250.
    WriteFile(t.path / "big.png", Png(Reframe(print, 340, 400, 30, 60, 235), 340, 400));
    WriteFile(t.path / "small.png", Png(Reframe(print, 220, 250, -18, -19, 235), 220, 250));
    WriteFile(t.path / "right.png", Png(print, 256, 288));
    const std::string inputs = (t.path / "big.png").string() + " " + (t.path / "small.png").string() + " " +
                               (t.path / "right.png").string();
    const ToolRun r = Revad("extract " + inputs + " --format json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The reframed images get one note each, one saying cropped and one saying padded, and the
    // right-sized print gets none.
    EXPECT_EQ(LinesWith(r.err, "big.png").size(), 1u) << r.err;
    EXPECT_EQ(LinesWith(r.err, "cropped to 256 x 288").size(), 1u) << r.err;
    EXPECT_EQ(LinesWith(r.err, "padded to 256 x 288").size(), 1u) << r.err;
    EXPECT_TRUE(LinesWith(r.err, "right.png").empty()) << r.err;
    const auto json = nlohmann::json::parse(Slurp(t.path / "big.json"));
    EXPECT_EQ(json["source"]["width"], 340);
    // The sample print's centre sits at about (124, 120) of its 256 x 288 frame.
    EXPECT_NEAR(json["source"]["window_origin"][0].get<int>(), 30, 20);

    // --exact refuses both reframed images with exit 1, yet still writes the right-sized one.
    const ToolRun exact = Revad("extract " + inputs + " --format json --exact -o " + (t.path / "x").string());
    EXPECT_EQ(exact.status, 1);
    EXPECT_EQ(LinesWith(exact.err, "not 256 x 288 at 500 dpi").size(), 2u) << exact.err;
    EXPECT_TRUE(fs::exists(t.path / "x" / "right.json"));
    EXPECT_FALSE(fs::exists(t.path / "x" / "big.json"));
}

TEST(RevadTool, JobsDoNotChangeAByteOfTheOutputs) {
    TempDir t;
    const fs::path in = t.path / "in";
    // Four synthetic prints. When the corpus is there, up to four real ones are added below, each
    // as PNG, as JPEG at quality 90, and in a 300 x 320 frame filled with its first pixel.
    for (uint32_t seed = 1; seed <= 4; ++seed)
        WriteFile(in / Numbered("s", seed, ".png"), Png(SamplePrint(seed), 256, 288));
    // Real prints, as PNG, as JPEG and in a bigger frame, when the corpus is there.
    const auto prints = revad::testing::CorpusPrints();
    for (size_t i = 0; i < prints.size() && i < 400; i += 100) {
        revad::io::GreyImage img;
        std::string error;
        ASSERT_TRUE(revad::io::ReadPgm(prints[i], &img, &error)) << error;
        const std::string stem = Numbered("c", i, "");
        WriteFile(in / (stem + ".png"), Png(img.pixels, 256, 288));
        ASSERT_TRUE(stbi_write_jpg((in / (stem + "-q90.jpg")).c_str(), 256, 288, 1, img.pixels.data(), 90));
        WriteFile(in / (stem + "-wide.png"), Png(Reframe(img.pixels, 300, 320, 22, 16, img.pixels[0]), 300, 320));
    }
    WriteFile(in / "broken.png", "not an image");
    const std::string common = "extract " + in.string() + " --format all --overlay --report ";
    // The same inputs run with one job and with four, into separate folders and reports.
    const ToolRun one = Revad(common + (t.path / "one.csv").string() + " --jobs 1 -o " + (t.path / "one").string());
    const ToolRun four = Revad(common + (t.path / "four.csv").string() + " --jobs 4 -o " + (t.path / "four").string());
    // Both runs exit 1, because broken.png cannot be read.
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    // Every file must exist under both folders and be byte-identical, the overlays included.
    const auto a = Tree(t.path / "one"), b = Tree(t.path / "four");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        EXPECT_TRUE(b.at(name) == bytes) << name << " differs between --jobs 1 and --jobs 4";
    }
    // Not a terminal: no progress bar, only the one message line per file.
    EXPECT_EQ(four.err.find('\r'), std::string::npos);
    EXPECT_NE(four.out.find("images/s"), std::string::npos) << four.out;

    // One report line per input, in the same order whatever the number of jobs.
    const std::string report = Slurp(t.path / "four.csv");
    // There are 4 synthetic prints plus broken.png, then three files per corpus print taken. With
    // 250 prints, (250 + 99) / 100 = 3 prints give 9 files, so 14 inputs and 15 lines with the
    // header.
    const size_t inputs = 5 + (std::min<size_t>(prints.size(), 400) + 99) / 100 * 3;
    EXPECT_EQ(size_t(Lines(report)), inputs + 1) << report;
    EXPECT_EQ(report.rfind("input,result,minutiae,image_score,core1_x,core1_y,core2_x,core2_y,milliseconds", 0), 0u);
    auto firstColumns = [](const std::string& csv) {
        std::string out;
        std::istringstream lines(csv);
        // Keeps each line up to its second comma, which is the input and result columns. Later
        // columns include milliseconds, which vary from run to run.
        for (std::string line; std::getline(lines, line);) out += line.substr(0, line.find(',', line.find(',') + 1)) + "\n";
        return out;
    };
    EXPECT_EQ(firstColumns(report), firstColumns(Slurp(t.path / "one.csv")));
    const auto broken = LinesWith(report, "broken.png");
    ASSERT_EQ(broken.size(), 1u);
    // The unreadable input still gets its report line, with result unreadable.
    EXPECT_NE(broken[0].find(",unreadable,"), std::string::npos) << broken[0];
}

TEST(RevadTool, DecodePrintsACharFileAndRefusesOthers) {
    TempDir t;
    // A char file built by hand: bytes 0 and 1 are the tag, byte 2 is the image score 90, byte 3
    // is the minutia count 5, and bytes 40 and 41 are a core that decode reports doubled, as (120,
    // 150).
    std::string file(256, '\0');
    file[0] = 3;
    file[1] = 1;
    file[2] = char(90);
    file[3] = 5;
    file[40] = char(60);
    file[41] = char(75);
    for (int k = 0; k < 5; ++k) {
        // x = 100 + k, y = 200, direction 360, quality 7, ending.
        const uint32_t v = uint32_t(100 + k) << 23 | 200u << 14 | 360u << 5 | 7u << 1;
        // Each minutia is written big-endian from byte 56, four bytes apart. The word packs x into
        // the top 9 bits, y into the next 9, direction into the next 9, and quality into bits 1 to
        // 4, with bit 0 left clear.
        for (int i = 0; i < 4; ++i) file[56 + 4 * k + i] = char(v >> (24 - 8 * i));
    }
    WriteFile(t.path / "good.bin", file);
    const ToolRun json = Revad("decode " + (t.path / "good.bin").string() + " --format json");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out).at(0);
    EXPECT_EQ(j["image_score"], 90);
    EXPECT_EQ(j["minutiae"].size(), 5u);
    EXPECT_EQ(j["minutiae"][4]["x"], 104);
    EXPECT_EQ(j["minutiae"][0]["direction"], 360);
    EXPECT_EQ(j["minutiae"][0]["kind"], "ending");
    EXPECT_EQ(j["cores"][0]["x"], 120);
    EXPECT_EQ(j["cores"][0]["y"], 150);
    const ToolRun text = Revad("decode " + (t.path / "good.bin").string());
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("5 minutiae"), std::string::npos) << text.out;

    // Changing byte 1 makes decode read the tag as 0x0302 and name it. One extra byte makes a
    // 257-byte file.
    std::string tag = file;
    tag[1] = 2;
    WriteFile(t.path / "tag.bin", tag);
    WriteFile(t.path / "long.bin", file + "x");
    for (const auto& [name, reason] : {std::pair{"tag.bin", "0x0302"}, std::pair{"long.bin", "257 bytes"},
                                       std::pair{"none.bin", "no such file or folder"}}) {
        const ToolRun r = Revad("decode " + (t.path / name).string());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

TEST(RevadTool, DumpPngAddsAViewOfEveryStep) {
    TempDir t;
    WriteFile(t.path / "print.png", Png(SamplePrint(1), 256, 288));
    const ToolRun r = Revad("dump " + (t.path / "print.png").string() + " " + (t.path / "d").string() + " --png");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t dataFiles = 0;
    // Walks the same stage table the dump uses: stages with a view must get a PNG, and the others
    // must not.
    for (const revad::StageOutput& o : revad::kStageOutputs) {
        const std::string name(o.name);
        dataFiles += revad::HasDataFile(o);
        if (!o.view) {
            EXPECT_FALSE(fs::exists(t.path / "d" / (name + ".png"))) << name;
            continue;
        }
        int w = 0, h = 0, n = 0;
        ASSERT_TRUE(stbi_info((t.path / "d" / (name + ".png")).c_str(), &w, &h, &n)) << name;
        // Images and maps are drawn at twice the size; the coloured block maps carry a legend of
        // their colours below the picture.
        if (o.picture == revad::Picture::Record || o.picture == revad::Picture::Overlay) continue;
        const bool legend = o.source == revad::Source::BlockMask || o.source == revad::Source::PeriodMap;
        EXPECT_EQ(w, 512) << name;
        // 512 x 576 is 256 x 288 drawn at twice the size; the legend adds 56 rows.
        EXPECT_EQ(h, legend ? 576 + 56 : 576) << name;
    }
    // Without --png the dump folder holds exactly the stage files.
    const ToolRun plain = Revad("dump " + (t.path / "print.png").string() + " " + (t.path / "p").string());
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Without --png no PNG is written, and the file count equals the data files counted above.
    for (const auto& [name, bytes] : Tree(t.path / "p")) EXPECT_NE(fs::path(name).extension(), ".png") << name;
    EXPECT_EQ(Tree(t.path / "p").size(), dataFiles);
}

// A print of another size or resolution is dumped as extract runs it: the same
// window first, the same character file last; --dpi and --exact as in extract.
TEST(RevadTool, DumpFramesAnyImageAsExtractDoes) {
    TempDir t;
    const std::vector<uint8_t> print = SamplePrint(3);
    WriteFile(t.path / "big.png", Png(Reframe(print, 340, 400, 30, 60, 235), 340, 400));
    WriteFile(t.path / "right.png", Png(print, 256, 288));
    // An extract of the same image at the same dpi gives the char file that the dump's last stage
    // must equal.
    const ToolRun ex = Revad("extract " + (t.path / "big.png").string() + " --dpi 600 -o " + (t.path / "x").string());
    ASSERT_EQ(ex.status, 0) << ex.err;
    const ToolRun r = Revad("dump " + (t.path / "big.png").string() + " " + (t.path / "d").string() + " --dpi 600 --png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;  // the note that it was framed, as extract gives it
    EXPECT_EQ(Slurp(t.path / "d" / "13-charfile.bin"), Slurp(t.path / "x" / "big.bin"));
    const std::string window = Slurp(t.path / "d" / "00-input.pgm");
    // The first stage is the 256 x 288 window cut from the bigger image, as an 8-bit PGM, and its
    // PNG view is twice as wide.
    EXPECT_EQ(window.substr(0, 15), "P5\n256 288\n255\n");
    int w = 0, h = 0, n = 0;
    EXPECT_TRUE(stbi_info((t.path / "d" / "00-input.png").c_str(), &w, &h, &n));
    EXPECT_EQ(w, 512);

    // An image of the right size is its own window.
    ASSERT_EQ(Revad("dump " + (t.path / "right.png").string() + " " + (t.path / "r").string()).status, 0);
    // Past the 15-byte header, a right-sized image's window is the print's pixels unchanged.
    EXPECT_EQ(Slurp(t.path / "r" / "00-input.pgm").substr(15), std::string(print.begin(), print.end()));

    // --exact refuses the reframed image on one line and creates no dump folder.
    const ToolRun exact = Revad("dump " + (t.path / "big.png").string() + " " + (t.path / "e").string() + " --exact");
    EXPECT_EQ(exact.status, 1);
    EXPECT_EQ(Lines(exact.err), 1) << exact.err;
    EXPECT_NE(exact.err.find("not 256 x 288 at 500 dpi"), std::string::npos) << exact.err;
    EXPECT_FALSE(fs::exists(t.path / "e"));
}

TEST(RevadTool, DemoSaysWhereTheResultsAre) {
    TempDir t;
    const fs::path dir = t.path / "demo";
    // demo writes its sample outputs into the folder given and prints the overlay's path on
    // standard output.
    const ToolRun r = Revad("demo " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find((dir / "sample.overlay.png").string()), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "sample.overlay.png"));
    EXPECT_TRUE(fs::exists(dir / "sample.json"));
}
