#pragma once
// Where the samples of a ridge signature lie: the rounded offsets depend only on the orientation
// code, so they are computed at compile time with the very same expressions as the plain form.
#include <cstdint>

#include "common/image.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_steps.h"

namespace revad::ridge {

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
inline constexpr SampleOffsets SAMPLE_OFFSETS = MakeOffsets();

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// How far the samples of each code reach from the centre.
struct Reach {
    int minDx[9], maxDx[9], minDy[9], maxDy[9];
};

constexpr Reach MakeReach() {
    Reach r{};
    for (int code = 0; code < 9; ++code)
        for (int k = 0; k < kSignatureLength; ++k)
            for (int s = 0; s < 16; ++s) {
                const int dx = SAMPLE_OFFSETS.dx[code][k][s], dy = SAMPLE_OFFSETS.dy[code][k][s];
                r.minDx[code] = dx < r.minDx[code] ? dx : r.minDx[code];
                r.maxDx[code] = dx > r.maxDx[code] ? dx : r.maxDx[code];
                r.minDy[code] = dy < r.minDy[code] ? dy : r.minDy[code];
                r.maxDy[code] = dy > r.maxDy[code] ? dy : r.maxDy[code];
            }
    return r;
}

// Indexed by orientation code.
inline constexpr Reach SAMPLE_REACH = MakeReach();

// Whether every sample of a group lies in the image, so that none needs clamping; with room for
// reading a 32-bit word at the last sample.
inline bool Inside(int code, int x0, int y0) {
    return x0 + SAMPLE_REACH.minDx[code] >= 0 && x0 + SAMPLE_REACH.maxDx[code] <= kImageWidth - 1 &&
           y0 + SAMPLE_REACH.minDy[code] >= 0 && y0 + SAMPLE_REACH.maxDy[code] <= kImageHeight - 2;
}

inline void SmoothSignature(const int raw[kSignatureLength], int signature[kSignatureLength]) {
    signature[0] = raw[0];
    signature[kSignatureLength - 1] = raw[kSignatureLength - 1];
    for (int k = 1; k < kSignatureLength - 1; ++k) signature[k] = (raw[k - 1] + 2 * raw[k] + raw[k + 1]) / 4;
}

struct FlatOffsets {
    int32_t offset[9][16][kSignatureLength];  // [code][s + 8][k]: dy * 256 + dx, the k of one sample side by side
};

constexpr FlatOffsets MakeFlatOffsets() {
    FlatOffsets f{};
    for (int code = 0; code < 9; ++code)
        for (int k = 0; k < kSignatureLength; ++k)
            for (int s = 0; s < 16; ++s)
                f.offset[code][s][k] = SAMPLE_OFFSETS.dy[code][k][s] * kImageWidth + SAMPLE_OFFSETS.dx[code][k][s];
    return f;
}

// Indexed by orientation code, sample s + 8 and signature position k.
inline constexpr FlatOffsets FLAT_OFFSETS = MakeFlatOffsets();
}  // namespace revad::ridge
