// AVX2 form of the block Sobel sums: sixteen pixels (two blocks) per step in 16-bit lanes,
// squares and products summed in 32 bits. Integer sums are exact in any order.
#include "common/image.h"
#include "prep/estimate_fields.h"

#include <immintrin.h>

namespace revad {

namespace {
__attribute__((target("avx2"))) inline __m256i Load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sum of the four 32-bit lanes of each 128-bit half: the two blocks of a sixteen-pixel step.
__attribute__((target("avx2"))) inline void HalfSums(__m256i v, int* first, int* second) {
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    __m128i a = _mm_hadd_epi32(lo, hi);
    a = _mm_hadd_epi32(a, a);
    *first = _mm_extract_epi32(a, 0);
    *second = _mm_extract_epi32(a, 1);
}
}  // namespace

__attribute__((target("avx2"))) void GradientSumsRow_AVX2(const uint8_t* image, int by, int d[32], int e[32]) {
    for (int bx = 1; bx <= 29; bx += 2) {
        __m256i gxx = _mm256_setzero_si256(), gyy = _mm256_setzero_si256(), gxy = _mm256_setzero_si256();
        const int x0 = bx * kBlockSize;
        // Per image row, its horizontal difference and its 1-2-1 sum, each row read once: a
        // window's gradients combine those of the rows above, at and below it.
        const auto rowTerms = [&](int y, __m256i* diff, __m256i* smooth) __attribute__((target("avx2"))) {
            const uint8_t* row = image + PixelIndex(x0, y);
            const __m256i l = Load16(row - 1), c = Load16(row), r = Load16(row + 1);
            *diff = _mm256_sub_epi16(r, l);
            *smooth = _mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_add_epi16(c, c));
        };
        __m256i diffUp, smoothUp, diffMid, smoothMid;
        rowTerms(by * kBlockSize - 1, &diffUp, &smoothUp);
        rowTerms(by * kBlockSize, &diffMid, &smoothMid);
        for (int y = by * kBlockSize; y < by * kBlockSize + kBlockSize; ++y) {
            __m256i diffDown, smoothDown;
            rowTerms(y + 1, &diffDown, &smoothDown);
            const __m256i gx = _mm256_add_epi16(_mm256_add_epi16(diffUp, diffDown), _mm256_add_epi16(diffMid, diffMid));
            const __m256i gy = _mm256_sub_epi16(smoothDown, smoothUp);
            gxx = _mm256_add_epi32(gxx, _mm256_madd_epi16(gx, gx));
            gyy = _mm256_add_epi32(gyy, _mm256_madd_epi16(gy, gy));
            gxy = _mm256_add_epi32(gxy, _mm256_madd_epi16(gx, gy));
            diffUp = diffMid;
            smoothUp = smoothMid;
            diffMid = diffDown;
            smoothMid = smoothDown;
        }
        int xxA, xxB, yyA, yyB, xyA, xyB;
        HalfSums(gxx, &xxA, &xxB);
        HalfSums(gyy, &yyA, &yyB);
        HalfSums(gxy, &xyA, &xyB);
        d[bx] = xxA - yyA;
        e[bx] = 2 * xyA;
        d[bx + 1] = xxB - yyB;
        e[bx + 1] = 2 * xyB;
    }
}

}  // namespace revad
