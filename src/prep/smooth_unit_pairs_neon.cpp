// NEON form of the 5 x 5 median of the unit pairs: eight blocks of a row at once through the
// shared sorting network.
#include <arm_neon.h>

#include "prep/estimate_fields.h"
#include "prep/median_network.h"

namespace revad {

namespace {
using namespace median;

// The minimum to lo, the maximum to hi.
inline void CompareSwap(int16x8_t& lo, int16x8_t& hi) {
    const int16x8_t min = vminq_s16(lo, hi);
    hi = vmaxq_s16(lo, hi);
    lo = min;
}

template <size_t... C>
inline void SortMiddle(int16x8_t (&v)[kLanes], std::index_sequence<C...>) {
    (CompareSwap(v[MEDIAN_NETWORK.pairs[C].first], v[MEDIAN_NETWORK.pairs[C].second]), ...);
}

// Medians of eight windows whose top-left cells start at padded row by - 2, column bx0 - 2.
int16x8_t WindowMedians(const int16_t* values, const int16_t* fg, int by, int bx0) {
    int16x8_t v[kLanes];
    uint16x8_t invalid = vdupq_n_u16(0);  // background cells met so far, per lane
    const int16x8_t lowest = vdupq_n_s16(-0x8000), highest = vdupq_n_s16(0x7FFF);
    const uint16x8_t one = vdupq_n_u16(1);
    for (int w = 0; w < kWindow; ++w) {
        const int offset = (by + w / 5 - 2) * kPaddedCols + bx0 + w % 5 - 2 + kPadLeft;
        const int16x8_t value = vld1q_s16(values + offset);
        const uint16x8_t isBg = vceqzq_s16(vld1q_s16(fg + offset));
        // The first, third, ... background cell of a window is lowest, the others highest.
        const int16x8_t filler = vbslq_s16(vtstq_u16(invalid, one), highest, lowest);
        v[w] = vbslq_s16(isBg, filler, value);
        invalid = vsubq_u16(invalid, isBg);  // isBg is all ones where background
    }
    for (int w = kWindow; w < kLanes; ++w) v[w] = highest;
    SortMiddle(v, Comparators{});
    // An even count of real values (odd count of background cells) averages positions 12 and 13,
    // rounding toward zero.
    const int16x8_t sum = vaddq_s16(v[kMiddle], v[kMiddle + 1]);
    const int16x8_t mean =
        vshrq_n_s16(vaddq_s16(sum, vreinterpretq_s16_u16(vshrq_n_u16(vreinterpretq_u16_s16(sum), 15))), 1);
    return vbslq_s16(vtstq_u16(invalid, one), mean, v[kMiddle]);
}

}  // namespace

void SmoothUnitPairs_NEON(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my) {
    const median::PaddedPairs padded(ux, uy, blockMask);
    const int16_t *px = padded.x, *py = padded.y, *fg = padded.fg;
    for (int by = 2; by <= 33; ++by)
        for (int bx0 = 1; bx0 <= 30; bx0 += 8) {
            int16_t medX[8], medY[8];
            vst1q_s16(medX, WindowMedians(px, fg, by, bx0));
            vst1q_s16(medY, WindowMedians(py, fg, by, bx0));
            for (int i = 0; i < 8 && bx0 + i <= 30; ++i) {
                const int b = BlockIndex(bx0 + i, by);
                if (blockMask[b] != 0) continue;
                mx[b] = medX[i];
                my[b] = medY[i];
            }
        }
}

}  // namespace revad
