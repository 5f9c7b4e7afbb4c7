#pragma once
// The 5 x 5 median of the vector forms: sixteen or thirty-two blocks of a row at once, each lane one
// block, through a sorting network. A window with k background cells gets them as alternately the
// smallest and the largest value, which puts the middle of its n = 25 - k real values at sorted
// position 12 (n odd) or at positions 12 and 13 (n even). A median is a value, not an order, so
// the network gives exactly the plain form's result.
#include <array>
#include <cstdint>
#include <utility>

#include "common/block_maps.h"
#include "common/image.h"

namespace revad::median {

inline constexpr int kWindow = 25;
inline constexpr int kLanes = 32;  // the network sorts 32 values; 7 pads of the largest value stay on top
inline constexpr int kMiddle = kWindow / 2;  // and kMiddle + 1 for an even count

struct Network {
    std::array<std::pair<int8_t, int8_t>, 256> pairs{};
    int count = 0;
};

// Batcher's odd-even merge sort of 32 inputs, keeping only the comparators that can affect
// positions 12 and 13.
inline constexpr Network MakeNetwork() {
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
    // Inputs 25..31 are pads of the largest value: a comparator whose upper input still holds
    // one leaves both values where they are.
    bool pad[kLanes] = {};
    for (int i = kWindow; i < kLanes; ++i) pad[i] = true;
    Network net{};
    for (int c = 0; c < all.count; ++c) {
        if (!keep[c]) continue;
        const auto [a, b] = all.pairs[c];
        if (pad[b]) continue;
        if (pad[a]) pad[a] = false, pad[b] = true;
        net.pairs[net.count++] = all.pairs[c];
    }
    return net;
}

// Comparators (lower index gets the minimum) that leave positions 12 and 13 sorted.
inline constexpr Network MEDIAN_NETWORK = MakeNetwork();

// The comparators' numbers, for running the network with every index a constant: unrolled at
// compile time, the 32 values stay in registers.
using Comparators = std::make_index_sequence<MEDIAN_NETWORK.count>;

// Padded int16 copies of a block map: two columns of margin on the left, room for a full
// sixteen-lane load on the right.
inline constexpr int kPadLeft = 2;
inline constexpr int kPaddedCols = 48;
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

}  // namespace revad::median
