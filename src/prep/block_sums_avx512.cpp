#include "common/image.h"
#include "prep/block_sums.h"

#include "common/avx512_intrinsics.h"

namespace revad {

// Per pixel row, thirty-two pixels (four blocks) at a time: squares summed in pairs by the 16-bit
// multiply-add into four lanes per block, pixels by the sum of absolute differences against zero,
// one 64-bit lane per block.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void BlockRowSums_AVX512(const uint8_t* image, int by,
                                                                                int32_t sums[32], int32_t squares[32]) {
    for (int group = 0; group < kBlockCols / 4; ++group) {
        __m512i sq = _mm512_setzero_si512();
        __m256i sum = _mm256_setzero_si256();
        for (int y = 0; y < kBlockSize; ++y) {
            const __m256i bytes = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(image + PixelIndex(group * 32, by * kBlockSize + y)));
            const __m512i v = _mm512_cvtepu8_epi16(bytes);
            sq = _mm512_add_epi32(sq, _mm512_madd_epi16(v, v));
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
        }
        // Each 128-bit lane belongs to one block: fold its four words into the first.
        sq = _mm512_add_epi32(sq, _mm512_shuffle_epi32(sq, _MM_PERM_BADC));
        sq = _mm512_add_epi32(sq, _mm512_shuffle_epi32(sq, _MM_PERM_CDAB));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(squares + 4 * group),
                         _mm512_castsi512_si128(_mm512_maskz_compress_epi32(0x1111, sq)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * group), _mm256_cvtepi64_epi32(sum));
    }
}

}  // namespace revad
