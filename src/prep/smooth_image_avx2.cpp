#include "common/image.h"
#include "prep/smooth_image.h"

#include <immintrin.h>

namespace revad {

namespace {
// x / 100 for 0 <= x <= 25,500 (the largest weighted sum) as (x * 5243) >> 19: checked for every x.
constexpr bool DivisionBy100Holds() {
    for (int x = 0; x <= 25500; ++x)
        if ((x * 5243) >> 19 != x / 100) return false;
    return true;
}
static_assert(DivisionBy100Holds());
}  // namespace

namespace {
// Sixteen-pixel steps from column 2 cover 2..257; the last step starts at 238 to stay in the row.
constexpr int kSteps[] = {2, 18, 34, 50, 66, 82, 98, 114, 130, 146, 162, 178, 194, 210, 226, 238};

__attribute__((target("avx2"))) inline __m256i Load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i Weighted(__m256i m2, __m256i m1, __m256i c, __m256i p1, __m256i p2) {
    return _mm256_add_epi16(_mm256_add_epi16(m2, p2), _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(m1, p1), 1),
                                                                       _mm256_slli_epi16(c, 2)));
}

// 1-2-4-2-1 sums along image row y, columns 2..253.
__attribute__((target("avx2"))) inline void HorizontalSums(const uint8_t* image, int y, int16_t* out) {
    const uint8_t* row = image + PixelIndex(0, y);
    for (int x : kSteps) {
        const __m256i sum = Weighted(Load16(row + x - 2), Load16(row + x - 1), Load16(row + x), Load16(row + x + 1),
                                     Load16(row + x + 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), sum);
    }
}
}  // namespace

// The kernel is the outer product of 1-2-4-2-1 with itself, so the sum is a horizontal pass then a
// vertical one, exact in 16 bits (at most 25,500), sixteen pixels at a time. A ring of five rows
// of horizontal sums lets the results go straight back: a row is overwritten only after its own
// sums were taken, and no later result needs its pixels again.
__attribute__((target("avx2"))) void SmoothImage_AVX2(uint8_t* image) {
    alignas(32) int16_t ring[8][kImageWidth];
    for (int r = 0; r < 4; ++r) HorizontalSums(image, r, ring[r]);
    const __m256i magic = _mm256_set1_epi16(5243);
    for (int y = 2; y <= 285; ++y) {
        HorizontalSums(image, y + 2, ring[(y + 2) & 7]);
        for (int x : kSteps) {
            auto at = [&](int r) { return reinterpret_cast<const __m256i*>(&ring[r & 7][x]); };
            const __m256i sum = Weighted(_mm256_loadu_si256(at(y - 2)), _mm256_loadu_si256(at(y - 1)),
                                         _mm256_loadu_si256(at(y)), _mm256_loadu_si256(at(y + 1)),
                                         _mm256_loadu_si256(at(y + 2)));
            const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, magic), 3);
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(image + PixelIndex(x, y)), bytes);
        }
    }
}

}  // namespace revad
