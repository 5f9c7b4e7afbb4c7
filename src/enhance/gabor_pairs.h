#pragma once
// Helpers of the vector forms of the oriented filters.
#include <cstdint>

#include "common/image.h"

namespace revad::gabor {

constexpr int kPairStride = kImageWidth;

// Pixel pairs (p[x], p[x + 1]) as two 16-bit halves of one 32-bit word, for the rows of one
// band of blocks: the multiply-add then takes two horizontal taps at once.
inline void BuildPairRows(const uint8_t* image, int firstRow, int rows, uint32_t* pairs) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* src = image + PixelIndex(0, firstRow + r);
        uint32_t* dst = pairs + r * kPairStride;
        for (int x = 0; x < kImageWidth - 1; ++x) dst[x] = src[x] | static_cast<uint32_t>(src[x + 1]) << 16;
        dst[kImageWidth - 1] = src[kImageWidth - 1];
    }
}

// Weights of one kernel as (w[dy][2j], w[dy][2j + 1]) pairs; an odd last tap pairs with 0.
template <int N, typename Weight>
inline void PackKernel(const Weight (&kernel)[N][N], uint32_t (&packed)[N][(N + 1) / 2]) {
    for (int r = 0; r < N; ++r)
        for (int j = 0; j < (N + 1) / 2; ++j) {
            const int lo = kernel[r][2 * j];
            const int hi = 2 * j + 1 < N ? kernel[r][2 * j + 1] : 0;
            packed[r][j] = static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
        }
}

}  // namespace revad::gabor
