#pragma once
// The values the extractor can write in each field of a character file, checked
// in one place so that the decoder, the template readers and the quality measure
// refuse the same damaged files. Header only.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/char_file_layout.h"
#include "common/image.h"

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
    namespace cf = char_file;
    const int count = b[cf::kCountByte];
    if (count < kMinCharMinutiae || count > cf::kSlotCount)
        return Fault("minutia count %d; a template holds %d..%d", count, kMinCharMinutiae, cf::kSlotCount);
    for (int i : cf::kReservedBytes)
        if (b[i] != 0) return Fault("reserved byte %d is %d, not 0", i, b[i]);
    for (int r = 0; r < cf::kMaskSummaryRows; ++r)
        if (cf::MaskSummaryWord(b, r) & cf::kUnusedMaskBit)
            return Fault("mask summary row %d has its unused bit 0 set", r);
    const uint8_t* core1 = b + cf::kCore1Byte;
    const uint8_t* core2 = b + cf::kCore2Byte;
    const bool fallback = cf::IsFallbackMark(b);
    if (!char_file_check::PointInRange(core1[0], core1[1]))
        return Fault("first core at (%d, %d), outside the image", 2 * core1[0], 2 * core1[1]);
    if (!fallback && !char_file_check::PointInRange(core2[0], core2[1]))
        return Fault("second core at (%d, %d), outside the image", 2 * core2[0], 2 * core2[1]);
    if (core1[0] == 0 && core1[1] == 0 && (core2[0] != 0 || core2[1] != 0))
        return Fault("%s", fallback ? "curvature fallback marked without a core" : "second core without a first");
    for (int k = 0; k < cf::kSlotCount; ++k) {
        const uint32_t v = cf::SlotWord(b, k);
        if (k >= count) {
            if (v != 0) return Fault("slot %d beyond the %d minutiae is not empty", k, count);
            continue;
        }
        const cf::Slot s = cf::UnpackSlot(v);
        if (s.x >= kImageWidth || s.y >= kImageHeight)
            return Fault("minutia %d at (%d, %d), outside the %d x %d image", k, s.x, s.y, kImageWidth, kImageHeight);
        if (s.direction > 360) return Fault("minutia %d has direction %d, beyond 360", k, s.direction);
    }
    return {};
}

}  // namespace revad
