// AVX2 form of the 5 x 5 median: sixteen blocks of a row at once, each lane one block, through a
// sorting network. A window with k background cells gets them as alternately the smallest and the
// largest value, which puts the middle of its n = 25 - k real values at sorted position 12 (n odd)
// or at positions 12 and 13 (n even). A median is a value, not an order, so the network gives
// exactly the plain form's result.
#include <array>
#include <utility>

#include "common/image.h"
#include "prep/estimate_fields.h"

namespace revad {

namespace {
constexpr int kWindow = 25;
constexpr int kLanes = 32;  // the network sorts 32 values; 7 pads of the largest value stay on top
constexpr int kMiddle = kWindow / 2;  // and kMiddle + 1 for an even count

struct Network {
    std::array<std::pair<int8_t, int8_t>, 256> pairs{};
    int count = 0;
};

// Batcher's odd-even merge sort of 32 inputs, keeping only the comparators that can affect
// positions 12 and 13.
constexpr Network MakeNetwork() {
    Network all{};
    for (int p = 1; p < kLanes; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < kLanes; j += 2 * k)
                for (int i = 0; i < k && i < kLanes - j - k; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        all.pairs[all.count++] = {static_cast<int8_t>(i + j), static_cast<int8_t>(i + j + k)};
    bool needed[kLanes] = {};
    needed[kMiddle] = needed[kMiddle + 1] = true;
    bool keep[256] = {};
    for (int c = all.count - 1; c >= 0; --c) {
        const auto [a, b] = all.pairs[c];
        if (needed[a] || needed[b]) needed[a] = needed[b] = keep[c] = true;
    }
    Network net{};
    for (int c = 0; c < all.count; ++c)
        if (keep[c]) net.pairs[net.count++] = all.pairs[c];
    return net;
}

// Comparators (lower index gets the minimum) that leave positions 12 and 13 sorted.
constexpr Network MEDIAN_NETWORK = MakeNetwork();

// Padded int16 copies of a block map: two columns of margin on the left, room for a full
// sixteen-lane load on the right.
constexpr int kPadLeft = 2;
constexpr int kPaddedCols = 48;
}  // namespace

}  // namespace revad

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined vector and trip this warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace revad {

namespace {
// Medians of sixteen windows whose top-left cells start at padded row by - 2, column bx0 - 2.
__attribute__((target("avx2"))) __m256i WindowMedians(const int16_t* values, const int16_t* fg, int by, int bx0) {
    __m256i v[kLanes];
    __m256i invalid = _mm256_setzero_si256();  // background cells met so far, per lane
    const __m256i lowest = _mm256_set1_epi16(-0x8000), highest = _mm256_set1_epi16(0x7FFF);
    const __m256i one = _mm256_set1_epi16(1);
    for (int w = 0; w < kWindow; ++w) {
        const int offset = (by + w / 5 - 2) * kPaddedCols + bx0 + w % 5 - 2 + kPadLeft;
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + offset));
        const __m256i isBg = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fg + offset)),
                                                _mm256_setzero_si256());
        // The first, third, ... background cell of a window is lowest, the others highest.
        const __m256i odd = _mm256_cmpeq_epi16(_mm256_and_si256(invalid, one), one);
        const __m256i filler = _mm256_blendv_epi8(lowest, highest, odd);
        v[w] = _mm256_blendv_epi8(value, filler, isBg);
        invalid = _mm256_sub_epi16(invalid, isBg);  // isBg is -1 where background
    }
    for (int w = kWindow; w < kLanes; ++w) v[w] = highest;
    for (int c = 0; c < MEDIAN_NETWORK.count; ++c) {
        const auto [a, b] = MEDIAN_NETWORK.pairs[c];
        const __m256i lo = _mm256_min_epi16(v[a], v[b]);
        v[b] = _mm256_max_epi16(v[a], v[b]);
        v[a] = lo;
    }
    // An even count of real values (odd count of background cells) averages positions 12 and 13,
    // rounding toward zero.
    const __m256i sum = _mm256_add_epi16(v[kMiddle], v[kMiddle + 1]);
    const __m256i mean = _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_srli_epi16(sum, 15)), 1);
    const __m256i evenCount = _mm256_cmpeq_epi16(_mm256_and_si256(invalid, one), one);
    return _mm256_blendv_epi8(v[kMiddle], mean, evenCount);
}

