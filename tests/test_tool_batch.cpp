// `revad extract` on batches as users meet them: odd file names, several input
// folders, things that are not fingerprints, pipes, interrupts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "report/canvas.h"
#include "formats/json_names.h"
#include "report/sample_print.h"
#include "support/files.h"
#include "support/golden.h"
#include "support/sample_images.h"

namespace fs = std::filesystem;
using revad::formats::CsvNameField;
using revad::testing::Png;
using revad::testing::SamplePng;
using revad::testing::Slurp;
using revad::testing::TempDir;
using revad::testing::WriteFile;

namespace {

// Runs the built revad tool as a child process and checks what it does with batches: the exit
// status, the summary on stdout or stderr, the CSV report, and which output files appear. Revad
// forks, points the child's standard streams at files, runs the tool, then reads those files back
// into a ToolResult. The other helpers build inputs: NoisePng makes random pixels, SampleBmp makes
// an enlarged sample print with a chosen declared resolution, and Files lists what a run left
// behind. Each test works in its own TempDir. The statuses checked are 0, 1, 2 and 130.
struct ToolResult {
    int status;
    std::string out, err;
};

// The tool with these arguments (given as they are, no shell), stdin from a file or /dev/null.
ToolResult Revad(const std::vector<std::string>& args, const fs::path& stdinFile = "/dev/null") {
    // The capture files are named after the test process's pid, so every call uses the same two
    // paths. This works because each call waits for its child and removes the files before
    // returning; two calls running at once from one process would write into each other's files.
    const fs::path base = fs::temp_directory_path() / ("revad-batch-run-" + std::to_string(getpid()));
    const fs::path outFile = base.string() + ".out", errFile = base.string() + ".err";
    const pid_t pid = fork();
    // Only the child runs this branch. It redirects stdin, stdout and stderr before execv so the
    // tool inherits them, and the parent can then read the tool's output from the files.
    if (pid == 0) {
        std::freopen(stdinFile.c_str(), "rb", stdin);
        std::freopen(outFile.c_str(), "wb", stdout);
        std::freopen(errFile.c_str(), "wb", stderr);
        std::vector<char*> argv{const_cast<char*>(REVAD_TOOL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(REVAD_TOOL, argv.data());
        // This line runs only if execv fails. _exit skips the test process's exit handlers and
        // stdio flushing, which this forked copy must not run; 127 follows the shell's "command
        // not found" convention.
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    // A child ended by a signal gets status -1, so it can never match any exit code a test
    // expects.
    ToolResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(outFile), Slurp(errFile)};
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

// The pixels are the low bytes of a seeded mt19937, so each seed always gives the same image. It
// has the sample print's 256 x 288 size, so only its content can lead to rejection.
std::string NoisePng(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(256 * 288);
    for (uint8_t& p : img) p = uint8_t(rng());
    return Png(img, 256, 288);
}

// A BMP of the sample print, each pixel repeated scale x scale times, declaring a resolution.
std::string SampleBmp(int scale, int dpi) {
    // Enlarges by nearest neighbour: pixel (x, y) of big takes img[y / scale][x / scale]. With
    // scale 2 the image is 512 x 576.
    std::vector<uint8_t> img(256 * 288), big(size_t(256 * scale) * 288 * scale);
    revad::tooling::MakeSamplePrint(img.data(), 1);
    for (int y = 0; y < 288 * scale; ++y)
        for (int x = 0; x < 256 * scale; ++x) big[size_t(y) * 256 * scale + x] = img[size_t(y / scale) * 256 + x / scale];
    std::string bmp;
    stbi_write_bmp_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), n); },
                           &bmp, 256 * scale, 288 * scale, 1, big.data());
    // BMP stores resolution in pixels per metre. For example, 1000 dpi / 0.0254 = 39370.08, which
    // rounds to 39370, and 2400 dpi gives 94488. In the BMP layout the horizontal value sits at
    // byte 38 and the vertical one at byte 42, each little-endian, so the loop writes the lowest
    // byte first into both.
    const uint32_t perMetre = uint32_t(dpi / 0.0254 + 0.5);
    for (int i = 0; i < 4; ++i) bmp[38 + i] = bmp[42 + i] = char(perMetre >> (8 * i));
    return bmp;
}

