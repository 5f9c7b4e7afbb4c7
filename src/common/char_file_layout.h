#pragma once
// The 256 bytes of a character file: where each field sits and how it is packed.
// The extractor writes through these, the decoder and the template readers read
// through them; words are stored high byte first.
//
//   bytes 0..1    tag 0x0301
//   byte  2       image score (low 8 bits)
//   byte  3       minutia count; 0 marks a failed extraction
//   bytes 4..5    reserved, 0
//   bytes 6..39   mask summary: 17 words, one per pair of block rows
//   bytes 40..41  first core, halved x and y
//   bytes 42..43  second core, halved x and y; 00 01 marks the curvature fallback
//   bytes 44..55  reserved, 0
//   bytes 56..255 50 minutia slots of 4 bytes
#include <cstdint>

#include "common/image.h"

namespace revad::char_file {

inline constexpr uint16_t kTag = 0x0301;
inline constexpr int kImageScoreByte = 2;
inline constexpr int kCountByte = 3;
inline constexpr int kMaskSummaryByte = 6;
inline constexpr int kMaskSummaryRows = 17;  // one word per pair of block rows 1..34
inline constexpr int kMaskSummaryCols = 15;  // one bit per pair of block columns 1..30
inline constexpr int kCore1Byte = 40;
inline constexpr int kCore2Byte = 42;
inline constexpr int kFirstSlotByte = 56;
inline constexpr int kSlotBytes = 4;
inline constexpr int kSlotCount = 50;
inline constexpr int kReservedBytes[] = {4, 5, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55};
static_assert(kFirstSlotByte + kSlotCount * kSlotBytes == kCharFileSize);
static_assert(kMaskSummaryByte + 2 * kMaskSummaryRows == kCore1Byte);

inline uint16_t ReadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void WriteWord(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

inline bool HasTag(const uint8_t* file) { return ReadWord(file) == kTag; }

// Mask summary: bit 15 - column of a row's word is set when the 2 x 2 block
// group is mostly background; bit 0 stands for no group and stays clear.
inline constexpr uint16_t kUnusedMaskBit = 1;
inline constexpr uint16_t MaskBit(int column) { return static_cast<uint16_t>(1u << (15 - column)); }
inline bool MaskBackground(uint16_t rowWord, int column) { return (rowWord >> (15 - column)) & 1; }
inline uint16_t MaskSummaryWord(const uint8_t* file, int row) { return ReadWord(file + kMaskSummaryByte + 2 * row); }

// Second core bytes 00 01: the first core came from the curvature fallback and has no partner.
inline bool IsFallbackMark(const uint8_t* file) { return file[kCore2Byte] == 0 && file[kCore2Byte + 1] == 1; }
inline constexpr uint16_t kFallbackWord = 1;
// Halved coordinates, each in its own byte.
inline uint16_t PointWord(int32_t x, int32_t y) {
    return static_cast<uint16_t>(((x / 2) & 0xFF) << 8 | ((y / 2) & 0xFF));
}

// A minutia slot, from the high bit down: x:9 y:9 direction:9 quality:4 kind:1.
struct Slot {
    int x, y;
    int direction;  // degrees, 0..360 in a file the extractor wrote (0 and 360 both east)
    int quality;    // 0..15
    int kind;       // 0 ridge ending, 1 bifurcation
};

inline uint32_t PackSlot(int x, int y, int direction, int quality, int kind) {
    return static_cast<uint32_t>(x) << 23 | static_cast<uint32_t>(y % 512) << 14 |
           static_cast<uint32_t>(direction % 512) << 5 | static_cast<uint32_t>(quality & 15) << 1 |
           static_cast<uint32_t>(kind & 1);
}
inline Slot UnpackSlot(uint32_t v) {
    return {static_cast<int>(v >> 23 & 0x1FF), static_cast<int>(v >> 14 & 0x1FF), static_cast<int>(v >> 5 & 0x1FF),
            static_cast<int>(v >> 1 & 0xF), static_cast<int>(v & 1)};
}
inline uint32_t SlotWord(const uint8_t* file, int k) {
    const uint8_t* s = file + kFirstSlotByte + kSlotBytes * k;
    return static_cast<uint32_t>(ReadWord(s)) << 16 | ReadWord(s + 2);
}

}  // namespace revad::char_file
