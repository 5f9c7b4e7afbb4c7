#pragma once
// Files for the tests: a private folder that goes away with everything in it, and
// whole files read and written at once.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace revad::testing {

// A fresh folder under the system's temporary one, named by process and by instance so that
// tests running at once in several processes, or several in one, never share it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        static std::atomic<int> made{0};
        path = std::filesystem::temp_directory_path() /
               ("revad-test-" + std::to_string(getpid()) + "-" + std::to_string(made++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The whole file; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the file whole, making the folders above it.
inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

}  // namespace revad::testing
