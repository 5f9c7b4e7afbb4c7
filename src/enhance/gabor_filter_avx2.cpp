// AVX2 form of the oriented filters: eight pixels of a block row share one kernel,
// so each pair of kernel taps is one 16-bit multiply-add across the eight.
// Integer sums are exact in any order, so the result equals the plain form byte for byte.
#include <cstring>

#include "common/image.h"
#include "enhance/gabor_filter.h"
#include "enhance/gabor_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace revad {

namespace {

constexpr int kPairStride = kImageWidth;

// Pixel pairs (p[x], p[x + 1]) as two 16-bit halves of one 32-bit word, for the rows of one
// band of blocks: the multiply-add then takes two horizontal taps at once.
void BuildPairRows(const uint8_t* image, int firstRow, int rows, uint32_t* pairs) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* src = image + PixelIndex(0, firstRow + r);
        uint32_t* dst = pairs + r * kPairStride;
        for (int x = 0; x < kImageWidth - 1; ++x) dst[x] = src[x] | static_cast<uint32_t>(src[x + 1]) << 16;
        dst[kImageWidth - 1] = src[kImageWidth - 1];
    }
}

// Weights of one kernel as (w[dy][2j], w[dy][2j + 1]) pairs; an odd last tap pairs with 0.
template <int N, typename Weight>
void PackKernel(const Weight (&kernel)[N][N], uint32_t (&packed)[N][(N + 1) / 2]) {
    for (int r = 0; r < N; ++r)
        for (int j = 0; j < (N + 1) / 2; ++j) {
            const int lo = kernel[r][2 * j];
            const int hi = 2 * j + 1 < N ? kernel[r][2 * j + 1] : 0;
            packed[r][j] = static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
        }
}

// Eight filtered pixels of one block row: rows points at the pair row of the top kernel row,
// already offset to the leftmost tap of the first pixel.
template <int N>
__attribute__((target("avx2"))) inline void FilterEight(const uint32_t* rows, const uint32_t (&packed)[N][(N + 1) / 2],
                                                         uint8_t* out) {
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < N; ++r) {
        const uint32_t* row = rows + r * kPairStride;
        for (int j = 0; j < (N + 1) / 2; ++j) {
            const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * j));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_set1_epi32(static_cast<int>(packed[r][j]))));
        }
    }
    // A negative sum clamps to 0 whatever its rounding; a non-negative one divides by shifting.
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

// Filters every inner block whose orientation code is not 0 with the kernel kernelOf(cell) picks.
template <int N, typename KernelOf>
__attribute__((target("avx2"))) void FilterBlocks(uint8_t* image, const uint8_t* orientMap, KernelOf kernelOf) {
    constexpr int h = (N - 1) / 2;
    constexpr int kBandRows = kBlockSize + 2 * h;
    uint8_t work[kImageSize];
    uint32_t pairs[kBandRows * kPairStride];
    std::memcpy(work, image, kImageSize);
    for (int by = 1; by < kBlockRows - 1; ++by) {
        bool any = false;
        for (int bx = 1; bx < kBlockCols - 1; ++bx) any |= orientMap[BlockIndex(bx, by)] != 0;
        if (!any) continue;
        const int top = by * kBlockSize - h;
        BuildPairRows(image, top, kBandRows, pairs);
        for (int bx = 1; bx < kBlockCols - 1; ++bx) {
            const int cell = BlockIndex(bx, by);
            if (orientMap[cell] == 0) continue;
            const auto& packed = kernelOf(cell);
            const int x0 = bx * kBlockSize;
            for (int r = 0; r < kBlockSize; ++r)
                FilterEight<N>(pairs + r * kPairStride + x0 - h, packed, work + PixelIndex(x0, by * kBlockSize + r));
        }
    }
    std::memcpy(image, work, kImageSize);
}

}  // namespace

void GaborFilter9x9_AVX2(uint8_t* image, const uint8_t* orientMap, const uint8_t* /*periodMap*/) {
    uint32_t packed[8][9][5];
    for (int k = 0; k < 8; ++k) PackKernel(GABOR9_KERNELS[k], packed[k]);
    FilterBlocks<9>(image, orientMap, [&](int cell) -> const uint32_t(&)[9][5] { return packed[orientMap[cell] - 1]; });
}

void GaborFilter11x11_AVX2(uint8_t* image, const uint8_t* orientMap, const uint8_t* periodMap) {
    uint32_t packed[24][11][6];
    for (int k = 0; k < 24; ++k) PackKernel(GABOR11_KERNELS[k], packed[k]);
    FilterBlocks<11>(image, orientMap, [&](int cell) -> const uint32_t(&)[11][6] {
        return packed[periodMap[cell] * 8 + orientMap[cell] - 1];
    });
}

}  // namespace revad

#else

namespace revad {
void GaborFilter9x9_AVX2(uint8_t* image, const uint8_t* orientMap, const uint8_t* periodMap) {
    GaborFilter9x9_C(image, orientMap, periodMap);
}
void GaborFilter11x11_AVX2(uint8_t* image, const uint8_t* orientMap, const uint8_t* periodMap) {
    GaborFilter11x11_C(image, orientMap, periodMap);
}
}  // namespace revad

#endif
