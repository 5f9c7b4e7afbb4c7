#pragma once
// Helpers of the vector forms of the oriented filters.
#include <cstdint>
#include <cstring>

#include "common/block_maps.h"
#include "common/image.h"
#include "enhance/gabor_kernels.h"

namespace revad::gabor {

constexpr int kPairStride = kImageWidth;

// Pixel pairs (p[x], p[x + 1]) of image row y as two 16-bit halves of one 32-bit word: the
// multiply-add then takes two horizontal taps at once.
inline void BuildPairRow(const uint8_t* image, int y, uint32_t* pairs) {
    const uint8_t* src = image + PixelIndex(0, y);
    for (int x = 0; x < kImageWidth - 1; ++x) pairs[x] = src[x] | static_cast<uint32_t>(src[x + 1]) << 16;
    pairs[kImageWidth - 1] = src[kImageWidth - 1];
}

// Builds the pair row of image row y; the vector forms bring their own.
using PairRowBuilder = void (*)(const uint8_t* image, int y, uint32_t* pairs);

// The pair rows of one band of windows, held contiguously (row t of the band at rows + t *
// kPairStride) so that every tap of a block is a fixed offset from one pointer. Rows the previous
// band shares are moved down instead of built again.
class PairWindow {
public:
    // Makes rows top .. top + count - 1 available (count <= kMaxRows, top never decreasing) and
    // returns them.
    const uint32_t* const* Band(const uint8_t* image, int top, int count, PairRowBuilder build) {
        int keep = 0;
        if (held_ > 0 && top >= first_ && top < first_ + held_) {
            keep = first_ + held_ - top;
            std::memmove(rows_[0], rows_[top - first_], sizeof rows_[0] * keep);
        }
        for (int t = keep; t < count; ++t) build(image, top + t, rows_[t]);
        first_ = top;
        held_ = count;
        for (int t = 0; t < count; ++t) band_[t] = rows_[t];
        return band_;
    }

    static constexpr int kMaxRows = 18;

private:
    uint32_t rows_[kMaxRows][kPairStride];
    const uint32_t* band_[kMaxRows];
    int first_ = 0;
    int held_ = 0;
};

// The same bands without moving rows: image row y stays in slot y mod kMaxRows until a band
// below needs the slot, and the band is handed out as row pointers.
class PairRing {
public:
    const uint32_t* const* Band(const uint8_t* image, int top, int count, PairRowBuilder build) {
        for (int t = 0; t < count; ++t) {
            const int y = top + t;
            uint32_t* slot = rows_[y % PairWindow::kMaxRows];
            if (y >= built_) build(image, y, slot);
            band_[t] = slot;
        }
        if (top + count > built_) built_ = top + count;
        return band_;
    }

private:
    alignas(64) uint32_t rows_[PairWindow::kMaxRows][kPairStride];
    const uint32_t* band_[PairWindow::kMaxRows];
    int built_ = 0;  // one past the last image row built so far
};

// The band loop both vector forms share: filterBand(band, by, out) filters the coded blocks of
// block row by into out, from band, the pair rows of the n x n windows of that row. Rows without
// a coded block are skipped. The result goes straight into the image: a band reads no row that an
// earlier band wrote, since every row it builds lies below the previous window, and the rows it
// keeps were built before they were written.
template <int N, typename Window = PairWindow, typename FilterBand>
inline void ForEachBand(uint8_t* image, const OrientMap& orientMap, FilterBand filterBand,
                        PairRowBuilder build = BuildPairRow) {
    constexpr int h = (N - 1) / 2;
    static_assert(kBlockSize + 2 * h <= PairWindow::kMaxRows);
    Window window;
    for (int by = 1; by < kBlockRows - 1; ++by) {
        bool any = false;
        for (int bx = 1; bx < kBlockCols - 1; ++bx) any |= orientMap[BlockIndex(bx, by)] != 0;
        if (!any) continue;
        filterBand(window.Band(image, by * kBlockSize - h, kBlockSize + 2 * h, build), by, image);
    }
}

// Weights of one kernel as (w[dy][2j], w[dy][2j + 1]) pairs; an odd last tap pairs with 0.
template <int N, typename Weight>
inline void PackKernel(const Weight (&kernel)[N][N], uint32_t (&packed)[N][(N + 1) / 2]) {
    for (int r = 0; r < N; ++r)
        for (int j = 0; j < (N + 1) / 2; ++j) {
            const int lo = kernel[r][2 * j];
            const int hi = 2 * j + 1 < N ? kernel[r][2 * j + 1] : 0;
            packed[r][j] = static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
        }
}

// Packs the kernels of each filter once per call and hands run() the lookup of a block's
// kernel by its map cell.
template <typename Run>
inline void WithKernels9(const OrientMap& orientMap, Run run) {
    uint32_t packed[8][9][5];
    for (int k = 0; k < 8; ++k) PackKernel(GABOR9_KERNELS[k], packed[k]);
    run([&](int cell) -> const uint32_t(&)[9][5] { return packed[orientMap[cell] - 1]; });
}

template <typename Run>
inline void WithKernels11(const OrientMap& orientMap, const PeriodMap& periodMap, Run run) {
    uint32_t packed[24][11][6];
    for (int k = 0; k < 24; ++k) PackKernel(GABOR11_KERNELS[k], packed[k]);
    run([&](int cell) -> const uint32_t(&)[11][6] { return packed[periodMap[cell] * 8 + orientMap[cell] - 1]; });
}

}  // namespace revad::gabor
