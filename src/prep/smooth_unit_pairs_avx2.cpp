#include "prep/estimate_fields.h"
#include "prep/median_network.h"

#include <immintrin.h>

namespace revad {

namespace {
using namespace median;

// The minimum to lo, the maximum to hi.
__attribute__((target("avx2"))) inline void CompareSwap(__m256i& lo, __m256i& hi) {
    const __m256i min = _mm256_min_epi16(lo, hi);
    hi = _mm256_max_epi16(lo, hi);
    lo = min;
}

template <size_t... C>
__attribute__((target("avx2"))) inline void SortMiddle(__m256i (&v)[kLanes], std::index_sequence<C...>) {
    (CompareSwap(v[MEDIAN_NETWORK.pairs[C].first], v[MEDIAN_NETWORK.pairs[C].second]), ...);
}

// Medians of sixteen windows whose top-left cells start at padded row by - 2, column bx0 - 2.
__attribute__((target("avx2"))) __m256i WindowMedians(const int16_t* values, const int16_t* fg, int by, int bx0) {
    __m256i v[kLanes];
    __m256i invalid = _mm256_setzero_si256();  // background cells met so far, per lane
    const __m256i lowest = _mm256_set1_epi16(-0x8000), highest = _mm256_set1_epi16(0x7FFF);
    const __m256i one = _mm256_set1_epi16(1);
    for (int w = 0; w < kWindow; ++w) {
        const int offset = (by + w / 5 - 2) * kPaddedCols + bx0 + w % 5 - 2 + kPadLeft;
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + offset));
        const __m256i isBg = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fg + offset)),
                                                _mm256_setzero_si256());
        // The first, third, ... background cell of a window is lowest, the others highest.
        const __m256i odd = _mm256_cmpeq_epi16(_mm256_and_si256(invalid, one), one);
        const __m256i filler = _mm256_blendv_epi8(lowest, highest, odd);
        v[w] = _mm256_blendv_epi8(value, filler, isBg);
        invalid = _mm256_sub_epi16(invalid, isBg);  // isBg is -1 where background
    }
    for (int w = kWindow; w < kLanes; ++w) v[w] = highest;
    SortMiddle(v, Comparators{});
    // An even count of real values (odd count of background cells) averages positions 12 and 13,
    // rounding toward zero.
    const __m256i sum = _mm256_add_epi16(v[kMiddle], v[kMiddle + 1]);
    const __m256i mean = _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_srli_epi16(sum, 15)), 1);
    const __m256i evenCount = _mm256_cmpeq_epi16(_mm256_and_si256(invalid, one), one);
    return _mm256_blendv_epi8(v[kMiddle], mean, evenCount);
}

}  // namespace

__attribute__((target("avx2"))) void SmoothUnitPairs_AVX2(const int* ux, const int* uy, const BlockMask& blockMask,
                                                          int* mx, int* my) {
    const median::PaddedPairs padded(ux, uy, blockMask);
    const int16_t *px = padded.x, *py = padded.y, *fg = padded.fg;
    for (int by = 2; by <= 33; ++by)
        for (int bx0 = 1; bx0 <= 30; bx0 += 16) {
            alignas(32) int16_t medX[16], medY[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(medX), WindowMedians(px, fg, by, bx0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(medY), WindowMedians(py, fg, by, bx0));
            for (int i = 0; i < 16 && bx0 + i <= 30; ++i) {
                const int b = BlockIndex(bx0 + i, by);
                if (blockMask[b] != 0) continue;
                mx[b] = medX[i];
                my[b] = medY[i];
            }
        }
}

}  // namespace revad
