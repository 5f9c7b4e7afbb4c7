#include <immintrin.h>

#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"
#include "enhance/clean_skeleton.h"
#include "enhance/spur_walk.h"

namespace revad {

namespace {
// Bit i set: pixel (x0 + i, y) is a ridge pixel with at most one ridge neighbour.
__attribute__((target("avx2"))) inline uint32_t WalkStarts(const uint8_t* image, int x0, int y) {
    const uint8_t* at = image + PixelIndex(x0, y);
    const __m256i one = _mm256_set1_epi8(1);
    __m256i count = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k)
        count = _mm256_add_epi8(
            count, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + STEP_OFFSETS[k])), one));
    const __m256i ridge = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), one), one);
    const __m256i few = _mm256_cmpgt_epi8(_mm256_set1_epi8(2), count);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ridge, few)));
}
}  // namespace

// Walk starts found 32 at a time; an erasure can change any later pixel's count, so after one
// the rest of the 32 is looked at again.
__attribute__((target("avx2"))) void CleanSkeleton_AVX2(uint8_t* image) {
    for (int y = 8; y <= 279; ++y)
        for (int x0 = 0; x0 < kImageWidth; x0 += 32) {
            // The first and the last column hold no walk starts (their neighbours lie outside the row).
            const uint32_t inner = x0 == 0 ? ~1u : (x0 + 32 == kImageWidth ? ~0u >> 1 : ~0u);
            uint32_t bits = WalkStarts(image, x0, y) & inner;
            while (bits != 0) {
                const int x = x0 + __builtin_ctz(bits);
                bits &= bits - 1;
                const int start = PixelIndex(x, y);
                if (spur::CleanFrom(image, start, ScanNeighbours(image + start)))
                    bits = WalkStarts(image, x0, y) & inner & ~((2u << (x - x0)) - 1);
            }
        }
}

}  // namespace revad