// Unit pair components lie within -128..128, so 16 bits hold them; cells outside the grid
// count as background.
struct PaddedPairs {
    int16_t x[kBlockRows * kPaddedCols] = {}, y[kBlockRows * kPaddedCols] = {}, fg[kBlockRows * kPaddedCols] = {};
    PaddedPairs(const int* ux, const int* uy, const BlockMask& blockMask) {
        for (int by = 0; by < kBlockRows; ++by)
            for (int bx = 0; bx < kBlockCols; ++bx) {
                const int b = BlockIndex(bx, by), p = by * kPaddedCols + bx + kPadLeft;
                x[p] = static_cast<int16_t>(ux[b]);
                y[p] = static_cast<int16_t>(uy[b]);
                fg[p] = blockMask[b] == 0;
            }
    }
};

// Medians of 32 windows at once (AVX-512): one call covers a whole row of blocks.
__attribute__((target("avx512f,avx512bw"))) __m512i WindowMedians512(const int16_t* values, const int16_t* fg, int by) {
    __m512i v[kLanes];
    __m512i invalid = _mm512_setzero_si512();
    const __m512i lowest = _mm512_set1_epi16(-0x8000), highest = _mm512_set1_epi16(0x7FFF);
    const __m512i one = _mm512_set1_epi16(1);
    for (int w = 0; w < kWindow; ++w) {
        const int offset = (by + w / 5 - 2) * kPaddedCols + 1 + w % 5 - 2 + kPadLeft;
        const __m512i value = _mm512_loadu_si512(values + offset);
        const __mmask32 isBg = _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(fg + offset), _mm512_setzero_si512());
        const __mmask32 odd = _mm512_test_epi16_mask(invalid, one);
        v[w] = _mm512_mask_blend_epi16(isBg, value, _mm512_mask_blend_epi16(odd, lowest, highest));
        invalid = _mm512_mask_add_epi16(invalid, isBg, invalid, one);
    }
    for (int w = kWindow; w < kLanes; ++w) v[w] = highest;
    for (int c = 0; c < MEDIAN_NETWORK.count; ++c) {
        const auto [a, b] = MEDIAN_NETWORK.pairs[c];
        const __m512i lo = _mm512_min_epi16(v[a], v[b]);
        v[b] = _mm512_max_epi16(v[a], v[b]);
        v[a] = lo;
    }
    const __m512i sum = _mm512_add_epi16(v[kMiddle], v[kMiddle + 1]);
    const __m512i mean = _mm512_srai_epi16(_mm512_add_epi16(sum, _mm512_srli_epi16(sum, 15)), 1);
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(invalid, one), v[kMiddle], mean);
}
}  // namespace

__attribute__((target("avx512f,avx512bw"))) void SmoothUnitPairs_AVX512(const int* ux, const int* uy,
                                                                        const BlockMask& blockMask, int* mx, int* my) {
    const PaddedPairs padded(ux, uy, blockMask);
    for (int by = 2; by <= 33; ++by) {
        alignas(64) int16_t medX[32], medY[32];
        _mm512_store_si512(medX, WindowMedians512(padded.x, padded.fg, by));
        _mm512_store_si512(medY, WindowMedians512(padded.y, padded.fg, by));
        for (int bx = 1; bx <= 30; ++bx) {
            const int b = BlockIndex(bx, by);
            if (blockMask[b] != 0) continue;
            mx[b] = medX[bx - 1];
            my[b] = medY[bx - 1];
        }
    }
}

__attribute__((target("avx2"))) void SmoothUnitPairs_AVX2(const int* ux, const int* uy, const BlockMask& blockMask,
                                                          int* mx, int* my) {
    const PaddedPairs padded(ux, uy, blockMask);
    const int16_t *px = padded.x, *py = padded.y, *fg = padded.fg;
    for (int by = 2; by <= 33; ++by)
        for (int bx0 = 1; bx0 <= 30; bx0 += 16) {
            alignas(32) int16_t medX[16], medY[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(medX), WindowMedians(px, fg, by, bx0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(medY), WindowMedians(py, fg, by, bx0));
            for (int i = 0; i < 16 && bx0 + i <= 30; ++i) {
                const int b = BlockIndex(bx0 + i, by);
                if (blockMask[b] != 0) continue;
                mx[b] = medX[i];
                my[b] = medY[i];
            }
        }
}

}  // namespace revad

#else

namespace revad {
void SmoothUnitPairs_AVX2(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my) {
    SmoothUnitPairs(ux, uy, blockMask, mx, my);
}
void SmoothUnitPairs_AVX512(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my) {
    SmoothUnitPairs(ux, uy, blockMask, mx, my);
}
}  // namespace revad

#endif