// Paths are made relative to root and sorted, so tests can compare them with a literal vector
// whatever order the directory walk returns.
std::vector<std::string> Files(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Valid UTF-8 passes into the CSV unchanged. Each byte of an invalid sequence becomes its own
// uppercase \xHH escape. A field that holds a comma, a quote or a newline is wrapped in quotes,
// with quotes doubled and backslashes doubled.
TEST(RevadNames, AnyBytesGoIntoCsvAndJsonAndComeBack) {
    struct Case {
        std::string name;
        bool utf8;
        std::string csv;
    };
    const Case cases[] = {
        {"plain.pgm", true, "plain.pgm"},
        {"caf\xc3\xa9 \xe6\x8c\x87\xf0\x9f\x91\x8d.png", true, "caf\xc3\xa9 \xe6\x8c\x87\xf0\x9f\x91\x8d.png"},
        {"b\xff.pgm", false, "b\\xFF.pgm"},
        {"\xc3", false, "\\xC3"},                                 // cut sequence
        {"\xc0\xaf", false, "\\xC0\\xAF"},                        // overlong '/'
        {"\xed\xb3\xbf", false, "\\xED\\xB3\\xBF"},               // an encoded surrogate
        {"\xf4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},      // past U+10FFFF
        {"a\\b\"c,d", true, "\"a\\\\b\"\"c,d\""},
        {"nl\n", true, "\"nl\n\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(revad::formats::IsValidUtf8(c.name), c.utf8) << c.csv;
        EXPECT_EQ(CsvNameField(c.name), c.csv) << c.csv;
    }
    // Base64 padding follows the input length mod 3: one byte ends in "==", two bytes end in "=",
    // and three bytes end in no padding. Empty input gives an empty string.
    for (const auto& [bytes, base64] : {std::pair{"", ""}, std::pair{"b\xff", "Yv8="}, std::pair{"ab\xff", "YWL/"},
                                        std::pair{"\xff", "/w=="}})
        EXPECT_EQ(revad::formats::Base64(bytes), base64) << base64;
}

// For the name holding a byte that is not UTF-8, the JSON "input" puts U+FFFD in place of that
// byte. It also adds "input_base64" with the raw path bytes, which valid names do not get. The
// report escapes the byte, and decode must still open the .bin written under that name. "-j 1"
// makes a single worker handle the files.
TEST(RevadNames, ANameThatIsNotUtf8DoesNotStopTheBatch) {
    TempDir t;
    const fs::path in = t.path / "in";
    WriteFile(in / "a.png", SamplePng());
    WriteFile(in / "b\xff.png", SamplePng());
    WriteFile(in / "c.png", SamplePng());
    const fs::path report = t.path / "report.csv";
    const ToolResult r = Revad({"extract", in.string(), "--format", "bin,json", "--report", report.string(), "-j", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "3 templates written")) << r.out;
    const auto json = nlohmann::json::parse(Slurp(in / "b\xff.json"));
    EXPECT_EQ(json["input"], (in / "b").string() + "\xef\xbf\xbd.png");  // U+FFFD
    EXPECT_EQ(json["input_base64"], revad::formats::Base64((in / "b\xff.png").string()));
    EXPECT_FALSE(nlohmann::json::parse(Slurp(in / "a.json")).contains("input_base64"));
    EXPECT_TRUE(Has(Slurp(report), "b\\xFF.png,template,")) << Slurp(report);
    const ToolResult decoded = Revad({"decode", "--format", "json", (in / "b\xff.bin").string(), (in / "a.bin").string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(nlohmann::json::parse(decoded.out).size(), 2u);
}

// Each input folder is mirrored under -o by its last component, even when given with a trailing
// slash. A second folder with the same last component becomes "setA-2", by its place on the
// command line, and a file given directly lands at the output root.
TEST(RevadBatch, SeveralInputFoldersKeepTheirNamesUnderTheOutput) {
    TempDir t;
    for (const char* set : {"setA", "setB", "more/setA"}) WriteFile(t.path / set / "101_1.png", SamplePng());
    WriteFile(t.path / "loose.png", SamplePng());
    const fs::path out = t.path / "out";
    const ToolResult r = Revad({"extract", (t.path / "setA").string(), (t.path / "setB/").string(),
                         (t.path / "more/setA").string(), (t.path / "loose.png").string(), "-o", out.string(),
                         "--format", "bin"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(Files(out), (std::vector<std::string>{"loose.bin", "setA-2/101_1.bin", "setA/101_1.bin",
                                                    "setB/101_1.bin"}));
    // One folder keeps the plain mirrored layout.
    const ToolResult one = Revad({"extract", (t.path / "setB").string(), "-o", (t.path / "one").string(), "--format", "bin"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(Files(t.path / "one"), std::vector<std::string>{"101_1.bin"});
}

// Both inputs would map to out/p.*. The second is counted as skipped rather than unreadable, gets
// a "skipped" line in the report, and makes the exit status 1 even though the first file
// succeeded.
TEST(RevadBatch, ANameClashIsSkippedNotUnreadable) {
    TempDir t;
    WriteFile(t.path / "a" / "p.png", SamplePng());
    WriteFile(t.path / "b" / "p.png", SamplePng());
    const fs::path report = t.path / "r.csv";
    const ToolResult r = Revad({"extract", (t.path / "a/p.png").string(), (t.path / "b/p.png").string(), "-o",
                         (t.path / "out").string(), "--report", report.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "0 unreadable, 1 skipped")) << r.out;
    EXPECT_TRUE(Has(r.err, "would overwrite those of")) << r.err;
    EXPECT_TRUE(Has(Slurp(report), "b/p.png,skipped,")) << Slurp(report);
}

// The count of "2 files" holds only if print.overlay.png and the images under dump are not taken
// as inputs. The tiny P5 file there is not a usable image, and it must cause no error either,
// since the status must be 0.
TEST(RevadBatch, FoldersNameWhatTheySkipAndLeaveOwnOutputsAlone) {
    TempDir t;
    const fs::path in = t.path / "in";
    WriteFile(in / "print.png", SamplePng());
    WriteFile(in / "notes.txt", "not an image");
    WriteFile(in / "print.overlay.png", SamplePng());
    WriteFile(in / "dump" / "00-input.pgm", "P5 1 1 255 x");
    WriteFile(in / "dump" / "09-binarize.png", SamplePng());
    fs::create_symlink("print.png", in / "link.png");
    const ToolResult r = Revad({"extract", in.string(), (in / "print.png").string(), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A link and its target are two inputs, for their outputs differ; the file named twice is one.
    EXPECT_TRUE(Has(r.out, "2 files")) << r.out;
    EXPECT_TRUE(Has(r.out, "1 file of a type not read (" + (in / "notes.txt").string() + ")")) << r.out;
    EXPECT_TRUE(fs::exists(in / "link.json") && fs::exists(in / "print.json"));
}

// A rejected image still gets a JSON file with result 0, a reason and no minutiae, but no bin or
// xyt file. The run still exits 0. Either --no-reject or --min-score 0 makes a template be
// written. A min-score of 300 ends with status 2, not the 1 that failed files give.
TEST(RevadReject, NoiseIsRejectedUnlessAskedToKeepIt) {
    TempDir t;
    WriteFile(t.path / "noise.png", NoisePng(1));
    WriteFile(t.path / "print.png", SamplePng());
    const fs::path report = t.path / "r.csv";
    const ToolResult r = Revad({"extract", (t.path / "noise.png").string(), (t.path / "print.png").string(), "--report",
                         report.string(), "--format", "bin,json,xyt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "1 template written")) << r.out;
    EXPECT_TRUE(Has(r.out, "1 rejected as not fingerprints (image score below 32)")) << r.out;
    EXPECT_FALSE(fs::exists(t.path / "noise.bin") || fs::exists(t.path / "noise.xyt"));
    const auto j = nlohmann::json::parse(Slurp(t.path / "noise.json"));
    EXPECT_EQ(j["result"], 0);
    EXPECT_TRUE(Has(j["rejected"].get<std::string>(), "below 32")) << j;
    EXPECT_TRUE(j["minutiae"].empty());
    EXPECT_TRUE(Has(Slurp(report), "noise.png,rejected,")) << Slurp(report);
    for (const std::vector<std::string>& keep : {std::vector<std::string>{"--no-reject"}, {"--min-score", "0"}}) {
        std::vector<std::string> args{"extract", (t.path / "noise.png").string(), "--format", "bin"};
        args.insert(args.end(), keep.begin(), keep.end());
        const ToolResult kept = Revad(args);
        EXPECT_TRUE(Has(kept.out, "1 template written")) << kept.out;
    }
    EXPECT_EQ(Revad({"extract", (t.path / "print.png").string(), "--min-score", "300"}).status, 2);
}

// The full corpus when it is there, else the real prints of tests/data.
TEST(RevadReject, NoCorpusPrintIsRejected) {
    // The error_code form of the walk does not throw if the folder is missing. The count then
    // stays 0, and the ASSERT reports the path.
    const std::string corpus = revad::testing::CorpusDir();
    long prints = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(corpus, ec))
        if (e.is_regular_file() && e.path().extension() == ".pgm") ++prints;
    ASSERT_GE(prints, 20) << "real prints not found under " << corpus;
    TempDir t;
    const fs::path report = t.path / "r.csv";
    const ToolResult r = Revad({"extract", corpus, "-o", (t.path / "out").string(), "--format", "bin", "--report",
                         report.string(), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = Slurp(report);
    EXPECT_FALSE(Has(csv, ",rejected,")) << csv;
    // Expects exactly one report line for each .pgm found above, plus the heading. So every print
    // must be reported once, and files that are not .pgm must add no lines.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), prints + 1) << csv;  // a heading, then a line a print
}

TEST(RevadDecode, RefusesWhatIsNotACharFileBeforeReadingIt) {
    TempDir t;
    const fs::path huge = t.path / "huge.bin";
    { std::ofstream(huge, std::ios::binary) << 'x'; }
    // 6 << 30 = 6442450944, the size the error text must quote. The tool has to refuse from the
    // file's metadata, and each refusal must be a single line on stderr.
    fs::resize_file(huge, uintmax_t(6) << 30);  // sparse: nothing is stored
    for (const auto& [path, reason] : {std::pair{t.path.string(), "is a folder"},
                                       std::pair{huge.string(), "6442450944 bytes"},
                                       std::pair{std::string("/dev/zero"), "not a regular file"}}) {
        const ToolResult r = Revad({"decode", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_TRUE(Has(r.err, reason)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Even when the only input is refused, decode with --format json prints a valid empty array.
    const ToolResult none = Revad({"decode", "--format", "json", huge.string()});
    EXPECT_EQ(nlohmann::json::parse(none.out), nlohmann::json::array());
}

TEST(RevadBatch, ALongNameThatTheSystemTakesIsWritten) {
    TempDir t;
    // 240 characters plus ".json" gives 245, under the 255-byte name limit common on Linux file
    // systems.
    const std::string name(240, 'n');  // 244 with ".png"; the outputs' names are as long
    WriteFile(t.path / (name + ".png"), SamplePng());
    const ToolResult r = Revad({"extract", (t.path / (name + ".png")).string(), "--format", "bin,json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(t.path / (name + ".json")));
    EXPECT_EQ(Files(t.path).size(), 3u);  // no temporary file left
}

// The run on a file gives the reference bytes. With "-o -" the template goes to stdout, so the
// summary moves to stderr to keep stdout exactly the binary.
TEST(RevadPipes, StdinInAndCharFileOut) {
    TempDir t;
    WriteFile(t.path / "print.png", SamplePng());
    const ToolResult file = Revad({"extract", (t.path / "print.png").string(), "--format", "bin"});
    ASSERT_EQ(file.status, 0);
    const std::string expected = Slurp(t.path / "print.bin");
    const ToolResult piped = Revad({"extract", "-", "-o", "-"}, t.path / "print.png");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected);
    EXPECT_TRUE(Has(piped.err, "1 template written")) << piped.err;
    const ToolResult quiet = Revad({"extract", "-", "-o", "-", "--quiet"}, t.path / "print.png");
    EXPECT_EQ(quiet.out, expected);
    EXPECT_EQ(quiet.err, "");
    // Stdin into a folder is named "stdin"; noise on stdin writes no character file.
    ASSERT_EQ(Revad({"extract", "-", "-o", (t.path / "o").string()}, t.path / "print.png").status, 0);
    EXPECT_EQ(Slurp(t.path / "o" / "stdin.bin"), expected);
    WriteFile(t.path / "noise.png", NoisePng(2));
    const ToolResult noise = Revad({"extract", "-", "-o", "-", "-q"}, t.path / "noise.png");
    // Noise on stdin makes the status 1 and leaves stdout empty. Giving "-" together with another
    // input while writing to "-" is a usage error, status 2.
    EXPECT_EQ(noise.status, 1);
    EXPECT_EQ(noise.out, "");
    EXPECT_TRUE(Has(noise.err, "no template written: image score")) << noise.err;
    EXPECT_EQ(Revad({"extract", "-", (t.path / "print.png").string(), "-o", "-"}).status, 2);
}

TEST(RevadBatch, QuietLeavesOnlyErrorsAndBigBatchesCountTheirFramings) {
    TempDir t;
    std::vector<uint8_t> img(256 * 288);
    revad::tooling::MakeSamplePrint(img.data(), 1);
    // The print is pasted at offset (22, 6) on a white 300 x 300 canvas. Every copy then needs
    // cropping or padding to 256 x 288. That is reported once as a count in the summary rather
    // than once per image on stderr, so bad.png's error is the only stderr line.
    std::vector<uint8_t> wide(300 * 300, 255);
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 256; ++x) wide[size_t(y + 6) * 300 + x + 22] = img[size_t(y) * 256 + x];
    const std::string png = Png(wide, 300, 300);
    for (char k = '0'; k <= '9'; ++k) WriteFile(t.path / "in" / (std::string("p") + k + ".png"), png);
    WriteFile(t.path / "in" / "bad.png", "broken");
    const ToolResult many = Revad({"extract", (t.path / "in").string(), "--format", "json"});
    EXPECT_EQ(std::count(many.err.begin(), many.err.end(), '\n'), 1) << many.err;  // bad.png only
    EXPECT_TRUE(Has(many.out, "10 images were resampled, cropped or padded")) << many.out;
    const ToolResult quiet = Revad({"extract", (t.path / "in").string(), "--format", "json", "-q"});
    // The status is 1 because bad.png failed. Quiet mode hides the summary but keeps the error
    // line.
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(Has(quiet.err, "bad.png")) << quiet.err;
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
}

TEST(RevadBatch, CtrlCWritesTheSummaryAndReportOfWhatWasDone) {
    TempDir t;
    WriteFile(t.path / "a.png", SamplePng());
    WriteFile(t.path / "c.png", SamplePng());
    const fs::path report = t.path / "r.csv", outFile = t.path / "out.txt";
    // The child reads stdin from this pipe. The parent keeps the write end open and never writes,
    // so stdin never reaches end of file and the worker blocks there.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    // One worker: a.png, then standard input, which never ends until the interrupt.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(feed[0], 0);
        // The child closes its copy of the write end, leaving the parent's as the only one.
        close(feed[1]);
        std::freopen(outFile.c_str(), "wb", stdout);
        std::freopen("/dev/null", "wb", stderr);
        execl(REVAD_TOOL, REVAD_TOOL, "extract", (t.path / "a.png").c_str(), "-", (t.path / "c.png").c_str(), "-o",
              (t.path / "out").c_str(), "-j", "1", "--report", report.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    // a.png written means the worker now waits on standard input.
    for (int i = 0; i < 6000 && !fs::exists(t.path / "out" / "a.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGINT);
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(feed[1]);
    ASSERT_TRUE(WIFEXITED(raw));
    // 130 is 128 plus SIGINT's number, 2, the usual shell status for an interrupt. The summary and
    // the report must still be written, covering only a.png. c.png was never started, so it has no
    // report line.
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_TRUE(Has(Slurp(outFile), "interrupted after 1 of 3")) << Slurp(outFile);
    const std::string csv = Slurp(report);
    EXPECT_TRUE(Has(csv, "a.png,template,")) << csv;
    EXPECT_FALSE(Has(csv, "c.png")) << csv;
    // With no --format given, a.png produced both a .bin and a .json.
    EXPECT_EQ(Files(t.path / "out"), (std::vector<std::string>{"a.bin", "a.json"}));
}

// fine.bmp is 512 x 576 and declares 1000 dpi. --exact refuses it with status 1; without --exact
// it is resampled. odd.bmp is 256 x 288 but declares 2400 dpi, which is above 1200, so that value
// is ignored and the image is read as 500 dpi. --exact then accepts it. --dpi 500 overrides the
// header, and the run prints nothing on stderr.
TEST(RevadBatch, ExactMeans256By288At500DpiAndOddResolutionsAreSaid) {
    TempDir t;
    WriteFile(t.path / "fine.bmp", SampleBmp(2, 1000));
    WriteFile(t.path / "odd.bmp", SampleBmp(1, 2400));
    const ToolResult exact = Revad({"extract", (t.path / "fine.bmp").string(), "--exact"});
    EXPECT_EQ(exact.status, 1);
    EXPECT_TRUE(Has(exact.err, "512 x 576 at 1000 dpi (file header), not 256 x 288 at 500 dpi")) << exact.err;
    const ToolResult adapted = Revad({"extract", (t.path / "fine.bmp").string()});
    EXPECT_EQ(adapted.status, 0) << adapted.err;
    EXPECT_TRUE(Has(adapted.err, "resampled to 500 dpi (256 x 288)")) << adapted.err;
    const ToolResult odd = Revad({"extract", (t.path / "odd.bmp").string(), "--exact"});
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_TRUE(Has(odd.err, "the file says 2400 dpi, above 1200: read as 500 dpi")) << odd.err;
    EXPECT_EQ(Revad({"extract", (t.path / "odd.bmp").string(), "--dpi", "500"}).err, "");
}

TEST(RevadBatch, DumpCreatesItsFolderAndSaysWhereItWrote) {
    TempDir t;
    WriteFile(t.path / "print.png", SamplePng());
    // The folder's parent does not exist yet: both are created.
    const fs::path dir = t.path / "new" / "d";
    // Checks that dump creates both missing folder levels, "new" and "d". The summary must name
    // the folder and its files, from 00-input.pgm through 13-overlay.png.
    const ToolResult r = Revad({"dump", (t.path / "print.png").string(), dir.string(), "--png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, dir.string() + "/ (00-input.pgm")) << r.out;
    EXPECT_TRUE(Has(r.out, (dir / "13-overlay.png").string())) << r.out;
}

TEST(RevadBatch, TheManualPageListsEveryOption) {
    const std::string manual = Slurp(fs::path(REVAD_SOURCE_DIR) / "docs" / "revad.1");
    ASSERT_FALSE(manual.empty());
    // Each word in a command's --help output that starts with "--" is cut at its first
    // punctuation. For example, "--min-score=N" becomes "--min-score". It must then appear in the
    // manual page in roff spelling, "\-\-min\-score".
    for (const char* command : {"extract", "decode", "dump", "demo", "transaction"}) {
        const ToolResult help = Revad({command, "--help"});
        ASSERT_EQ(help.status, 0) << command;
        std::istringstream words(help.out);
        std::string word;
        while (words >> word) {
            if (!word.starts_with("--") || word == "--help") continue;
            word = word.substr(0, word.find_first_of(",=[]().;:"));
            std::string roff;  // how the page spells it: each '-' as "\-"
            for (char c : word) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_TRUE(Has(manual, roff)) << command << " " << word;
        }
    }
}
