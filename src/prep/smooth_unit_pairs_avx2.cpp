// AVX2 form of the 5 x 5 median: sixteen blocks of a row at once, each lane one block, through a
// sorting network. Only blocks whose whole window is foreground (25 values) take this path; the
// others, near the edge of the print, use the plain form. A median is a value, not an order, so
// the network gives exactly the plain form's result.
#include <array>
#include <utility>

#include "common/image.h"
#include "prep/estimate_fields.h"

namespace revad {

namespace {
constexpr int kWindow = 25;
constexpr int kLanes = 32;  // the network sorts 32 values; 7 pads of the largest value stay on top
constexpr int kMiddle = kWindow / 2;

struct Network {
    std::array<std::pair<int8_t, int8_t>, 256> pairs{};
    int count = 0;
};

// Batcher's odd-even merge sort of 32 inputs, keeping only the comparators that can affect the
// middle element of the first 25.
constexpr Network MakeNetwork() {
    Network all{};
    for (int p = 1; p < kLanes; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < kLanes; j += 2 * k)
                for (int i = 0; i < k && i < kLanes - j - k; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        all.pairs[all.count++] = {static_cast<int8_t>(i + j), static_cast<int8_t>(i + j + k)};
    bool needed[kLanes] = {};
    needed[kMiddle] = true;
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

// Comparators (lower index gets the minimum) that leave the median of 25 at position 12.
constexpr Network MEDIAN_NETWORK = MakeNetwork();

// Padded int16 copies of a block map: two columns of margin on the left, room for a full
// sixteen-lane load on the right.
constexpr int kPadLeft = 2;
constexpr int kPaddedCols = 48;
}  // namespace

}  // namespace revad

#if defined(__x86_64__)
#include <immintrin.h>

namespace revad {

namespace {
__attribute__((target("avx2"))) __m256i MedianOf25(const int16_t* padded, int by, int bx0) {
    __m256i v[kLanes];
    for (int w = 0; w < kWindow; ++w) {
        const int wy = w / 5 - 2, wx = w % 5 - 2;
        v[w] = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(padded + (by + wy) * kPaddedCols + bx0 + wx + kPadLeft));
    }
    for (int w = kWindow; w < kLanes; ++w) v[w] = _mm256_set1_epi16(0x7FFF);
    for (int c = 0; c < MEDIAN_NETWORK.count; ++c) {
        const auto [a, b] = MEDIAN_NETWORK.pairs[c];
        const __m256i lo = _mm256_min_epi16(v[a], v[b]);
        v[b] = _mm256_max_epi16(v[a], v[b]);
        v[a] = lo;
    }
    return v[kMiddle];
}
}  // namespace

__attribute__((target("avx2"))) void SmoothUnitPairs_AVX2(const int* ux, const int* uy, const uint8_t* blockMask,
                                                          int* mx, int* my) {
    // Unit pair components lie within -128..128, so 16 bits hold them.
    int16_t px[kBlockRows * kPaddedCols] = {}, py[kBlockRows * kPaddedCols] = {}, fg[kBlockRows * kPaddedCols] = {};
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            const int b = BlockIndex(bx, by), p = by * kPaddedCols + bx + kPadLeft;
            px[p] = static_cast<int16_t>(ux[b]);
            py[p] = static_cast<int16_t>(uy[b]);
            fg[p] = blockMask[b] == 0;
        }
    bool plain[kBlockCount] = {};
    for (int by = 2; by <= 33; ++by)
        for (int bx0 = 1; bx0 <= 30; bx0 += 16) {
            __m256i count = _mm256_setzero_si256();
            for (int w = 0; w < kWindow; ++w) {
                const int wy = w / 5 - 2, wx = w % 5 - 2;
                count = _mm256_add_epi16(count, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                    fg + (by + wy) * kPaddedCols + bx0 + wx + kPadLeft)));
            }
            alignas(32) int16_t counts[16], medX[16], medY[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(counts), count);
            _mm256_store_si256(reinterpret_cast<__m256i*>(medX), MedianOf25(px, by, bx0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(medY), MedianOf25(py, by, bx0));
            for (int i = 0; i < 16 && bx0 + i <= 30; ++i) {
                const int bx = bx0 + i, b = BlockIndex(bx, by);
                if (blockMask[b] != 0) continue;
                // Columns 0 and 31 exist, so a full count means a full window only from column 2 to 29.
                if (counts[i] == kWindow && bx >= 2 && bx <= 29) {
                    mx[b] = medX[i];
                    my[b] = medY[i];
                } else {
                    plain[b] = true;
                }
            }
        }
    // The few blocks at the edge of the print: the plain form, one block at a time.
    for (int b = 0; b < kBlockCount; ++b)
        if (plain[b]) SmoothUnitPairsAt(ux, uy, blockMask, b % kBlockCols, b / kBlockCols, &mx[b], &my[b]);
}

}  // namespace revad

#else

namespace revad {
void SmoothUnitPairs_AVX2(const int* ux, const int* uy, const uint8_t* blockMask, int* mx, int* my) {
    SmoothUnitPairs(ux, uy, blockMask, mx, my);
}
}  // namespace revad

#endif
