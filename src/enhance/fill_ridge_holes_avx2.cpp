#include <immintrin.h>

#include "common/image.h"
#include "enhance/fill_ridge_holes.h"
#include "enhance/hole_trace.h"

namespace revad {

// Bit i set: pixel (x0 + i, y) starts a trace.
__attribute__((target("avx2"))) inline uint32_t StartsAt(const uint8_t* image, int x0, int y) {
    const __m256i zero = _mm256_setzero_si256();
    const uint8_t* at = image + PixelIndex(x0, y);
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kImageWidth));
    const __m256i belowLeft = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kImageWidth - 1));
    const __m256i no = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(z, zero), _mm256_cmpeq_epi8(belowLeft, zero)),
                                       _mm256_xor_si256(_mm256_cmpeq_epi8(below, zero), _mm256_set1_epi8(-1)));
    uint32_t bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(no));
    if (x0 + 31 >= kImageWidth) bits &= (1u << (kImageWidth - x0)) - 1;  // past the row's end
    return bits;
}

// The starting pixels of a row found 32 at a time. Only a fill changes the image, so after one
// the rest of the row is looked at again.
__attribute__((target("avx2"))) void FillRidgeHoles_AVX2(uint8_t* image) {
    for (int y = 8; y <= 279; ++y) {
        for (int x0 = 1; x0 < kImageWidth; x0 += 32) {
            uint32_t bits = StartsAt(image, x0, y);
            while (bits != 0) {
                const int x = x0 + __builtin_ctz(bits);
                bits &= bits - 1;
                if (hole::FillFrom(image, x, y)) bits = StartsAt(image, x0, y) & ~((2u << (x - x0)) - 1);
            }
        }
    }
}

}  // namespace revad
