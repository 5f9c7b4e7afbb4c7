/*
 * Writes a whole buffer to a hidden temporary file beside the target and renames it over the
 * target only after every byte is written and the file closed. On any failure the temporary file
 * is removed and the target keeps its old content. The temporary name is a dot, the target's name
 * (shortened if needed) and a suffix made of the process id and a per-process counter. Different
 * processes and threads therefore never share one.
 */
#include "io/output_file.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace revad::io {

namespace {
constexpr size_t kMaxNameBytes = 255;  // the longest file name Linux file systems take
}  // namespace

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target(path);
    std::string suffix = ".tmp";
    suffix.append(std::to_string(getpid()));
    suffix.append("-");
    suffix.append(std::to_string(counter.fetch_add(1)));
    // The temporary name must be legal wherever the final one is: as long, at most.
    const std::string name = target.filename().string();
    std::string hidden = ".";
    // Worked example: with the suffix ".tmp1234-0" (10 bytes), at most 255 - 10 - 1 = 244 bytes of
    // the name are kept, so the dot, the name and the suffix total at most 255 bytes.
    hidden.append(name, 0, std::min(name.size(), kMaxNameBytes - suffix.size() - 1));
    hidden.append(suffix);
    const std::filesystem::path temp = target.parent_path() / hidden;
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    // Saved at once, because fclose can overwrite errno.
    int savedErrno = errno;
    // fclose flushes buffered data, so it can fail too. Its errno is used only when fwrite
    // succeeded, so the first error is the one reported.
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

}  // namespace revad::io
