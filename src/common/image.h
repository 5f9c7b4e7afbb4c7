#pragma once
// Sizes of the image and the block grid that every stage works on.
#include <cstdint>

namespace revad {

inline constexpr int kImageWidth = 256;
inline constexpr int kImageHeight = 288;
inline constexpr int kImageSize = kImageWidth * kImageHeight;  // 73,728 bytes, stride 256

inline constexpr int kBlockSize = 8;
inline constexpr int kBlockCols = 32;
inline constexpr int kBlockRows = 36;
inline constexpr int kBlockCount = kBlockCols * kBlockRows;  // 1152 cells, index by * 32 + bx

inline constexpr int kCharFileSize = 256;

inline constexpr int PixelIndex(int x, int y) { return y * kImageWidth + x; }
inline constexpr int BlockIndex(int bx, int by) { return by * kBlockCols + bx; }

}  // namespace revad
