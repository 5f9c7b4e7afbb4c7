// AVX2 forms of the WSQ synthesis (eight samples per vector instead of four) and
// of the conversion to grey.
#include "io/wsq_join.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace revad::io::wsq {

__attribute__((target("avx2"))) void JoinRows_AVX2(const float* src, ptrdiff_t srcStride, float* dst,
                                                   const JoinPlan& plan, const JoinPlan& along, int firstRow, int endRow,
                                                   bool highCornerZero) {
    JoinRowsWith<Floats8>(src, srcStride, dst, plan, along, firstRow, endRow, highCornerZero);
}

__attribute__((target("avx2"))) void JoinWithinRows_AVX2(const float* src, ptrdiff_t srcStride, float* dst,
                                                         ptrdiff_t dstStride, int rows, const JoinPlan& plan) {
    JoinWithinRowsWith<Floats8>(src, srcStride, dst, dstStride, rows, plan);
}

// As ToGrey: max with 0 first turns NaN into 0, and truncation of a value in
// [0, 255] is the grey level.
__attribute__((target("avx2"), always_inline)) inline __m256i Grey8(const float* p, __m256 scale, __m256 shift) {
    const __m256 g = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p), scale), shift), _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(g, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

__attribute__((target("avx2"))) void ToGrey_AVX2(const float* from, uint8_t* to, size_t n, float scale, float shift) {
    const __m256 vScale = _mm256_set1_ps(scale), vShift = _mm256_set1_ps(shift);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i low = _mm256_packs_epi32(Grey8(from + i, vScale, vShift), Grey8(from + i + 8, vScale, vShift));
        const __m256i high = _mm256_packs_epi32(Grey8(from + i + 16, vScale, vShift), Grey8(from + i + 24, vScale, vShift));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), bytes);
    }
    for (; i < n; ++i) to[i] = ToGrey(from[i], scale, shift);
}

}  // namespace revad::io::wsq

#endif
