// AVX-512 form of the oriented filters: two neighbouring blocks (sixteen pixels of a row) per
// vector, each half with its own kernel, and the multiply-add fused with the sum (VNNI).
// Integer sums are exact in any order, so the result equals the plain form byte for byte.
#include <cstring>

#include "common/image.h"
#include "enhance/gabor_filter.h"
#include "enhance/gabor_kernels.h"
#include "enhance/gabor_pairs.h"

#include "common/avx512_intrinsics.h"

#define REVAD_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni")))

namespace revad {

namespace {

using namespace gabor;

// A negative sum clamps to 0 whatever its rounding; a non-negative one divides by shifting.
// Writes the left eight pixels and/or the right eight, as asked.
REVAD_AVX512 inline void StoreSixteen(__m512i acc, uint8_t* out, bool left, bool right) {
    __m512i q = _mm512_srai_epi32(_mm512_max_epi32(acc, _mm512_setzero_si512()), 9);
    q = _mm512_min_epi32(q, _mm512_set1_epi32(255));
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm512_cvtepi32_epi8(q));
    if (left) std::memcpy(out, bytes, 8);
    if (right) std::memcpy(out + 8, bytes + 8, 8);
}

// Pair row y built sixteen pixels at a time; the last step takes its right neighbours from the
// same sixteen, the row's last pixel pairing with 0.
REVAD_AVX512 void BuildPairRow512(const uint8_t* image, int y, uint32_t* pairs) {
    const uint8_t* src = image + PixelIndex(0, y);
    for (int x = 0; x < kImageWidth; x += 16) {
        const __m512i here = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
        const __m512i next = x + 16 < kImageWidth
                                 ? _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 1)))
                                 : _mm512_alignr_epi32(_mm512_setzero_si512(), here, 1);
        _mm512_storeu_si512(pairs + x, _mm512_or_si512(here, _mm512_slli_epi32(next, 16)));
    }
}

// The 8 x 16 filtered pixels of a block pair: band holds the pair rows of the windows, x the
// column of the leftmost tap, kl and kr the packed weights of the left and the right block (left
// block in the low half of each weight vector). One tap column at a time keeps its n weight vectors
// in registers, so each pair vector of the band is loaded once and serves every output row whose
// window holds it.
template <int N>
REVAD_AVX512 inline void FilterBlockPair(const uint32_t* const* band, int x, const uint32_t (&kl)[N][(N + 1) / 2],
                                         const uint32_t (&kr)[N][(N + 1) / 2], uint8_t* out, bool left, bool right) {
    __m512i acc[kBlockSize];
    for (int i = 0; i < kBlockSize; ++i) acc[i] = _mm512_setzero_si512();
    for (int j = 0; j < (N + 1) / 2; ++j) {
        __m512i w[N];
#pragma GCC unroll 16
        for (int r = 0; r < N; ++r)
            w[r] = _mm512_mask_set1_epi32(_mm512_set1_epi32(static_cast<int>(kl[r][j])), 0xFF00,
                                          static_cast<int>(kr[r][j]));
#pragma GCC unroll 32
        for (int t = 0; t < kBlockSize + N - 1; ++t) {
            const __m512i px = _mm512_loadu_si512(band[t] + x + 2 * j);
#pragma GCC unroll 8
            for (int i = t - N + 1 < 0 ? 0 : t - N + 1; i < kBlockSize && i <= t; ++i)
                acc[i] = _mm512_dpwssd_epi32(acc[i], w[t - i], px);
        }
    }
    for (int i = 0; i < kBlockSize; ++i) StoreSixteen(acc[i], out + i * kImageWidth, left, right);
}

template <int N, typename KernelOf>
REVAD_AVX512 void FilterBlocks(uint8_t* image, const OrientMap& orientMap, KernelOf kernelOf) {
    constexpr int h = (N - 1) / 2;
    ForEachBand<N, PairRing>(
        image, orientMap,
        [&](const uint32_t* const* band, int by, uint8_t* out) REVAD_AVX512 {
            for (int bx = 1; bx < kBlockCols - 1; bx += 2) {
                const bool left = orientMap[BlockIndex(bx, by)] != 0;
                const bool right = orientMap[BlockIndex(bx + 1, by)] != 0;
                if (!left && !right) continue;
                // A background half borrows the other half's kernel; its pixels are not stored.
                const auto& kl = kernelOf(BlockIndex(left ? bx : bx + 1, by));
                const auto& kr = kernelOf(BlockIndex(right ? bx + 1 : bx, by));
                const int x0 = bx * kBlockSize;
                FilterBlockPair<N>(band, x0 - h, kl, kr, out + PixelIndex(x0, by * kBlockSize), left, right);
            }
        },
        BuildPairRow512);
}

}  // namespace

void GaborFilter9x9_AVX512(uint8_t* image, const OrientMap& orientMap) {
    WithKernels9(orientMap, [&](auto kernelOf) { FilterBlocks<9>(image, orientMap, kernelOf); });
}

void GaborFilter11x11_AVX512(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap) {
    WithKernels11(orientMap, periodMap, [&](auto kernelOf) { FilterBlocks<11>(image, orientMap, kernelOf); });
}

}  // namespace revad
