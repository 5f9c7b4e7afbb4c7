#include "enhance/thin_ridges.h"

#include "enhance/thin_planes.h"
#include "common/avx512_intrinsics.h"

namespace revad {

namespace thinning {
namespace {

// Bit planes to and from the image with AVX-512 byte tests and masked stores, 64 columns at once.
struct Planes512 {
    static uint64_t Window(int c) { return c == kMaskWords - 1 ? kLastWordBits : ~uint64_t{0}; }
    __attribute__((target("avx512f,avx512bw"))) static void Read(const uint8_t* image, int y, uint64_t* words) {
        for (int c = 0; c < kMaskWords; ++c) {
            const __m512i v = _mm512_loadu_si512(image + PixelIndex(kFirstCol + 64 * c, y));
            words[c] = _mm512_test_epi8_mask(v, v) & Window(c);
        }
    }
    __attribute__((target("avx512f,avx512bw"))) static void Keep(uint8_t* image, int y, const uint64_t* words) {
        for (int c = 0; c < kMaskWords; ++c)
            _mm512_mask_storeu_epi8(image + PixelIndex(kFirstCol + 64 * c, y), Window(c) & ~words[c],
                                    _mm512_setzero_si512());
    }
    __attribute__((target("avx512f,avx512bw"))) static bool ZeroOne(const uint8_t* image) {
        __m512i any = _mm512_setzero_si512();
        for (int i = 0; i < kImageSize; i += 64) any = _mm512_or_si512(any, _mm512_loadu_si512(image + i));
        return _mm512_test_epi8_mask(any, _mm512_set1_epi8(static_cast<char>(0xfe))) == 0;
    }
};

}  // namespace
}  // namespace thinning

__attribute__((target("avx512f,avx512bw,avx512vl"))) int ThinRidges_AVX512(uint8_t* image) {
    using thinning::Planes512;
    return thinning::FitsPlanes<Planes512>(image) ? thinning::ThinPlanes<Planes512>(image) : ThinRidges_C(image);
}

}  // namespace revad
