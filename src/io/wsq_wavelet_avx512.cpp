// AVX-512 forms of the WSQ synthesis and of the conversion to grey: sixteen
// samples per vector.
#include "io/wsq_join.h"

#if defined(__x86_64__)
#include "common/avx512_intrinsics.h"

namespace revad::io::wsq {

__attribute__((target("avx512f"))) void JoinRows_AVX512(const float* src, ptrdiff_t srcStride, float* dst,
                                                        const JoinPlan& plan, const JoinPlan& along, int firstRow,
                                                        int endRow, bool highCornerZero) {
    JoinRowsWith<Floats16>(src, srcStride, dst, plan, along, firstRow, endRow, highCornerZero);
}

__attribute__((target("avx512f"))) void JoinWithinRows_AVX512(const float* src, ptrdiff_t srcStride, float* dst,
                                                              ptrdiff_t dstStride, int rows, const JoinPlan& plan) {
    JoinWithinRowsWith<Floats16>(src, srcStride, dst, dstStride, rows, plan);
}

// As ToGrey: max with 0 first turns NaN into 0, and truncation of a value in
// [0, 255] is the grey level.
__attribute__((target("avx512f"))) void ToGrey_AVX512(const float* from, uint8_t* to, size_t n, float scale,
                                                      float shift) {
    const __m512 vScale = _mm512_set1_ps(scale), vShift = _mm512_set1_ps(shift), half = _mm512_set1_ps(0.5f);
    const __m512 top = _mm512_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 g = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(from + i), vScale), vShift), half);
        const __m512i level = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(g, _mm512_setzero_ps()), top));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm512_cvtepi32_epi8(level));
    }
    for (; i < n; ++i) to[i] = ToGrey(from[i], scale, shift);
}

}  // namespace revad::io::wsq

#endif
