// NEON form of the oriented filters: eight pixels of a block row share one kernel, so each tap is
// one widening 16-bit multiply-add across the eight. Integer sums are exact in any order, so the
// result equals the plain form byte for byte.
#include <arm_neon.h>

#include <utility>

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

// A kernel as its columns, each column's n weights in two vectors of eight (the rest 0), so that
// every weight is a lane of a register.
template <int N>
struct KernelColumns {
    int16x8_t column[N][2];
};

template <int N, typename Weight>
void ToColumns(const Weight (&kernel)[N][N], KernelColumns<N>& out) {
    for (int c = 0; c < N; ++c) {
        int16_t weights[16] = {};
        for (int r = 0; r < N; ++r) weights[r] = static_cast<int16_t>(kernel[r][c]);
        out.column[c][0] = vld1q_s16(weights);
        out.column[c][1] = vld1q_s16(weights + 8);
    }
}

// Tap row R of one column on the eight pixels px, into the sums of one output row.
template <int N, int R>
inline void Tap(int32x4_t& lo, int32x4_t& hi, int16x8_t px, const int16x8_t (&w)[2]) {
    if constexpr (R >= 0 && R < N) {
        lo = vmlal_laneq_s16(lo, vget_low_s16(px), w[R / 8], R % 8);
        hi = vmlal_high_laneq_s16(hi, px, w[R / 8], R % 8);
    }
}

// Image row T of the band feeds output row i through tap row T - i.
template <int N, int T, int... I>
inline void FeedRow(int32x4_t (&lo)[kBlockSize], int32x4_t (&hi)[kBlockSize], int16x8_t px, const int16x8_t (&w)[2],
                    std::integer_sequence<int, I...>) {
    (Tap<N, T - I>(lo[I], hi[I], px, w), ...);
}

template <int N, int... T>
inline void FeedColumn(int32x4_t (&lo)[kBlockSize], int32x4_t (&hi)[kBlockSize], const int16_t* const* rows, int x,
                       const int16x8_t (&w)[2], std::integer_sequence<int, T...>) {
    (FeedRow<N, T>(lo, hi, vld1q_s16(rows[T] + x), w, std::make_integer_sequence<int, kBlockSize>{}), ...);
}

// The 8 x 8 filtered pixels of one block; rows[t] is image row top + t of the band, x the
// leftmost tap column. One tap column at a time for all eight rows: each loaded row of eight
// pixels serves every output row whose window holds it.
template <int N>
inline void FilterBlock(const int16_t* const* rows, int x, const KernelColumns<N>& kernel, uint8_t* out) {
    int32x4_t lo[kBlockSize], hi[kBlockSize];
    for (int i = 0; i < kBlockSize; ++i) lo[i] = hi[i] = vdupq_n_s32(0);
    for (int j = 0; j < N; ++j)
        FeedColumn<N>(lo, hi, rows, x + j, kernel.column[j], std::make_integer_sequence<int, kBlockSize + N - 1>{});
    for (int i = 0; i < kBlockSize; ++i) StoreEight(lo[i], hi[i], out + i * kImageWidth);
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

}  // namespace

void GaborFilter9x9_NEON(uint8_t* image, const OrientMap& orientMap) {
    KernelColumns<9> kernels[8];
    for (int k = 0; k < 8; ++k) ToColumns(GABOR9_KERNELS[k], kernels[k]);
    FilterBlocks<9>(image, orientMap, [&](int cell) -> const KernelColumns<9>& { return kernels[orientMap[cell] - 1]; });
}

void GaborFilter11x11_NEON(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap) {
    KernelColumns<11> kernels[24];
    for (int k = 0; k < 24; ++k) ToColumns(GABOR11_KERNELS[k], kernels[k]);
    FilterBlocks<11>(image, orientMap, [&](int cell) -> const KernelColumns<11>& {
        return kernels[periodMap[cell] * 8 + orientMap[cell] - 1];
    });
}

}  // namespace revad
