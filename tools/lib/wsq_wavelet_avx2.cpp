// AVX2 form of the WSQ row synthesis: eight columns per vector instead of four,
// and transposes eight by eight.
#include "wsq_join.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace revad::tooling::wsq {

__attribute__((target("avx2"))) void JoinRows_AVX2(const float* src, ptrdiff_t srcStride, float* dst,
                                                   ptrdiff_t dstStride, int width, const JoinPlan& plan) {
    JoinRowsWith<Floats8>(src, srcStride, dst, dstStride, width, plan);
}

__attribute__((target("avx2"))) void Transpose_AVX2(const float* src, ptrdiff_t srcStride, float* dst,
                                                    ptrdiff_t dstStride, int rows, int cols) {
    const int rows8 = rows / 8 * 8, cols8 = cols / 8 * 8;
    for (int r = 0; r < rows8; r += 8)
        for (int c = 0; c < cols8; c += 8) {
            __m256 v[8], t[8];
            for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_ps(src + (r + i) * srcStride + c);
            for (int i = 0; i < 8; i += 2) {
                t[i] = _mm256_unpacklo_ps(v[i], v[i + 1]);
                t[i + 1] = _mm256_unpackhi_ps(v[i], v[i + 1]);
            }
            for (int i = 0; i < 8; i += 4) {
                v[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
                v[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
                v[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
                v[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
            }
            for (int i = 0; i < 4; ++i) {
                _mm256_storeu_ps(dst + (c + i) * dstStride + r, _mm256_permute2f128_ps(v[i], v[i + 4], 0x20));
                _mm256_storeu_ps(dst + (c + i + 4) * dstStride + r, _mm256_permute2f128_ps(v[i], v[i + 4], 0x31));
            }
        }
    // The ragged right and bottom edges.
    for (int r = 0; r < rows; ++r)
        for (int c = r < rows8 ? cols8 : 0; c < cols; ++c) dst[c * dstStride + r] = src[r * srcStride + c];
}

}  // namespace revad::tooling::wsq

#endif
