#include "prep/smooth_image.h"

#include <cstring>

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "common/row_ring.h"

namespace revad {

namespace {
// Outer product of 1, 2, 4, 2, 1 with itself; the weights sum to 100.
constexpr int SMOOTH_WEIGHTS[5] = {1, 2, 4, 2, 1};
}  // namespace

int SmoothPixel(const uint8_t* image, int y, int x) {
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        const uint8_t* row = image + PixelIndex(x, y + dy);
        for (int dx = -2; dx <= 2; ++dx) sum += row[dx] * SMOOTH_WEIGHTS[dy + 2] * SMOOTH_WEIGHTS[dx + 2];
    }
    return sum / 100;
}

void SmoothImage_C(uint8_t* image) {
    FilterRowsInPlace<2>(image, 2, 285, [image](int y, uint8_t* out) {
        std::memcpy(out, image + PixelIndex(0, y), kImageWidth);
        for (int x = 2; x <= 253; ++x) out[x] = static_cast<uint8_t>(SmoothPixel(image, y, x));
    });
}

void SmoothImage(StageImage image) { Kernels().smoothImage(image.data()); }

}  // namespace revad
