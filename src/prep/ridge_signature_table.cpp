// The ridge signature from tabulated sample offsets: the rounded offsets depend only on the
// orientation code, so they are computed at compile time with the very same expressions.
#include "common/image.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_steps.h"

namespace revad {

namespace {
struct SampleOffsets {
    int8_t dy[9][kSignatureLength][16];  // [code][k][s + 8]
    int8_t dx[9][kSignatureLength][16];
};

constexpr SampleOffsets MakeOffsets() {
    SampleOffsets o{};
    for (int code = 0; code < 9; ++code) {
        const double stepX = RidgeStepX[code];
        const double stepY = RidgeStepY[code];
        for (int k = 0; k < kSignatureLength; ++k) {
            const int t = 16 - k;
            for (int s = -8; s <= 7; ++s) {
                o.dy[code][k][s + 8] = static_cast<int8_t>(RoundHalfAway(s * stepY + t * stepX));
                o.dx[code][k][s + 8] = static_cast<int8_t>(RoundHalfAway(s * stepX - t * stepY));
            }
        }
    }
    return o;
}

// Indexed by orientation code, signature position k and sample s + 8.
constexpr SampleOffsets SAMPLE_OFFSETS = MakeOffsets();

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

void RidgeSignature_Table(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]) {
    int raw[kSignatureLength];
    const bool inside = x0 >= 32 && x0 <= kImageWidth - 33 && y0 >= 32 && y0 <= kImageHeight - 33;
    for (int k = 0; k < kSignatureLength; ++k) {
        const int8_t* dy = SAMPLE_OFFSETS.dy[code][k];
        const int8_t* dx = SAMPLE_OFFSETS.dx[code][k];
        int sum = 0;
        if (inside) {  // no offset reaches 32 pixels, so no sample needs clamping
            for (int s = 0; s < 16; ++s) sum += image[PixelIndex(x0 + dx[s], y0 + dy[s])];
        } else {
            for (int s = 0; s < 16; ++s)
                sum += image[PixelIndex(Clamp(x0 + dx[s], 0, kImageWidth - 1), Clamp(y0 + dy[s], 0, kImageHeight - 1))];
        }
        raw[k] = sum / 16;
    }
    signature[0] = raw[0];
    signature[kSignatureLength - 1] = raw[kSignatureLength - 1];
    for (int k = 1; k < kSignatureLength - 1; ++k) signature[k] = (raw[k - 1] + 2 * raw[k] + raw[k + 1]) / 4;
}

}  // namespace revad
