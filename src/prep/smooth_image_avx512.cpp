// AVX-512 form of the smoothing: the AVX2 form's two passes, thirty-two pixels at a time.
#include "common/image.h"
#include "prep/smooth_image.h"

#include "common/avx512_intrinsics.h"

#define REVAD_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace revad {

namespace {
// Thirty-two-pixel steps from column 2; the last starts at 222 so that its widest tap, 255, stays
// in the row.
constexpr int kSteps[] = {2, 34, 66, 98, 130, 162, 194, 222};

REVAD_AVX512 inline __m512i Load32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

REVAD_AVX512 inline __m512i Weighted(__m512i m2, __m512i m1, __m512i c, __m512i p1, __m512i p2) {
    return _mm512_add_epi16(_mm512_add_epi16(m2, p2), _mm512_add_epi16(_mm512_slli_epi16(_mm512_add_epi16(m1, p1), 1),
                                                                       _mm512_slli_epi16(c, 2)));
}

// 1-2-4-2-1 sums along image row y, columns 2..253.
REVAD_AVX512 inline void HorizontalSums(const uint8_t* image, int y, int16_t* out) {
    const uint8_t* row = image + PixelIndex(0, y);
    for (int x : kSteps)
        _mm512_storeu_si512(out + x, Weighted(Load32(row + x - 2), Load32(row + x - 1), Load32(row + x),
                                              Load32(row + x + 1), Load32(row + x + 2)));
}
}  // namespace

// Exact in 16 bits as the AVX2 form is, with the same ring of horizontal sums and the same
// division by 100 as a multiply and shift.
REVAD_AVX512 void SmoothImage_AVX512(uint8_t* image) {
    alignas(64) int16_t ring[8][kImageWidth];
    for (int r = 0; r < 4; ++r) HorizontalSums(image, r, ring[r]);
    const __m512i magic = _mm512_set1_epi16(5243);
    for (int y = 2; y <= 285; ++y) {
        HorizontalSums(image, y + 2, ring[(y + 2) & 7]);
        for (int x : kSteps) {
            const auto at = [&](int r) { return &ring[r & 7][x]; };
            const __m512i sum = Weighted(_mm512_loadu_si512(at(y - 2)), _mm512_loadu_si512(at(y - 1)),
                                         _mm512_loadu_si512(at(y)), _mm512_loadu_si512(at(y + 1)),
                                         _mm512_loadu_si512(at(y + 2)));
            const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(sum, magic), 3);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(image + PixelIndex(x, y)), _mm512_cvtepi16_epi8(q));
        }
    }
}

}  // namespace revad
