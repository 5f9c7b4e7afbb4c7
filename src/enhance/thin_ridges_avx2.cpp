#include "enhance/thin_pass.h"
#include "enhance/thin_ridges.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

namespace revad {

namespace thinning {
namespace {

// Row masks from AVX2 byte compares, 32 columns a mask.
struct Rows256 {
    __attribute__((target("avx2"))) static uint32_t Mask(const uint8_t* at, bool live) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        // The live bit moved to the top of each byte; a ridge pixel is any non-zero one.
        return live ? static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 6)))
                    : ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    }
    __attribute__((target("avx2"))) static void Read(const uint8_t* image, int y, RowMasks* m) {
        for (int c = 0; c < kMaskWords; ++c) {
            const uint8_t* at = image + PixelIndex(kFirstCol + 64 * c, y);
            const uint64_t window = c == kMaskWords - 1 ? kLastWordBits : ~uint64_t{0};
            m->live[c] = (Mask(at, true) | uint64_t{Mask(at + 32, true)} << 32) & window;
            m->ridge[c] = (Mask(at, false) | uint64_t{Mask(at + 32, false)} << 32) & window;
        }
    }
    static void MarkDeleted(uint8_t* at, uint64_t bits) {
        for (; bits != 0; bits &= bits - 1) at[std::countr_zero(bits)] = kDeleted;
    }
};

void ThinPass256(uint8_t* image, int across, const uint16_t*, const uint16_t*, bool* changed) {
    ThinPassMasks<Rows256>(image, across, changed);
}

}  // namespace
}  // namespace thinning

int ThinRidges_AVX2(uint8_t* image) { return thinning::Thin(image, thinning::ThinPass256); }

}  // namespace revad

#else

namespace revad {
int ThinRidges_AVX2(uint8_t* image) { return ThinRidges_C(image); }
}  // namespace revad

#endif
