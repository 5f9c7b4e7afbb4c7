#include "enhance/binarize_ridges.h"

#include <cstring>

#include "common/image.h"

namespace revad {

namespace {

// Indexed by orientation code: the two opposite steps (dx + 256 dy) about two pixels across the ridge.
constexpr int16_t NORMAL_PAIRS[9][2] = {
    {0, 0},       {-512, 512}, {-513, 513}, {-514, 514}, {-258, 258},
    {-2, 2},      {-254, 254}, {-510, 510}, {-511, 511},
};

constexpr int kBrightLimit = 250;  // above: background without comparing
constexpr int kDarkLimit = 10;     // below: ridge without comparing

}  // namespace

void BinarizeRidges(uint8_t* image, const uint8_t* orientMap) {
    uint8_t work[kImageSize];
    std::memset(work, 0, kImageSize);
    // The outer ring of cells is background; not visiting it keeps the compared pixels inside the image.
    for (int y = kBlockSize; y < kImageHeight - kBlockSize; ++y)
        for (int x = kBlockSize; x < kImageWidth - kBlockSize; ++x) {
            const int m = orientMap[BlockIndex(x / kBlockSize, y / kBlockSize)];
            if (m == 0) continue;
            const uint8_t* p = image + PixelIndex(x, y);
            const int v = *p;
            uint8_t ridge;
            if (v > kBrightLimit) {
                ridge = 0;
            } else if (v < kDarkLimit) {
                ridge = 1;
            } else {
                const int a = p[NORMAL_PAIRS[m][0]];
                const int b = p[NORMAL_PAIRS[m][1]];
                ridge = a + b >= 2 * v ? 1 : 0;
            }
            work[PixelIndex(x, y)] = ridge;
        }
    std::memcpy(image, work, kImageSize);
}

}  // namespace revad
