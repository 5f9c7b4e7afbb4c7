// NEON form of the oriented filters: eight pixels of a block row share one kernel, so each tap is
// one widening 16-bit multiply-add across the eight. Integer sums are exact in any order, so the
// result equals the plain form byte for byte.
#include <arm_neon.h>

#include <cstring>

#include "common/image.h"
#include "enhance/gabor_filter.h"
#include "enhance/gabor_kernels.h"

namespace revad {

namespace {

constexpr int kBandRows = kBlockSize + 10;  // the rows of one band of 11 x 11 windows

// Image rows widened to 16 bits: row y stays in slot y mod kBandRows until a band below needs the
// slot. A band reads no row an earlier band wrote, since every row it widens lies below the
// previous window, and the rows it keeps were widened before they were written.
class WideRing {
public:
    const int16_t* const* Band(const uint8_t* image, int top, int count) {
        for (int t = 0; t < count; ++t) {
            const int y = top + t;
            int16_t* slot = rows_[y % kBandRows];
            if (y >= built_) Widen(image + PixelIndex(0, y), slot);
            band_[t] = slot;
        }
        if (top + count > built_) built_ = top + count;
        return band_;
    }

private:
    static void Widen(const uint8_t* src, int16_t* out) {
        for (int x = 0; x < kImageWidth; x += 16) {
            const uint8x16_t p = vld1q_u8(src + x);
            vst1q_s16(out + x, vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(p))));
            vst1q_s16(out + x + 8, vreinterpretq_s16_u16(vmovl_high_u8(p)));
        }
    }

    alignas(16) int16_t rows_[kBandRows][kImageWidth];
    const int16_t* band_[kBandRows];
    int built_ = 0;  // one past the last image row widened so far
};

// A negative sum clamps to 0 whatever its rounding; a non-negative one divides by shifting.
inline void StoreEight(int32x4_t lo, int32x4_t hi, uint8_t* out) {
    vst1_u8(out, vqmovn_u16(vcombine_u16(vqshrun_n_s32(lo, 9), vqshrun_n_s32(hi, 9))));
}

// The 8 x 8 filtered pixels of one block; rows[t] is image row top + t of the band, x the
// leftmost tap column. Four pixel rows at a time, one tap column at a time: each loaded row of
// eight serves every output row whose window holds it.
template <int N>
inline void FilterBlock(const int16_t* const* rows, int x, const int16_t (&w)[N][N], uint8_t* out) {
    constexpr int kRowsAtOnce = 4;
#pragma GCC unroll 2
    for (int first = 0; first < kBlockSize; first += kRowsAtOnce) {
        int32x4_t lo[kRowsAtOnce], hi[kRowsAtOnce];
        for (int i = 0; i < kRowsAtOnce; ++i) lo[i] = hi[i] = vdupq_n_s32(0);
        for (int j = 0; j < N; ++j) {
#pragma GCC unroll 16
            for (int t = 0; t < kRowsAtOnce + N - 1; ++t) {
                const int16x8_t px = vld1q_s16(rows[first + t] + x + j);
#pragma GCC unroll 4
                for (int i = t - N + 1 < 0 ? 0 : t - N + 1; i < kRowsAtOnce && i <= t; ++i) {
                    const int16_t weight = w[t - i][j];
                    lo[i] = vmlal_n_s16(lo[i], vget_low_s16(px), weight);
                    hi[i] = vmlal_high_n_s16(hi[i], px, weight);
                }
            }
        }
        for (int i = 0; i < kRowsAtOnce; ++i) StoreEight(lo[i], hi[i], out + (first + i) * kImageWidth);
    }
}

// Filters every inner block whose orientation code is not 0 with the kernel kernelOf(cell) picks.
template <int N, typename KernelOf>
void FilterBlocks(uint8_t* image, const OrientMap& orientMap, KernelOf kernelOf) {
    constexpr int h = (N - 1) / 2;
    static_assert(kBlockSize + 2 * h <= kBandRows);
    WideRing ring;
    for (int by = 1; by < kBlockRows - 1; ++by) {
        bool any = false;
        for (int bx = 1; bx < kBlockCols - 1; ++bx) any |= orientMap[BlockIndex(bx, by)] != 0;
        if (!any) continue;
        const int16_t* const* band = ring.Band(image, by * kBlockSize - h, kBlockSize + 2 * h);
        for (int bx = 1; bx < kBlockCols - 1; ++bx) {
            const int cell = BlockIndex(bx, by);
            if (orientMap[cell] == 0) continue;
            const int x0 = bx * kBlockSize;
            FilterBlock<N>(band, x0 - h, kernelOf(cell), image + PixelIndex(x0, by * kBlockSize));
        }
    }
}

// The weights as 16-bit values, which every kernel fits.
template <int N, typename Weight>
void Narrow(const Weight (&kernel)[N][N], int16_t (&out)[N][N]) {
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[r][c] = static_cast<int16_t>(kernel[r][c]);
}

}  // namespace

void GaborFilter9x9_NEON(uint8_t* image, const OrientMap& orientMap) {
    int16_t kernels[8][9][9];
    for (int k = 0; k < 8; ++k) Narrow(GABOR9_KERNELS[k], kernels[k]);
    FilterBlocks<9>(image, orientMap,
                    [&](int cell) -> const int16_t(&)[9][9] { return kernels[orientMap[cell] - 1]; });
}

void GaborFilter11x11_NEON(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap) {
    FilterBlocks<11>(image, orientMap, [&](int cell) -> const int16_t(&)[11][11] {
        return GABOR11_KERNELS[periodMap[cell] * 8 + orientMap[cell] - 1];
    });
}

}  // namespace revad
