#include "enhance/thin_pass.h"
#include "enhance/thin_ridges.h"

#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined vector and trip this warning there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

namespace revad {

namespace thinning {
namespace {

// Row masks straight from AVX-512 byte tests; deletions as one masked store.
struct Rows512 {
    __attribute__((target("avx512f,avx512bw"))) static void Read(const uint8_t* image, int y, RowMasks* m) {
        const __m512i liveBit = _mm512_set1_epi8(static_cast<char>(kLiveBit));
        for (int c = 0; c < kMaskWords; ++c) {
            const __m512i v = _mm512_loadu_si512(image + PixelIndex(kFirstCol + 64 * c, y));
            const uint64_t window = c == kMaskWords - 1 ? kLastWordBits : ~uint64_t{0};
            m->live[c] = _mm512_test_epi8_mask(v, liveBit) & window;
            m->ridge[c] = _mm512_test_epi8_mask(v, v) & window;
        }
    }
    __attribute__((target("avx512f,avx512bw"))) static void MarkDeleted(uint8_t* at, uint64_t bits) {
        _mm512_mask_storeu_epi8(at, bits, _mm512_set1_epi8(static_cast<char>(kDeleted)));
    }
};

void ThinPass512(uint8_t* image, int across, const uint16_t*, const uint16_t*, bool* changed) {
    ThinPassMasks<Rows512>(image, across, changed);
}

}  // namespace
}  // namespace thinning

int ThinRidges_AVX512(uint8_t* image) { return thinning::Thin(image, thinning::ThinPass512); }

}  // namespace revad

#else

namespace revad {
int ThinRidges_AVX512(uint8_t* image) { return ThinRidges_C(image); }
}  // namespace revad

#endif
