#include "enhance/thin_ridges.h"

#include "enhance/thin_planes.h"
#include <immintrin.h>

namespace revad {

namespace thinning {
namespace {

// Bit planes to and from the image with AVX2 byte compares, 32 columns at once.
struct Planes256 {
    static uint64_t Window(int c) { return c == kMaskWords - 1 ? kLastWordBits : ~uint64_t{0}; }
    __attribute__((target("avx2"))) static uint32_t NonZero(const uint8_t* at) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    }
    __attribute__((target("avx2"))) static void Read(const uint8_t* image, int y, uint64_t* words) {
        for (int c = 0; c < kMaskWords; ++c) {
            const uint8_t* at = image + PixelIndex(kFirstCol + 64 * c, y);
            words[c] = (NonZero(at) | uint64_t{NonZero(at + 32)} << 32) & Window(c);
        }
    }
    // Bytes of 32 pixels left as they are where `bits` is set and cleared elsewhere.
    __attribute__((target("avx2"))) static void KeepBytes(uint8_t* at, uint32_t bits) {
        // Byte i takes byte i / 8 of the bits, then tests bit i % 8 of it.
        const __m256i byteOfBit = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                   2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
        const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), byteOfBit);
        const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
        const __m256i keep = _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
        __m256i* p = reinterpret_cast<__m256i*>(at);
        _mm256_storeu_si256(p, _mm256_and_si256(_mm256_loadu_si256(p), keep));
    }
    __attribute__((target("avx2"))) static void Keep(uint8_t* image, int y, const uint64_t* words) {
        for (int c = 0; c < kMaskWords; ++c) {
            const uint64_t keep = words[c] | ~Window(c);
            if (keep == ~uint64_t{0}) continue;
            uint8_t* at = image + PixelIndex(kFirstCol + 64 * c, y);
            KeepBytes(at, static_cast<uint32_t>(keep));
            KeepBytes(at + 32, static_cast<uint32_t>(keep >> 32));
        }
    }
    __attribute__((target("avx2"))) static bool ZeroOne(const uint8_t* image) {
        __m256i any = _mm256_setzero_si256();
        for (int i = 0; i < kImageSize; i += 32)
            any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + i)));
        return _mm256_testz_si256(any, _mm256_set1_epi8(static_cast<char>(0xfe))) != 0;
    }
};

}  // namespace
}  // namespace thinning

__attribute__((target("avx2"))) int ThinRidges_AVX2(uint8_t* image) {
    using thinning::Planes256;
    return thinning::FitsPlanes<Planes256>(image) ? thinning::ThinPlanes<Planes256>(image) : ThinRidges_C(image);
}

}  // namespace revad
