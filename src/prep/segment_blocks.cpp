#include "prep/segment_blocks.h"

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "prep/block_sums.h"

namespace revad {

namespace {
constexpr int kBackground = 255;
constexpr int kForeground = 0;

// Background neighbours of an inner block, from the working labels.
int BackgroundNeighbours(const int* label, int bx, int by) {
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) sum += label[BlockIndex(bx + dx, by + dy)];
    return sum / kBackground;
}
}  // namespace

int SegmentBlocks(const uint8_t* image, BlockMask& blockMask, int* centroidX, int* centroidY) {
    int variance[kBlockCount];
    int meanThenLabel[kBlockCount];  // block means first, working labels once the means are used

    // From the block sums: the sum of (p - mean)^2 is squares - 2 mean sum + 64 mean^2.
    for (int by = 0; by < kBlockRows; ++by) {
        int32_t sums[kBlockCols], squares[kBlockCols];
        Kernels().blockRowSums(image, by, sums, squares);
        for (int bx = 0; bx < kBlockCols; ++bx) {
            const int mean = sums[bx] / 64;
            meanThenLabel[BlockIndex(bx, by)] = mean;
            variance[BlockIndex(bx, by)] = (squares[bx] - 2 * mean * sums[bx] + 64 * mean * mean) / 64;
        }
    }

    long long total = 0;
    for (int i = 0; i < kBlockCount; ++i) total += variance[i];
    const int threshold = static_cast<int>(total / 9216) + 10;

    int* label = meanThenLabel;
    for (int i = 0; i < kBlockCount; ++i) label[i] = kBackground;
    for (int by = 1; by <= 34; ++by)
        for (int bx = 1; bx <= 30; ++bx)
            if (variance[BlockIndex(bx, by)] > threshold) label[BlockIndex(bx, by)] = kForeground;

    // Both votes work in place: a block sees the labels already changed in the sweep.
    for (int by = 1; by <= 34; ++by)
        for (int bx = 1; bx <= 30; ++bx)
            if (label[BlockIndex(bx, by)] == kForeground && BackgroundNeighbours(label, bx, by) >= 5)
                label[BlockIndex(bx, by)] = kBackground;
    for (int by = 1; by <= 34; ++by)
        for (int bx = 1; bx <= 30; ++bx)
            if (label[BlockIndex(bx, by)] == kBackground && BackgroundNeighbours(label, bx, by) <= 3)
                label[BlockIndex(bx, by)] = kForeground;

    // Row sweep; the fallbacks 17 and 15 overlap so that an empty row stays empty.
    for (int by = 1; by <= 34; ++by) {
        int left = 17;
        for (int bx = 0; bx <= 16; ++bx)
            if (label[BlockIndex(bx, by)] == kForeground) {
                left = bx;
                break;
            }
        int right = 15;
        for (int bx = 31; bx >= 14; --bx)
            if (label[BlockIndex(bx, by)] == kForeground) {
                right = bx;
                break;
            }
        if (right >= left)
            for (int bx = left; bx <= right; ++bx) label[BlockIndex(bx, by)] = kForeground;
    }

    for (int i = 0; i < kBlockCount; ++i) blockMask[i] = label[i] == kForeground ? 0 : 1;

    for (int bx = 0; bx < kBlockCols; ++bx) {
        int up = 35;
        for (int by = 0; by <= 35; ++by)
            if (blockMask[BlockIndex(bx, by)] == 0) {
                up = by;
                break;
            }
        int down = 0;
        for (int by = 35; by >= 0; --by)
            if (blockMask[BlockIndex(bx, by)] == 0) {
                down = by;
                break;
            }
        if (up < down)
            for (int by = up; by <= down; ++by) blockMask[BlockIndex(bx, by)] = 0;
    }

    int n = 0, sumX = 0, sumY = 0;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx)
            if (blockMask[BlockIndex(bx, by)] == 0) {
                ++n;
                sumX += bx;
                sumY += by;
            }
    if (n == 0) {
        *centroidX = 0;
        *centroidY = 0;
        return 0;
    }
    *centroidX = (sumX / n) * 8 + 4;
    *centroidY = (sumY / n) * 8 + 4;
    return n * 100 / 1020;
}

}  // namespace revad
