// The ridge signature from the tabulated sample offsets, eight samples gathered at a time.
#include <immintrin.h>

#include "common/image.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_samples.h"

namespace revad {

using namespace ridge;

namespace {
// A group next to the border: each sample's position is clamped into the image as in the plain
// form. The 32-bit word read for a pixel ends at it (starts at the image's first byte near the
// top), so no read leaves the image.
__attribute__((target("avx2"))) void RidgeSignatureClamped_AVX2(const uint8_t* image, int code, int x0, int y0,
                                                                int signature[kSignatureLength]) {
    static_assert(kImageWidth == 256, "positions are y * 256 + x");
    const __m256i x0v = _mm256_set1_epi32(x0), y0v = _mm256_set1_epi32(y0);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i maxX = _mm256_set1_epi32(kImageWidth - 1), maxY = _mm256_set1_epi32(kImageHeight - 1);
    const __m256i half = _mm256_set1_epi32(kImageWidth / 2), three = _mm256_set1_epi32(3);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const int* base = reinterpret_cast<const int*>(image);
    alignas(32) int raw[kSignatureLength];
    for (int k0 = 0; k0 < kSignatureLength; k0 += 8) {
        __m256i sum = zero;
        for (int s = 0; s < 16; ++s) {
            // The flat offset dy * 256 + dx split again: |dx| < 128.
            const __m256i flat =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&FLAT_OFFSETS.offset[code][s][k0]));
            const __m256i dy = _mm256_srai_epi32(_mm256_add_epi32(flat, half), 8);
            const __m256i dx = _mm256_sub_epi32(flat, _mm256_slli_epi32(dy, 8));
            const __m256i x = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(x0v, dx), zero), maxX);
            const __m256i y = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(y0v, dy), zero), maxY);
            const __m256i at = _mm256_add_epi32(_mm256_slli_epi32(y, 8), x);
            const __m256i start = _mm256_max_epi32(_mm256_sub_epi32(at, three), zero);
            const __m256i shift = _mm256_slli_epi32(_mm256_sub_epi32(at, start), 3);
            const __m256i word = _mm256_i32gather_epi32(base, start, 1);
            sum = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_srlv_epi32(word, shift), low));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(raw + k0), _mm256_srli_epi32(sum, 4));
    }
    SmoothSignature(raw, signature);
}
}  // namespace

// Eight signature positions at once: for each sample s the eight pixels are gathered, as 32-bit
// words whose low byte is the pixel (a group inside the image never reads past its end).
__attribute__((target("avx2"))) void RidgeSignature_AVX2(const uint8_t* image, int code, int x0, int y0,
                                                         int signature[kSignatureLength]) {
    if (!Inside(code, x0, y0)) {
        RidgeSignatureClamped_AVX2(image, code, x0, y0, signature);
        return;
    }
    const int* base = reinterpret_cast<const int*>(image + PixelIndex(x0, y0));
    const __m256i low = _mm256_set1_epi32(0xFF);
    alignas(32) int raw[kSignatureLength];
    for (int k0 = 0; k0 < kSignatureLength; k0 += 8) {
        __m256i sum = _mm256_setzero_si256();
        for (int s = 0; s < 16; ++s) {
            const __m256i offsets =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&FLAT_OFFSETS.offset[code][s][k0]));
            sum = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_i32gather_epi32(base, offsets, 1), low));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(raw + k0), _mm256_srli_epi32(sum, 4));
    }
    SmoothSignature(raw, signature);
}

}  // namespace revad
