// The revad program: exit codes, messages and files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {
struct ToolRun {
    int status;
    std::string err;
};

ToolRun Revad(const std::string& args) {
    const fs::path errFile = fs::temp_directory_path() / ("revad-err-" + std::to_string(getpid()));
    const std::string cmd = std::string(REVAD_TOOL) + " " + args + " >/dev/null 2>" + errFile.string();
    const int raw = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(errFile);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err};
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("revad-test-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}
}  // namespace

TEST(RevadTool, WrongUsageExits2) {
    for (const char* args : {"", "dump", "dump onlyone", "frobnicate x"}) {
        const ToolRun r = Revad(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << args;
    }
}

TEST(RevadTool, BadInputsExit1WithOneLineAndWriteNothing) {
    TempDir t;
    WriteFile(t.path / "text.pgm", "hello");
    WriteFile(t.path / "small.pgm", "P5\n10 10\n255\n" + std::string(100, 'x'));
    WriteFile(t.path / "deep.pgm", "P5\n256 288\n65535\n" + std::string(256 * 288 * 2, 'x'));
    WriteFile(t.path / "short.pgm", "P5\n256 288\n255\n" + std::string(1000, 'x'));
    for (const char* name : {"missing.pgm", "text.pgm", "small.pgm", "deep.pgm", "short.pgm"}) {
        const fs::path out = t.path / (std::string("out-") + name);
        const ToolRun r = Revad("dump " + (t.path / name).string() + " " + out.string());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out)) << name;
    }
}

TEST(RevadTool, SampleWritesEveryStageFile) {
    TempDir t;
    const ToolRun r = Revad("sample " + (t.path / "s").string());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"01-smooth.pgm", "02-blockmask.pgm", "02-segment.json", "03-normalize.pgm",
                          "04-orientmap.pgm", "04-periodmap.pgm", "05-gabor9.pgm", "06-orientmap.pgm",
                          "06-periodmap.pgm", "07-gabor11.pgm", "08-refpoint.json", "09-binarize.pgm",
                          "10-fill.pgm", "11-thin.pgm", "12-clean.pgm", "13-charfile.bin", "13-result.json",
                          "13-minutiae.json"})
        EXPECT_TRUE(fs::exists(t.path / "s" / f)) << f;
    EXPECT_EQ(fs::file_size(t.path / "s" / "13-charfile.bin"), 256u);
}
