// AVX2 form of the grey-level mapping: the table as sixteen 16-entry pieces, each looked up for 32
// pixels at once with a byte shuffle that yields 0 for pixels outside its piece.
#include "common/image.h"
#include "prep/normalize_grey.h"

#include <immintrin.h>

namespace revad {

__attribute__((target("avx2"))) void MapGreyLevels_AVX2(uint8_t* image, const uint8_t table[256]) {
    static_assert(kImageSize % 32 == 0);
    __m256i pieces[16];
    for (int c = 0; c < 16; ++c)
        pieces[c] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * c)));
    for (int i = 0; i < kImageSize; i += 32) {
        const __m256i levels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + i));
        __m256i mapped = _mm256_setzero_si256();
        for (int c = 0; c < 16; ++c) {
            // Levels of piece c become 0x70..0x7F; all others reach 0x80 or more (the subtraction
            // wraps below the piece, the addition saturates above it), which the shuffle turns to 0.
            const __m256i index = _mm256_adds_epu8(_mm256_sub_epi8(levels, _mm256_set1_epi8(static_cast<char>(16 * c))),
                                                   _mm256_set1_epi8(0x70));
            mapped = _mm256_or_si256(mapped, _mm256_shuffle_epi8(pieces[c], index));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(image + i), mapped);
    }
}

}  // namespace revad
