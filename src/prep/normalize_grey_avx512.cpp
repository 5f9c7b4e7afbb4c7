// AVX-512 form of the grey-level mapping: the 256-entry table sits in four registers, and two
// two-register byte permutes look up 64 pixels at once, the top bit of each pixel choosing between them.
#include "common/image.h"
#include "prep/normalize_grey.h"

#include <immintrin.h>

namespace revad {

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapGreyLevels_AVX512(uint8_t* image,
                                                                                 const uint8_t table[256]) {
    static_assert(kImageSize % 64 == 0);
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    for (int i = 0; i < kImageSize; i += 64) {
        const __m512i levels = _mm512_loadu_si512(image + i);
        const __m512i low = _mm512_permutex2var_epi8(t0, levels, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, levels, t3);
        _mm512_storeu_si512(image + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(levels), low, high));
    }
}

}  // namespace revad
