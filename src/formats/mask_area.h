#pragma once
// The fingerprint area of a character file carried in our ISO and ANSI records,
// as an extended data area of a vendor-defined type: our matcher then weighs the
// overlap of two records as it does for their character files, and other readers
// skip the area by its length. Header only: the writer and the matcher share it.
#include <cstdint>

namespace revad::formats {

// The first of the type ids left to vendors; the tag tells ours from another's.
inline constexpr int kMaskAreaType = 0x0100;
inline constexpr uint8_t kMaskAreaTag[4] = {'R', 'V', 'M', 'S'};
inline constexpr int kMaskAreaRows = 17;
// Area header (type, length), tag, then the rows as in the character file: 16 bits
// each, big-endian, bit 15 - column set when the 16 x 16 pixel cell is background.
inline constexpr int kMaskAreaLength = 4 + 4 + 2 * kMaskAreaRows;
// The rows describe 16 x 16 pixel cells from (8, 8) of this frame at 500 dpi.
inline constexpr int kMaskFrameWidth = 256, kMaskFrameHeight = 288, kMaskFramePixelsPerCm = 197;

}  // namespace revad::formats
