#include <immintrin.h>

#include <cstring>

#include "common/image.h"
#include "enhance/binarize_ridges.h"

namespace revad {

__attribute__((target("avx2"))) static inline __m128i Load8(const uint8_t* q) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
}

// Eight pixels of a block row at once, in 16-bit lanes: same decisions, same reads. A block row
// reads at most two pixel rows into its neighbours, so its result waits in one of two block-row
// buffers until the next block row has been decided, and the image is written in place.
__attribute__((target("avx2"))) void BinarizeRidges_AVX2(uint8_t* image, const OrientMap& orientMap) {
    constexpr int kBandSize = kBlockSize * kImageWidth;
    alignas(32) uint8_t band[2][kBandSize];
    std::memset(band[0], 0, kBandSize);  // block row 0 is background
    const __m128i dark = _mm_set1_epi16(kDarkLimit), bright = _mm_set1_epi16(kBrightLimit);
    for (int by = 1; by < kBlockRows; ++by) {
        uint8_t* out = band[by & 1];
        if (by == kBlockRows - 1) {
            std::memset(out, 0, kBandSize);
        } else {
            for (int y = 0; y < kBlockSize; ++y) {
                std::memset(out + y * kImageWidth, 0, kBlockSize);
                std::memset(out + y * kImageWidth + kImageWidth - kBlockSize, 0, kBlockSize);
            }
            for (int bx = 1; bx < kBlockCols - 1; ++bx) {
                const int m = orientMap[BlockIndex(bx, by)];
                for (int r = 0; r < kBlockSize; ++r) {
                    __m128i bytes = _mm_setzero_si128();
                    if (m != 0) {
                        const uint8_t* p = image + PixelIndex(bx * kBlockSize, by * kBlockSize + r);
                        const __m128i v = Load8(p);
                        const __m128i a = Load8(p + NORMAL_PAIRS[m][0]);
                        const __m128i b = Load8(p + NORMAL_PAIRS[m][1]);
                        // ridge = v < 10, or v <= 250 and a + b >= 2v
                        const __m128i isDark = _mm_cmpgt_epi16(dark, v);
                        const __m128i notBright = _mm_cmpgt_epi16(_mm_add_epi16(bright, _mm_set1_epi16(1)), v);
                        const __m128i darker = _mm_cmpgt_epi16(
                            _mm_add_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1)), _mm_add_epi16(v, v));
                        const __m128i ridge = _mm_or_si128(isDark, _mm_and_si128(notBright, darker));
                        bytes = _mm_packs_epi16(_mm_and_si128(ridge, _mm_set1_epi16(1)), _mm_setzero_si128());
                    }
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * kImageWidth + bx * kBlockSize), bytes);
                }
            }
        }
        std::memcpy(image + PixelIndex(0, (by - 1) * kBlockSize), band[(by - 1) & 1], kBandSize);
    }
    std::memcpy(image + PixelIndex(0, (kBlockRows - 1) * kBlockSize), band[(kBlockRows - 1) & 1], kBandSize);
}

}  // namespace revad
