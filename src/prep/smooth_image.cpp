#include "prep/smooth_image.h"

#include <cstring>

#include "common/cpu_dispatch.h"
#include "common/image.h"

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
    uint8_t work[kImageSize];
    for (int y = 2; y <= 285; ++y)
        for (int x = 2; x <= 253; ++x) work[PixelIndex(x, y)] = static_cast<uint8_t>(SmoothPixel(image, y, x));
    for (int y = 2; y <= 285; ++y) std::memcpy(image + PixelIndex(2, y), work + PixelIndex(2, y), 252);
}

void SmoothImage(uint8_t* image) { Kernels().smoothImage(image); }

}  // namespace revad
