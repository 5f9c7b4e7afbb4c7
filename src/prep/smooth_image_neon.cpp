// NEON form of the smoothing: the kernel is the outer product of 1-2-4-2-1 with itself, so the sum
// is a horizontal pass then a vertical one, exact in 16 bits (at most 25,500), sixteen pixels at a
// time. A ring of rows of horizontal sums lets the results go straight back: a row is overwritten
// only after its own sums were taken, and no later result needs its pixels again.
#include <arm_neon.h>

#include "common/image.h"
#include "prep/smooth_image.h"

namespace revad {

namespace {
// Sixteen-pixel steps from column 2 cover 2..257; the last step starts at 238 to stay in the row.
constexpr int kSteps[] = {2, 18, 34, 50, 66, 82, 98, 114, 130, 146, 162, 178, 194, 210, 226, 238};

// x / 100 for 0 <= x <= 25,500 as (2 x 5243) >> 16, then >> 4: checked for every x.
constexpr bool DivisionBy100Holds() {
    for (int x = 0; x <= 25500; ++x)
        if (((2 * x * 5243) >> 16) >> 4 != x / 100) return false;
    return true;
}
static_assert(DivisionBy100Holds());

inline uint16x8_t Weighted(uint16x8_t m2, uint16x8_t m1, uint16x8_t c, uint16x8_t p1, uint16x8_t p2) {
    return vaddq_u16(vaddq_u16(m2, p2), vaddq_u16(vshlq_n_u16(vaddq_u16(m1, p1), 1), vshlq_n_u16(c, 2)));
}

// 1-2-4-2-1 sums along image row y, columns 2..253.
inline void HorizontalSums(const uint8_t* image, int y, uint16_t* out) {
    const uint8_t* row = image + PixelIndex(0, y);
    for (int x : kSteps) {
        const uint8x16_t m2 = vld1q_u8(row + x - 2), m1 = vld1q_u8(row + x - 1), c = vld1q_u8(row + x),
                         p1 = vld1q_u8(row + x + 1), p2 = vld1q_u8(row + x + 2);
        const uint16x8_t lo = vaddq_u16(vaddq_u16(vaddl_u8(vget_low_u8(m2), vget_low_u8(p2)),
                                                  vshlq_n_u16(vaddl_u8(vget_low_u8(m1), vget_low_u8(p1)), 1)),
                                        vshll_n_u8(vget_low_u8(c), 2));
        const uint16x8_t hi = vaddq_u16(vaddq_u16(vaddl_high_u8(m2, p2), vshlq_n_u16(vaddl_high_u8(m1, p1), 1)),
                                        vshll_high_n_u8(c, 2));
        vst1q_u16(out + x, lo);
        vst1q_u16(out + x + 8, hi);
    }
}

// Eight results: the weighted sum of five rows of horizontal sums divided by 100.
inline uint8x8_t VerticalEight(const uint16_t (&ring)[8][kImageWidth], int y, int x) {
    const auto at = [&](int r) { return vld1q_u16(&ring[r & 7][x]); };
    const uint16x8_t sum = Weighted(at(y - 2), at(y - 1), at(y), at(y + 1), at(y + 2));
    const int16x8_t q = vqdmulhq_s16(vreinterpretq_s16_u16(sum), vdupq_n_s16(5243));
    return vshrn_n_u16(vreinterpretq_u16_s16(q), 4);
}
}  // namespace

void SmoothImage_NEON(uint8_t* image) {
    alignas(16) uint16_t ring[8][kImageWidth];
    for (int r = 0; r < 4; ++r) HorizontalSums(image, r, ring[r]);
    for (int y = 2; y <= 285; ++y) {
        HorizontalSums(image, y + 2, ring[(y + 2) & 7]);
        for (int x : kSteps)
            vst1q_u8(image + PixelIndex(x, y), vcombine_u8(VerticalEight(ring, y, x), VerticalEight(ring, y, x + 8)));
    }
}

}  // namespace revad
