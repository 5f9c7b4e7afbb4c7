#include "enhance/binarize_ridges.h"

#include <cstring>

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "common/row_ring.h"

namespace revad {

void BinarizeRidges_C(uint8_t* image, const OrientMap& orientMap) {
    // The outer ring of cells is background; not visiting it keeps the compared pixels inside the image.
    FilterRowsInPlace<2>(image, kBlockSize, kImageHeight - kBlockSize - 1, [&](int y, uint8_t* out) {
        std::memset(out, 0, kImageWidth);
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
            out[x] = ridge;
        }
    });
    std::memset(image, 0, PixelIndex(0, kBlockSize));
    std::memset(image + PixelIndex(0, kImageHeight - kBlockSize), 0, PixelIndex(0, kBlockSize));
}

void BinarizeRidges(StageImage image, const OrientMap& orientMap) { Kernels().binarizeRidges(image.data(), orientMap); }

}  // namespace revad
