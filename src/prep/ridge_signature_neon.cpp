// NEON form of the ridge signature: the sixteen samples of a position are loaded into the lanes of
// one vector and summed across it. Groups next to the border, whose samples are clamped into the
// image, take the plain form.
#include <arm_neon.h>

#include <utility>

#include "common/image.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_samples.h"

namespace revad {

namespace {
using namespace ridge;

// Indexed by orientation code, signature position k and sample s + 8: dy * 256 + dx, the sixteen
// samples of one position side by side.
struct OffsetsByPosition {
    int32_t offset[9][kSignatureLength][16];
};

constexpr OffsetsByPosition MakeOffsetsByPosition() {
    OffsetsByPosition o{};
    for (int code = 0; code < 9; ++code)
        for (int k = 0; k < kSignatureLength; ++k)
            for (int s = 0; s < 16; ++s)
                o.offset[code][k][s] = SAMPLE_OFFSETS.dy[code][k][s] * kImageWidth + SAMPLE_OFFSETS.dx[code][k][s];
    return o;
}

constexpr OffsetsByPosition OFFSETS_BY_POSITION = MakeOffsetsByPosition();

template <int... S>
inline uint8x16_t LoadSamples(const uint8_t* centre, const int32_t* offsets, std::integer_sequence<int, S...>) {
    uint8x16_t v = vdupq_n_u8(0);
    ((v = vld1q_lane_u8(centre + offsets[S], v, S)), ...);
    return v;
}
}  // namespace

void RidgeSignature_NEON(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]) {
    if (!Inside(code, x0, y0)) {
        RidgeSignature_C(image, code, x0, y0, signature);
        return;
    }
    const uint8_t* centre = image + PixelIndex(x0, y0);
    int raw[kSignatureLength];
    for (int k = 0; k < kSignatureLength; ++k)
        raw[k] = vaddlvq_u8(LoadSamples(centre, OFFSETS_BY_POSITION.offset[code][k], std::make_integer_sequence<int, 16>{})) / 16;
    SmoothSignature(raw, signature);
}

}  // namespace revad
