#include "common/avx512_intrinsics.h"
#include "common/image.h"
#include "enhance/fill_ridge_holes.h"
#include "enhance/hole_trace.h"

namespace revad {

// Bit i set: pixel (x0 + i, y) starts a trace.
__attribute__((target("avx512f,avx512bw"))) inline uint64_t StartsAt64(const uint8_t* image, int x0, int y) {
    const uint8_t* at = image + PixelIndex(x0, y);
    const __m512i zero = _mm512_setzero_si512();
    uint64_t bits = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(at), zero) &
                    _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + kImageWidth), zero) &
                    _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(at + kImageWidth - 1), zero);
    if (x0 + 63 >= kImageWidth) bits &= (1ull << (kImageWidth - x0)) - 1;  // past the row's end
    return bits;
}

// The same walk, its starting pixels found 64 at a time.
__attribute__((target("avx512f,avx512bw"))) void FillRidgeHoles_AVX512(uint8_t* image) {
    for (int y = 8; y <= 279; ++y) {
        for (int x0 = 1; x0 < kImageWidth; x0 += 64) {
            uint64_t bits = StartsAt64(image, x0, y);
            while (bits != 0) {
                const int x = x0 + __builtin_ctzll(bits);
                bits &= bits - 1;
                if (hole::FillFrom(image, x, y)) bits = StartsAt64(image, x0, y) & ~((2ull << (x - x0)) - 1);
            }
        }
    }
}

}  // namespace revad
