/*
 * Opens an input file for binary reading, after first checking with stat that the path exists and
 * is not a folder, so every command reports the same short reason; FileErrorText turns errno
 * values into that wording.
 */
#include "io/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace revad::io {

std::string FileErrorText(int errnum) {
    if (errnum == ENOENT) return "no such file or folder";
    if (errnum == EISDIR) return "is a folder";
    return std::strerror(errnum);
}

bool OpenInputFile(const std::string& path, std::ifstream* in, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = FileErrorText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "is a folder";
        return false;
    }
    // errno is cleared first so that a failed open which sets no errno gives the plain message
    // rather than a stale reason from an earlier call.
    errno = 0;
    in->open(path, std::ios::binary);
    if (!*in) {
        const int saved = errno;
        *error = saved != 0 ? "cannot open file: " + FileErrorText(saved) : "cannot open file";
        return false;
    }
    return true;
}

}  // namespace revad::io
