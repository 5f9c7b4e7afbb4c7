#include "common/image.h"
#include "prep/block_sums.h"

#include <immintrin.h>

namespace revad {

// Per pixel row, sixteen pixels (two blocks) at a time: squares summed in pairs by the 16-bit
// multiply-add, pixels by the sum of absolute differences against zero, which adds eight bytes:
// exactly one block's row.
__attribute__((target("avx2"))) void BlockRowSums_AVX2(const uint8_t* image, int by, int32_t sums[32],
                                                       int32_t squares[32]) {
    for (int pair = 0; pair < kBlockCols / 2; ++pair) {
        __m256i sq = _mm256_setzero_si256();
        __m128i sum = _mm_setzero_si128();
        for (int y = 0; y < kBlockSize; ++y) {
            const __m128i bytes = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(image + PixelIndex(pair * 16, by * kBlockSize + y)));
            const __m256i v = _mm256_cvtepu8_epi16(bytes);
            sq = _mm256_add_epi32(sq, _mm256_madd_epi16(v, v));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(bytes, _mm_setzero_si128()));
        }
        // Lanes 0..3 belong to the left block, 4..7 to the right one.
        const __m128i lo = _mm256_castsi256_si128(sq), hi = _mm256_extracti128_si256(sq, 1);
        __m128i h = _mm_hadd_epi32(lo, hi);
        h = _mm_hadd_epi32(h, h);
        squares[2 * pair] = _mm_extract_epi32(h, 0);
        squares[2 * pair + 1] = _mm_extract_epi32(h, 1);
        sums[2 * pair] = static_cast<int32_t>(_mm_cvtsi128_si64(sum));
        sums[2 * pair + 1] = static_cast<int32_t>(_mm_extract_epi64(sum, 1));
    }
}

}  // namespace revad
