#pragma once
// Access to the real prints and their expected stage dumps: the full corpus next
// to the project (../shared, or REVAD_SHARED_DIR) when it is there, else the test
// vectors kept in tests/data, which have the same layout on a smaller scale.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/pgm.h"

namespace revad::testing {

inline std::string SharedDir() {
    if (const char* env = std::getenv("REVAD_SHARED_DIR")) return env;
    return std::string(REVAD_SOURCE_DIR) + "/../shared";
}
inline std::string VectorsDir() { return std::string(REVAD_SOURCE_DIR) + "/tests/data"; }

// The full corpus's folder when it exists, else the vectors' one.
inline std::string DataDir(const std::string& relative) {
    std::error_code ec;
    const std::string shared = SharedDir() + "/" + relative;
    return std::filesystem::is_directory(shared, ec) ? shared : VectorsDir() + "/" + relative;
}
inline std::string CorpusDir() { return DataDir("fingerprints"); }
inline std::string GoldenDumpsDir() { return DataDir("golden/dumps"); }

// Every *.pgm of the corpus, sorted; with REVAD_CORPUS_STRIDE=n only every n-th (for slow
// instrumented builds).
inline std::vector<std::string> CorpusPrints() {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(CorpusDir(), ec)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(CorpusDir(), ec))
        if (e.is_regular_file() && e.path().extension() == ".pgm") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    if (const char* stride = std::getenv("REVAD_CORPUS_STRIDE"); stride != nullptr && std::atoi(stride) > 1) {
        std::vector<std::string> some;
        for (size_t i = 0; i < out.size(); i += static_cast<size_t>(std::atoi(stride))) some.push_back(out[i]);
        out.swap(some);
    }
    return out;
}

// Folders with the full golden dumps of a print, sorted.
inline std::vector<std::string> GoldenDumpFolders() {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(GoldenDumpsDir(), ec)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(GoldenDumpsDir(), ec))
        if (e.is_regular_file() && e.path().filename() == "13-result.json") out.push_back(e.path().parent_path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Pixels of a dump file (image or block map); empty when it cannot be read.
inline std::vector<uint8_t> LoadDump(const std::string& folder, const std::string& name) {
    io::GreyImage img;
    std::string error;
    if (!io::ReadPgm(folder + "/" + name, &img, &error)) return {};
    return img.pixels;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The integers of "key" in a small flat JSON text: one for a number, all of
// them for an array of numbers.
inline std::vector<int> JsonInts(const std::string& text, const std::string& key) {
    std::vector<int> out;
    size_t p = text.find("\"" + key + "\"");
    if (p == std::string::npos) return out;
    p = text.find(':', p) + 1;
    while (p < text.size() && text[p] == ' ') ++p;
    const bool array = p < text.size() && text[p] == '[';
    const size_t end = array ? text.find(']', p) : text.find_first_of(",}", p);
    std::string body = text.substr(p + (array ? 1 : 0), end - p - (array ? 1 : 0));
    std::stringstream ss(body);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::stoi(item));
    return out;
}

}  // namespace revad::testing

// Skips the calling test when neither the corpus nor the vectors are there (a
// source tree without tests/data).
#define REVAD_REQUIRE_GOLDEN(folders)                                                              \
    if ((folders).empty()) GTEST_SKIP() << "golden dumps not found under " << revad::testing::GoldenDumpsDir()
#define REVAD_REQUIRE_CORPUS(prints)                                                               \
    if ((prints).empty()) GTEST_SKIP() << "fingerprint corpus not found under " << revad::testing::CorpusDir()
