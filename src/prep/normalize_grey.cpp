#include "prep/normalize_grey.h"

#include <cmath>

#include "common/cpu_features.h"
#include "common/image.h"

namespace revad {

void NormalizeGrey(uint8_t* image, const uint8_t* blockMask) {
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
    if (n == 0) return;
    const int mean = static_cast<int>(sum / n);

    long long squares = 0;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            if (blockMask[BlockIndex(bx, by)] != 0) continue;
            const uint8_t* block = image + PixelIndex(bx * kBlockSize, by * kBlockSize);
            for (int y = 0; y < kBlockSize; ++y)
                for (int x = 0; x < kBlockSize; ++x) {
                    const int d = block[y * kImageWidth + x] - mean;
                    squares += d * d;
                }
        }
    const int variance = static_cast<int>(squares / n);
    if (variance < 100) return;  // too little contrast to stretch

    const int ratio = 1228800 / variance;  // 1200 * 1024
    // The 0.5 goes in before the factor 8: the gain is trunc(256 * sqrt(ratio) + 4).
    const int gain = static_cast<int>((std::sqrt(static_cast<double>(ratio)) * 32.0 + 0.5) * 8.0);

    auto map = [mean, gain](int pixel) {
        const int v = (pixel - mean) * gain / 8192 + 120;
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    if (ActiveCpuLevel() == CpuLevel::Scalar) {
        for (int i = 0; i < kImageSize; ++i) image[i] = map(image[i]);
        return;
    }
    // The mapping depends on the grey level alone: 256 evaluations instead of 73,728.
    uint8_t table[256];
    for (int level = 0; level < 256; ++level) table[level] = map(level);
    for (int i = 0; i < kImageSize; ++i) image[i] = table[image[i]];
}

}  // namespace revad
