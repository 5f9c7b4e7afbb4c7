#include "prep/estimate_fields.h"
#include "prep/median_network.h"

#include "common/avx512_intrinsics.h"

namespace revad {

namespace {
using namespace median;

// The minimum to lo, the maximum to hi.
__attribute__((target("avx512f,avx512bw"))) inline void CompareSwap(__m512i& lo, __m512i& hi) {
    const __m512i min = _mm512_min_epi16(lo, hi);
    hi = _mm512_max_epi16(lo, hi);
    lo = min;
}

template <size_t... C>
__attribute__((target("avx512f,avx512bw"))) inline void SortMiddle(__m512i (&v)[kLanes], std::index_sequence<C...>) {
    (CompareSwap(v[MEDIAN_NETWORK.pairs[C].first], v[MEDIAN_NETWORK.pairs[C].second]), ...);
}

// Medians of 32 windows at once (AVX-512): one call covers a whole row of blocks.
__attribute__((target("avx512f,avx512bw"))) __m512i WindowMedians512(const int16_t* values, const int16_t* fg, int by) {
    __m512i v[kLanes];
    __m512i invalid = _mm512_setzero_si512();
    const __m512i lowest = _mm512_set1_epi16(-0x8000), highest = _mm512_set1_epi16(0x7FFF);
    const __m512i one = _mm512_set1_epi16(1);
    for (int w = 0; w < kWindow; ++w) {
        const int offset = (by + w / 5 - 2) * kPaddedCols + 1 + w % 5 - 2 + kPadLeft;
        const __m512i value = _mm512_loadu_si512(values + offset);
        const __mmask32 isBg = _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(fg + offset), _mm512_setzero_si512());
        const __mmask32 odd = _mm512_test_epi16_mask(invalid, one);
        v[w] = _mm512_mask_blend_epi16(isBg, value, _mm512_mask_blend_epi16(odd, lowest, highest));
        invalid = _mm512_mask_add_epi16(invalid, isBg, invalid, one);
    }
    for (int w = kWindow; w < kLanes; ++w) v[w] = highest;
    SortMiddle(v, Comparators{});
    const __m512i sum = _mm512_add_epi16(v[kMiddle], v[kMiddle + 1]);
    const __m512i mean = _mm512_srai_epi16(_mm512_add_epi16(sum, _mm512_srli_epi16(sum, 15)), 1);
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(invalid, one), v[kMiddle], mean);
}
}  // namespace

__attribute__((target("avx512f,avx512bw"))) void SmoothUnitPairs_AVX512(const int* ux, const int* uy,
                                                                        const BlockMask& blockMask, int* mx, int* my) {
    const median::PaddedPairs padded(ux, uy, blockMask);
    for (int by = 2; by <= 33; ++by) {
        alignas(64) int16_t medX[32], medY[32];
        _mm512_store_si512(medX, WindowMedians512(padded.x, padded.fg, by));
        _mm512_store_si512(medY, WindowMedians512(padded.y, padded.fg, by));
        for (int bx = 1; bx <= 30; ++bx) {
            const int b = BlockIndex(bx, by);
            if (blockMask[b] != 0) continue;
            mx[b] = medX[bx - 1];
            my[b] = medY[bx - 1];
        }
    }
}

}  // namespace revad
