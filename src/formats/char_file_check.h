#pragma once
// The values the extractor can write in each field of a character file, checked
// in one place so that the decoder and the matcher refuse the same damaged files.
// Header only: the matcher links nothing of the extractor.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "common/image.h"
#include "minutiae/minutia_lists.h"

namespace revad {

inline constexpr int kMinCharMinutiae = 5;  // fewer kept minutiae fail the extraction

// Why a file with the tag and a nonzero minutia count is not one the extractor
// writes; text is empty when every field is in range.
struct CharFileFault {
    char text[72] = {};
    explicit operator bool() const { return text[0] != 0; }
};

namespace char_file_check {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline CharFileFault Fault(const char* format, ...) {
    CharFileFault f;
    va_list args;
    va_start(args, format);
    std::vsnprintf(f.text, sizeof f.text, format, args);
    va_end(args);
    return f;
}

// Halved coordinates of a reference point: both 0 (none), or both inside the image.
// A real point never lies on row or column 0.
inline bool PointInRange(int halfX, int halfY) {
    if (halfX == 0 && halfY == 0) return true;
    return halfX > 0 && halfY > 0 && 2 * halfX < kImageWidth && 2 * halfY < kImageHeight;
}

}  // namespace char_file_check

inline CharFileFault FindCharFileFault(const uint8_t* b) {
    using char_file_check::Fault;
    const int count = b[3];
    if (count < kMinCharMinutiae || count > MAX_CHAR_MINUTIAE)
        return Fault("minutia count %d; a template holds %d..%d", count, kMinCharMinutiae, MAX_CHAR_MINUTIAE);
    for (int i : {4, 5, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55})
        if (b[i] != 0) return Fault("reserved byte %d is %d, not 0", i, b[i]);
    // Bit 0 of a mask summary row stands for no cell.
    for (int r = 0; r < 17; ++r)
        if (b[7 + 2 * r] & 1) return Fault("mask summary row %d has its unused bit 0 set", r);
    const bool fallback = b[42] == 0 && b[43] == 1;
    if (!char_file_check::PointInRange(b[40], b[41]))
        return Fault("first core at (%d, %d), outside the image", 2 * b[40], 2 * b[41]);
    if (!fallback && !char_file_check::PointInRange(b[42], b[43]))
        return Fault("second core at (%d, %d), outside the image", 2 * b[42], 2 * b[43]);
    if (b[40] == 0 && b[41] == 0 && (b[42] != 0 || b[43] != 0))
        return Fault("%s", fallback ? "curvature fallback marked without a core" : "second core without a first");
    for (int k = 0; k < MAX_CHAR_MINUTIAE; ++k) {
        const uint8_t* s = b + 56 + 4 * k;
        const uint32_t v = uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
        if (k >= count) {
            if (v != 0) return Fault("slot %d beyond the %d minutiae is not empty", k, count);
            continue;
        }
        const int x = int(v >> 23), y = int(v >> 14 & 511), direction = int(v >> 5 & 511);
        if (x >= kImageWidth || y >= kImageHeight)
            return Fault("minutia %d at (%d, %d), outside the %d x %d image", k, x, y, kImageWidth, kImageHeight);
        if (direction > 360) return Fault("minutia %d has direction %d, beyond 360", k, direction);
    }
    return {};
}

}  // namespace revad
