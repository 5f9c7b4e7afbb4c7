#include "prep/normalize_grey.h"

#include <cmath>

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

    for (int i = 0; i < kImageSize; ++i) {
        int v = (image[i] - mean) * gain / 8192 + 120;
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        image[i] = static_cast<uint8_t>(v);
    }
}

}  // namespace revad
