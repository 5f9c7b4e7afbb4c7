#include "prep/normalize_grey.h"

#include <cmath>

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "prep/block_sums.h"

namespace revad {

bool ForegroundStats_C(const uint8_t* image, const BlockMask& blockMask, int* mean, int* variance) {
    long long sum = 0;
    int n = 0;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            if (blockMask[BlockIndex(bx, by)] != 0) continue;
            const uint8_t* block = image + PixelIndex(bx * kBlockSize, by * kBlockSize);
            for (int y = 0; y < kBlockSize; ++y)
                for (int x = 0; x < kBlockSize; ++x) sum += block[y * kImageWidth + x];
            n += 64;
        }
    if (n == 0) return false;
    const int m = static_cast<int>(sum / n);

    long long squares = 0;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            if (blockMask[BlockIndex(bx, by)] != 0) continue;
            const uint8_t* block = image + PixelIndex(bx * kBlockSize, by * kBlockSize);
            for (int y = 0; y < kBlockSize; ++y)
                for (int x = 0; x < kBlockSize; ++x) {
                    const int d = block[y * kImageWidth + x] - m;
                    squares += d * d;
                }
        }
    *mean = m;
    *variance = static_cast<int>(squares / n);
    return true;
}

#if defined(__x86_64__)
namespace {
// The vector forms of the statistics, from the block sums of the given form.
using RowSums = void (*)(const uint8_t* image, int by, int32_t sums[32], int32_t squares[32]);

bool ForegroundStatsFromSums(RowSums rowSums, const uint8_t* image, const BlockMask& blockMask, int* mean,
                             int* variance) {
    // The sum of (p - m)^2 is squares - 2 m sum + n m^2, exactly.
    int64_t sum = 0, squares = 0;
    int n = 0;
    for (int by = 0; by < kBlockRows; ++by) {
        int32_t sums[kBlockCols], sq[kBlockCols];
        rowSums(image, by, sums, sq);
        for (int bx = 0; bx < kBlockCols; ++bx)
            if (blockMask[BlockIndex(bx, by)] == 0) {
                sum += sums[bx];
                squares += sq[bx];
                n += 64;
            }
    }
    if (n == 0) return false;
    const int64_t m = sum / n;
    *mean = static_cast<int>(m);
    *variance = static_cast<int>((squares - 2 * m * sum + n * m * m) / n);
    return true;
}
}  // namespace

bool ForegroundStats_AVX2(const uint8_t* image, const BlockMask& blockMask, int* mean, int* variance) {
    return ForegroundStatsFromSums(BlockRowSums_AVX2, image, blockMask, mean, variance);
}

bool ForegroundStats_AVX512(const uint8_t* image, const BlockMask& blockMask, int* mean, int* variance) {
    return ForegroundStatsFromSums(BlockRowSums_AVX512, image, blockMask, mean, variance);
}
#endif

void MapGreyLevels_C(uint8_t* image, const uint8_t table[256]) {
    for (int i = 0; i < kImageSize; ++i) image[i] = table[image[i]];
}

void NormalizeGrey(StageImage image, const BlockMask& blockMask) {
    int mean = 0, variance = 0;
    const bool any = Kernels().foregroundStats(image.data(), blockMask, &mean, &variance);
    if (!any || variance < 100) return;  // no foreground, or too little contrast to stretch

    const int ratio = 1228800 / variance;  // 1200 * 1024
    // The 0.5 goes in before the factor 8: the gain is trunc(256 * sqrt(ratio) + 4).
    const int gain = static_cast<int>((std::sqrt(static_cast<double>(ratio)) * 32.0 + 0.5) * 8.0);

    auto map = [mean, gain](int pixel) {
        const int v = (pixel - mean) * gain / 8192 + 120;
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    // The mapping depends on the grey level alone: 256 evaluations instead of 73,728.
    // Cache-line aligned: unaligned, its lookups were measured to stall on the stores to the image.
    alignas(64) uint8_t table[256];
    for (int level = 0; level < 256; ++level) table[level] = map(level);
    Kernels().mapGreyLevels(image.data(), table);
}

}  // namespace revad
