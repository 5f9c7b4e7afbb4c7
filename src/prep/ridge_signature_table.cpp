// The ridge signature from sample offsets tabulated per orientation code (prep/ridge_samples.h).
#include "common/image.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_samples.h"

namespace revad {

using namespace ridge;

void RidgeSignature_C(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]) {
    int raw[kSignatureLength];
    const bool inside = Inside(code, x0, y0);
    for (int k = 0; k < kSignatureLength; ++k) {
        const int8_t* dy = SAMPLE_OFFSETS.dy[code][k];
        const int8_t* dx = SAMPLE_OFFSETS.dx[code][k];
        int sum = 0;
        if (inside) {
            for (int s = 0; s < 16; ++s) sum += image[PixelIndex(x0 + dx[s], y0 + dy[s])];
        } else {
            for (int s = 0; s < 16; ++s)
                sum += image[PixelIndex(Clamp(x0 + dx[s], 0, kImageWidth - 1), Clamp(y0 + dy[s], 0, kImageHeight - 1))];
        }
        raw[k] = sum / 16;
    }
    SmoothSignature(raw, signature);
}

}  // namespace revad
