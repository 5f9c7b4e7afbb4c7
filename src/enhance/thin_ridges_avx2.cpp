#include "enhance/thin_pass.h"
#include "enhance/thin_ridges.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

namespace revad {

namespace thinning {
namespace {

// Live boundary pixels and their codes found 32 at a time. A decision changes only its own pixel,
// and only from live to deleted, never to 0: which pixels are live and which have ridge on both
// sides is known for the whole row before its scan starts, and of a pixel's live neighbours only
// the west one, decided just before it, can have changed since.
struct ScanLivePixels {
    template <typename Visit>
    __attribute__((target("avx2"))) static void Row(uint8_t* row, int32_t ahead, int32_t behind, Visit visit) {
        constexpr int kChunks = (kLastCol - kFirstCol + 32) / 32;
        const __m256i bit = _mm256_set1_epi8(static_cast<char>(kLiveBit));
        const __m256i zero = _mm256_setzero_si256();
        for (int c = 0; c < kChunks; ++c) {
            uint8_t* at = row + kFirstCol + 32 * c;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + ahead));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + behind));
            const __m256i isLive = _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
            const __m256i open = _mm256_or_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero));
            uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(isLive, open)));
            if (c == kChunks - 1) bits &= (1u << ((kLastCol - kFirstCol + 1) % 32)) - 1;  // past the window
            if (bits == 0) continue;
            __m256i code = zero;
            for (int k = 0; k < 8; ++k) {
                const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + STEP_OFFSETS[k]));
                const __m256i live = _mm256_cmpeq_epi8(_mm256_and_si256(n, bit), bit);
                code = _mm256_or_si256(code, _mm256_and_si256(live, _mm256_set1_epi8(static_cast<char>(1 << k))));
            }
            alignas(32) uint8_t codes[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
            for (; bits != 0; bits &= bits - 1) {
                const int i = __builtin_ctz(bits);
                visit(at + i, (codes[i] & ~16) | ((at[i - 1] & kLiveBit) << 3));
            }
        }
    }
};

}  // namespace
}  // namespace thinning

int ThinRidges_AVX2(uint8_t* image) { return thinning::Thin(image, thinning::ThinPass<thinning::ScanLivePixels>); }

}  // namespace revad

#else

namespace revad {
int ThinRidges_AVX2(uint8_t* image) { return ThinRidges_C(image); }
}  // namespace revad

#endif
