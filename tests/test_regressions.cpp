// Replays every input that once broke a fuzz harness (fuzz/regressions/<target>/)
// and every input of the kept fuzz corpora (fuzz/corpus/<target>/) through the same
// harness in the regular build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/fuzz_targets.h"

namespace fs = std::filesystem;

namespace {
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs every file of root/<target>/ through its harness; returns how many ran.
int ReplayFolders(const fs::path& root) {
    int replayed = 0;
    for (const auto& target : revad::fuzz::kTargets) {
        std::error_code ec;
        if (!fs::is_directory(root / target.name, ec)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(root / target.name, ec))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const auto bytes = ReadAll(file);
            const char* broken = target.run(bytes.data(), bytes.size());
            EXPECT_TRUE(broken == nullptr) << file << ": " << broken;
            ++replayed;
        }
    }
    // Unknown folders would be inputs that nothing replays.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) {
        if (!e.is_directory()) continue;
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(std::any_of(std::begin(revad::fuzz::kTargets), std::end(revad::fuzz::kTargets),
                                [&](const auto& t) { return name == t.name; }))
            << "no fuzz harness named " << name << " for " << e.path();
    }
    return replayed;
}

}  // namespace

TEST(FuzzRegressions, EveryRecordedFindingNowPasses) {
    RecordProperty("replayed", ReplayFolders(fs::path(REVAD_SOURCE_DIR) / "fuzz" / "regressions"));
}

// Every harness has a kept corpus, and all of it passes.
TEST(FuzzRegressions, KeptCorporaPass) {
    const fs::path root = fs::path(REVAD_SOURCE_DIR) / "fuzz" / "corpus";
    for (const auto& target : revad::fuzz::kTargets) {
        std::error_code ec;
        EXPECT_FALSE(fs::is_empty(root / target.name, ec) || ec) << "no kept corpus for fuzz target " << target.name
                                                 << ": scripts/fuzz-campaign.sh 0 " << target.name << " makes one";
    }
    RecordProperty("replayed", ReplayFolders(root));
}

// The shortest inputs stretch to whole images by repetition; every harness
// must take them.
TEST(FuzzRegressions, HarnessesTakeDegenerateInputs) {
    const std::vector<std::vector<uint8_t>> inputs = {{}, {0x00}, {0xFF}, {0x09}, {0x12, 0x80, 0x3F}};
    for (const auto& target : revad::fuzz::kTargets)
        for (const auto& bytes : inputs) {
            const char* broken = target.run(bytes.data(), bytes.size());
            EXPECT_TRUE(broken == nullptr) << target.name << " on " << bytes.size() << " bytes: " << broken;
        }
}

// fuzz/README.md has a line for every harness: its table is where a reader learns what is fuzzed.
TEST(FuzzRegressions, ReadmeDescribesEveryTarget) {
    const std::vector<uint8_t> bytes = ReadAll(fs::path(REVAD_SOURCE_DIR) / "fuzz" / "README.md");
    const std::string readme(bytes.begin(), bytes.end());
    ASSERT_FALSE(readme.empty());
    for (const auto& target : revad::fuzz::kTargets) {
        std::string row("| `");
        row.append(target.name).append("` |");
        EXPECT_NE(readme.find(row), std::string::npos) << "fuzz/README.md does not describe " << target.name;
    }
}
