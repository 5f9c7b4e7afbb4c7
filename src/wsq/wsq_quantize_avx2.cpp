// AVX2 form of the quantisation of a row: four coefficients at a time.
#include "wsq/wsq_quantize.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace revad::wsq {

// Each case computes as Quantize does: the same division, rounding and
// clamp, so that the index kept is Quantize's to the bit.
__attribute__((target("avx2"))) void QuantizeRow_AVX2(const double* row, int n, double bin, double half,
                                                      int32_t* out) {
    const __m256d vBin = _mm256_set1_pd(bin), vHalf = _mm256_set1_pd(half), one = _mm256_set1_pd(1);
    const __m256d most = _mm256_set1_pd(double(kMaxIndex)), least = _mm256_set1_pd(-double(kMaxIndex));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256d a = _mm256_loadu_pd(row + x);
        const __m256d up = _mm256_div_pd(_mm256_sub_pd(a, vHalf), vBin);
        const __m256d down = _mm256_div_pd(_mm256_add_pd(a, vHalf), vBin);
        const __m256d above = _mm256_add_pd(_mm256_round_pd(up, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), one);
        const __m256d below = _mm256_sub_pd(_mm256_round_pd(down, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one);
        __m256d index = _mm256_blendv_pd(below, above, _mm256_cmp_pd(a, vHalf, _CMP_GT_OQ));
        index = _mm256_max_pd(least, _mm256_min_pd(index, most));
        const __m256d inZeroBin = _mm256_cmp_pd(_mm256_and_pd(a, magnitude), vHalf, _CMP_LE_OQ);
        index = _mm256_andnot_pd(inZeroBin, index);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_cvttpd_epi32(index));
    }
    for (; x < n; ++x) out[x] = Quantize(row[x], bin, half);
}

}  // namespace revad::wsq

#endif
