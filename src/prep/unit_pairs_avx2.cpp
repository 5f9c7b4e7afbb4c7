// AVX2 form of the unit pairs of a block row: four blocks per vector, in doubles, every step exact
// as in the plain form (see the AVX-512 form); powers of two are built from their exponent bits.
#include "prep/estimate_fields.h"

#include <immintrin.h>

#define REVAD_AVX2 __attribute__((target("avx2")))

namespace revad {

namespace {

// 2^-n for whole n in 64-bit lanes (0 <= n < 1023).
REVAD_AVX2 inline __m256d PowerOfHalf(__m256i n) {
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(1023), n), 52));
}

// All ones in the lanes where v / 2^n lies within -64..63 for both values, given s = 2^-n.
REVAD_AVX2 inline __m256i BothFit(__m256d d, __m256d e, __m256d s) {
    const __m256d hi = _mm256_set1_pd(63.0), lo = _mm256_set1_pd(-64.0);
    const __m256d ds = _mm256_mul_pd(d, s), es = _mm256_mul_pd(e, s);
    const __m256d fit = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(ds, hi, _CMP_LE_OQ), _mm256_cmp_pd(ds, lo, _CMP_GE_OQ)),
                                      _mm256_and_pd(_mm256_cmp_pd(es, hi, _CMP_LE_OQ), _mm256_cmp_pd(es, lo, _CMP_GE_OQ)));
    return _mm256_castpd_si256(fit);
}

// ReducedToInt: truncation, one further down for negatives.
REVAD_AVX2 inline __m256d Reduced(__m256d v) {
    const __m256d negative = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ);
    const __m256d shifted = _mm256_sub_pd(v, _mm256_and_pd(negative, _mm256_set1_pd(1.0)));
    return _mm256_round_pd(shifted, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

}  // namespace

REVAD_AVX2 void UnitPairsRow_AVX2(const int d[32], const int e[32], int ux[32], int uy[32]) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256i one = _mm256_set1_epi64x(1);
    for (int i = 0; i < 32; i += 4) {
        const __m256d dv = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)));
        const __m256d ev = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i)));
        // Halvings: from bit length - 7 of the larger magnitude (its exponent + 1 - 7), at most two more.
        const __m256d sign = _mm256_set1_pd(-0.0);
        const __m256d larger = _mm256_max_pd(_mm256_andnot_pd(sign, dv), _mm256_andnot_pd(sign, ev));
        const __m256i exponent = _mm256_srli_epi64(_mm256_castpd_si256(larger), 52);
        __m256i n = _mm256_sub_epi64(exponent, _mm256_set1_epi64x(1023 + 6));
        n = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), n), n);  // 0 also for larger == 0
        n = _mm256_add_epi64(n, _mm256_andnot_si256(BothFit(dv, ev, PowerOfHalf(n)), one));
        n = _mm256_add_epi64(n, _mm256_andnot_si256(BothFit(dv, ev, PowerOfHalf(n)), one));
        const __m256d scale = PowerOfHalf(n);
        const __m256d kx = Reduced(_mm256_mul_pd(dv, scale));
        const __m256d ky = _mm256_sub_pd(zero, Reduced(_mm256_mul_pd(ev, scale)));
        const __m256d squares = _mm256_add_pd(_mm256_mul_pd(kx, kx), _mm256_mul_pd(ky, ky));
        const __m256d len = _mm256_round_pd(_mm256_mul_pd(_mm256_set1_pd(256.0), _mm256_sqrt_pd(squares)),
                                            _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d some = _mm256_cmp_pd(len, zero, _CMP_NEQ_OQ);
        const __m256d full = _mm256_set1_pd(32768.0);
        const __m256d x = _mm256_and_pd(
            some, _mm256_round_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_andnot_pd(sign, kx), full), len),
                                  _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        const __m256d y = _mm256_and_pd(
            some, _mm256_round_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_andnot_pd(sign, ky), full), len),
                                  _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        const __m256d uxv = _mm256_blendv_pd(x, _mm256_sub_pd(zero, x), _mm256_cmp_pd(kx, zero, _CMP_GE_OQ));
        const __m256d uyv = _mm256_blendv_pd(y, _mm256_sub_pd(zero, y), _mm256_cmp_pd(ky, zero, _CMP_GE_OQ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ux + i), _mm256_cvttpd_epi32(uxv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uy + i), _mm256_cvttpd_epi32(uyv));
    }
}

}  // namespace revad
