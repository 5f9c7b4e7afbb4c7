#include "enhance/gabor_filter.h"

#include <cstring>

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "common/row_ring.h"
#include "enhance/gabor_kernels.h"

namespace revad {

namespace {

// Fixed-point response of an n x n kernel at (x, y), truncated toward zero and clamped to a byte.
template <int N, typename Weight>
uint8_t FilterPixel(const uint8_t* image, int x, int y, const Weight (&kernel)[N][N]) {
    constexpr int h = (N - 1) / 2;
    int32_t sum = 0;
    for (int dy = -h; dy <= h; ++dy) {
        const uint8_t* row = image + PixelIndex(x, y + dy);
        for (int dx = -h; dx <= h; ++dx) sum += row[dx] * static_cast<int32_t>(kernel[dy + h][dx + h]);
    }
    const int32_t q = sum / 512;
    return static_cast<uint8_t>(q > 255 ? 255 : (q < 0 ? 0 : q));
}

// Only the inner blocks are visited: the outer ring of cells is background, and skipping it keeps
// every window inside the image even for a map that breaks that rule.
constexpr int kInnerFirst = kBlockSize;
constexpr int kInnerLastX = kImageWidth - kBlockSize - 1;
constexpr int kInnerLastY = kImageHeight - kBlockSize - 1;

}  // namespace

void GaborFilter9x9_C(uint8_t* image, const OrientMap& orientMap) {
    FilterRowsInPlace<4>(image, kInnerFirst, kInnerLastY, [&](int y, uint8_t* out) {
        std::memcpy(out, image + PixelIndex(0, y), kImageWidth);
        for (int x = kInnerFirst; x <= kInnerLastX; ++x) {
            const int m = orientMap[BlockIndex(x / kBlockSize, y / kBlockSize)];
            if (m != 0) out[x] = FilterPixel(image, x, y, GABOR9_KERNELS[m - 1]);
        }
    });
}

void GaborFilter11x11_C(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap) {
    FilterRowsInPlace<5>(image, kInnerFirst, kInnerLastY, [&](int y, uint8_t* out) {
        std::memcpy(out, image + PixelIndex(0, y), kImageWidth);
        for (int x = kInnerFirst; x <= kInnerLastX; ++x) {
            const int cell = BlockIndex(x / kBlockSize, y / kBlockSize);
            const int m = orientMap[cell];
            if (m != 0) out[x] = FilterPixel(image, x, y, GABOR11_KERNELS[periodMap[cell] * 8 + m - 1]);
        }
    });
}

void GaborFilter9x9(StageImage image, const OrientMap& orientMap) { Kernels().gaborFilter9x9(image.data(), orientMap); }

void GaborFilter11x11(StageImage image, const OrientMap& orientMap, const PeriodMap& periodMap) {
    Kernels().gaborFilter11x11(image.data(), orientMap, periodMap);
}

}  // namespace revad
