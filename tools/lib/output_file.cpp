#include "output_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace revad::tooling {

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target(path);
    std::string hidden = ".";
    hidden.append(target.filename().string());
    hidden.append(".tmp");
    hidden.append(std::to_string(getpid()));
    hidden.append("-");
    hidden.append(std::to_string(counter.fetch_add(1)));
    const std::filesystem::path temp = target.parent_path() / hidden;
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    int savedErrno = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        std::remove(temp.c_str());
        *error = "cannot write " + path + ": " + std::strerror(savedErrno);
    }
    return ok;
}

}  // namespace revad::tooling
