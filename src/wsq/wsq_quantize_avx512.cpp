// AVX-512 form of the quantisation of a row: eight coefficients at a time.
#include "wsq/wsq_quantize.h"

#if defined(__x86_64__)
#include "common/avx512_intrinsics.h"

namespace revad::wsq {

// Each case computes as Quantize does: the same division, rounding and
// clamp, so that the index kept is Quantize's to the bit.
__attribute__((target("avx512f"))) void QuantizeRow_AVX512(const double* row, int n, double bin, double half,
                                                           int32_t* out) {
    const __m512d vBin = _mm512_set1_pd(bin), vHalf = _mm512_set1_pd(half), one = _mm512_set1_pd(1);
    const __m512d most = _mm512_set1_pd(double(kMaxIndex)), least = _mm512_set1_pd(-double(kMaxIndex));
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m512d a = _mm512_loadu_pd(row + x);
        const __m512d up = _mm512_div_pd(_mm512_sub_pd(a, vHalf), vBin);
        const __m512d down = _mm512_div_pd(_mm512_add_pd(a, vHalf), vBin);
        const __m512d above = _mm512_add_pd(_mm512_roundscale_pd(up, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), one);
        const __m512d below = _mm512_sub_pd(_mm512_roundscale_pd(down, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one);
        __m512d index = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, vHalf, _CMP_GT_OQ), below, above);
        index = _mm512_max_pd(least, _mm512_min_pd(index, most));
        const __mmask8 outsideZeroBin = _mm512_cmp_pd_mask(_mm512_abs_pd(a), vHalf, _CMP_GT_OQ);
        index = _mm512_maskz_mov_pd(outsideZeroBin, index);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm512_cvttpd_epi32(index));
    }
    for (; x < n; ++x) out[x] = Quantize(row[x], bin, half);
}

}  // namespace revad::wsq

#endif
