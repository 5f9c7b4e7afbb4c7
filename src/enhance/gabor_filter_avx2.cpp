// AVX2 form of the oriented filters: eight pixels of a block row share one kernel,
// so each pair of kernel taps is one 16-bit multiply-add across the eight.
// Integer sums are exact in any order, so the result equals the plain form byte for byte.
#include <cstring>

#include "common/image.h"
#include "enhance/gabor_filter.h"
#include "enhance/gabor_kernels.h"
#include "enhance/gabor_pairs.h"

#include <immintrin.h>

namespace revad {

namespace {

using namespace gabor;

// A negative sum clamps to 0 whatever its rounding; a non-negative one divides by shifting.
__attribute__((target("avx2"))) inline void StoreEight(__m256i acc, uint8_t* out) {
    __m256i q = _mm256_srai_epi32(_mm256_max_epi32(acc, _mm256_setzero_si256()), 9);
    q = _mm256_min_epi32(q, _mm256_set1_epi32(255));
    const __m256i bytes = _mm256_shuffle_epi8(q, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                  -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                  -1, -1, -1, -1));
    const uint32_t lo = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0));
    const uint32_t hi = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
    std::memcpy(out, &lo, 4);
    std::memcpy(out + 4, &hi, 4);
}

// Pair row y built eight pixels at a time; the last eight as the plain form does.
__attribute__((target("avx2"))) void BuildPairRow256(const uint8_t* image, int y, uint32_t* pairs) {
    const uint8_t* src = image + PixelIndex(0, y);
    int x = 0;
    for (; x + 8 < kImageWidth; x += 8) {
        const __m256i here = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        const __m256i next = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x + 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + x), _mm256_or_si256(here, _mm256_slli_epi32(next, 16)));
    }
    for (; x < kImageWidth - 1; ++x) pairs[x] = src[x] | static_cast<uint32_t>(src[x + 1]) << 16;
    pairs[kImageWidth - 1] = src[kImageWidth - 1];
}

// The 8 x 8 filtered pixels of one block: rows holds the band's pair rows from the leftmost tap
// on. Four pixel rows at a time, one tap column at a time: its n weight vectors and the four
// accumulators fit the registers, so each pair vector is loaded once per four rows instead of
// once per tap row.
template <int N>
__attribute__((target("avx2"))) inline void FilterBlock(const uint32_t* rows, const uint32_t (&packed)[N][(N + 1) / 2],
                                                        uint8_t* out) {
    constexpr int kRowsAtOnce = 4;
#pragma GCC unroll 2
    for (int first = 0; first < kBlockSize; first += kRowsAtOnce) {
        __m256i acc[kRowsAtOnce];
        for (int i = 0; i < kRowsAtOnce; ++i) acc[i] = _mm256_setzero_si256();
        for (int j = 0; j < (N + 1) / 2; ++j) {
            __m256i w[N];
#pragma GCC unroll 16
            for (int r = 0; r < N; ++r) w[r] = _mm256_set1_epi32(static_cast<int>(packed[r][j]));
#pragma GCC unroll 16
            for (int t = 0; t < kRowsAtOnce + N - 1; ++t) {
                const __m256i px =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + (first + t) * kPairStride + 2 * j));
#pragma GCC unroll 4
                for (int i = t - N + 1 < 0 ? 0 : t - N + 1; i < kRowsAtOnce && i <= t; ++i)
                    acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(w[t - i], px));
            }
        }
        for (int i = 0; i < kRowsAtOnce; ++i) StoreEight(acc[i], out + (first + i) * kImageWidth);
    }
}

// Filters every inner block whose orientation code is not 0 with the kernel kernelOf(cell) picks.
template <int N, typename KernelOf>
__attribute__((target("avx2"))) void FilterBlocks(uint8_t* image, const OrientMap& orientMap, KernelOf kernelOf) {
    constexpr int h = (N - 1) / 2;
    ForEachBand<N>(
        image, orientMap,
        [&](const uint32_t* const* band, int by, uint8_t* out) __attribute__((target("avx2"))) {
            for (int bx = 1; bx < kBlockCols - 1; ++bx) {
                const int cell = BlockIndex(bx, by);
                if (orientMap[cell] == 0) continue;
                const int x0 = bx * kBlockSize;
                FilterBlock<N>(band[0] + x0 - h, kernelOf(cell), out + PixelIndex(x0, by * kBlockSize));
            }
        },
        BuildPairRow256);
}

}  // namespace

void GaborFilter9x9_AVX2(uint8_t* image, const OrientMap& orientMap) {
    WithKernels9(orientMap, [&](auto kernelOf) { FilterBlocks<9>(image, orientMap, kernelOf); });
}

void GaborFilter11x11_AVX2(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap) {
    WithKernels11(orientMap, periodMap, [&](auto kernelOf) { FilterBlocks<11>(image, orientMap, kernelOf); });
}

}  // namespace revad
