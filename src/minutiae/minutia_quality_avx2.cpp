#include <immintrin.h>

#include "common/image.h"
#include "minutiae/minutia_quality.h"

namespace revad {

// A row of cells at once in bytes. The distance folds as |d - 8| above 4 for any byte, so it
// agrees with OrientDistance on foreign maps too; each row is read from a copy with a zero cell
// on either side, which keeps the shifted loads inside it.
__attribute__((target("avx2"))) int OrientTurnSum_AVX2(const OrientMap& orientMap) {
    alignas(32) uint8_t padded[kBlockRows][kBlockCols + 2] = {};
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) padded[by][bx + 1] = orientMap[BlockIndex(bx, by)];
    const __m256i zero = _mm256_setzero_si256(), four = _mm256_set1_epi8(4), eight = _mm256_set1_epi8(8);
    // Lanes of the first and the last column hold no centre cell.
    const __m256i inner = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    __m256i total = zero;
    for (int by = 1; by <= kBlockRows - 2; ++by) {
        const __m256i o = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&padded[by][1])), inner);
        const __m256i hasO = _mm256_xor_si256(_mm256_cmpeq_epi8(o, zero), _mm256_set1_epi8(-1));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&padded[by + dy][1 + dx]));
                const __m256i d = _mm256_or_si256(_mm256_subs_epu8(o, n), _mm256_subs_epu8(n, o));
                const __m256i folded = _mm256_or_si256(_mm256_subs_epu8(d, eight), _mm256_subs_epu8(eight, d));
                const __m256i near = _mm256_cmpeq_epi8(_mm256_min_epu8(d, four), d);
                const __m256i dist = _mm256_blendv_epi8(folded, d, near);
                const __m256i counted = _mm256_andnot_si256(_mm256_cmpeq_epi8(n, zero), hasO);
                total = _mm256_add_epi64(total, _mm256_sad_epu8(_mm256_and_si256(dist, counted), zero));
            }
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    return static_cast<int>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
}

}  // namespace revad
