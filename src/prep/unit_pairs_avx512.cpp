// AVX-512 form of the unit pairs of a block row: eight blocks per vector, in doubles. Every step is
// exact as in the plain form: scaling by powers of two, truncation, the correctly rounded square
// root, and quotients of small whole numbers whose truncation equals integer division.
#include "prep/estimate_fields.h"

#include "common/avx512_intrinsics.h"

#define REVAD_AVX512 __attribute__((target("avx512f")))

namespace revad {

namespace {

// Whether v / 2^n lies within -64..63 for both values, given s = 2^-n.
REVAD_AVX512 inline __mmask8 BothFit(__m512d d, __m512d e, __m512d s) {
    const __m512d hi = _mm512_set1_pd(63.0), lo = _mm512_set1_pd(-64.0);
    const __m512d ds = _mm512_mul_pd(d, s), es = _mm512_mul_pd(e, s);
    return _mm512_cmp_pd_mask(ds, hi, _CMP_LE_OQ) & _mm512_cmp_pd_mask(ds, lo, _CMP_GE_OQ) &
           _mm512_cmp_pd_mask(es, hi, _CMP_LE_OQ) & _mm512_cmp_pd_mask(es, lo, _CMP_GE_OQ);
}

// ReducedToInt: truncation, one further down for negatives.
REVAD_AVX512 inline __m512d Reduced(__m512d v) {
    const __mmask8 negative = _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_LT_OQ);
    const __m512d shifted = _mm512_mask_sub_pd(v, negative, v, _mm512_set1_pd(1.0));
    return _mm512_roundscale_pd(shifted, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

}  // namespace

REVAD_AVX512 void UnitPairsRow_AVX512(const int d[32], const int e[32], int ux[32], int uy[32]) {
    const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
    for (int i = 0; i < 32; i += 8) {
        const __m512d dv = _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i)));
        const __m512d ev = _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i)));
        // Halvings: from bit length - 7 of the larger magnitude, at most two more.
        const __m512d larger = _mm512_max_pd(_mm512_abs_pd(dv), _mm512_abs_pd(ev));
        const __mmask8 nonzero = _mm512_cmp_pd_mask(larger, zero, _CMP_NEQ_OQ);
        const __m512d length = _mm512_maskz_add_pd(nonzero, _mm512_getexp_pd(larger), one);
        __m512d n = _mm512_max_pd(_mm512_sub_pd(length, _mm512_set1_pd(7.0)), zero);
        n = _mm512_mask_add_pd(n, ~BothFit(dv, ev, _mm512_scalef_pd(one, _mm512_sub_pd(zero, n))), n, one);
        n = _mm512_mask_add_pd(n, ~BothFit(dv, ev, _mm512_scalef_pd(one, _mm512_sub_pd(zero, n))), n, one);
        const __m512d scale = _mm512_scalef_pd(one, _mm512_sub_pd(zero, n));
        const __m512d kx = Reduced(_mm512_mul_pd(dv, scale));
        const __m512d ky = _mm512_sub_pd(zero, Reduced(_mm512_mul_pd(ev, scale)));
        // The unit pair: lengths of 256 and more, so the quotients stay far from whole numbers
        // unless they are whole.
        const __m512d squares = _mm512_add_pd(_mm512_mul_pd(kx, kx), _mm512_mul_pd(ky, ky));
        const __m512d len = _mm512_roundscale_pd(_mm512_mul_pd(_mm512_set1_pd(256.0), _mm512_sqrt_pd(squares)),
                                                 _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __mmask8 some = _mm512_cmp_pd_mask(len, zero, _CMP_NEQ_OQ);
        const __m512d full = _mm512_set1_pd(32768.0);
        const __m512d x = _mm512_maskz_roundscale_pd(
            some, _mm512_div_pd(_mm512_mul_pd(_mm512_abs_pd(kx), full), len), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m512d y = _mm512_maskz_roundscale_pd(
            some, _mm512_div_pd(_mm512_mul_pd(_mm512_abs_pd(ky), full), len), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m512d uxv = _mm512_mask_sub_pd(x, _mm512_cmp_pd_mask(kx, zero, _CMP_GE_OQ), zero, x);
        const __m512d uyv = _mm512_mask_sub_pd(y, _mm512_cmp_pd_mask(ky, zero, _CMP_GE_OQ), zero, y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ux + i), _mm512_cvttpd_epi32(uxv));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uy + i), _mm512_cvttpd_epi32(uyv));
    }
}

}  // namespace revad
