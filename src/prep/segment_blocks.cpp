#include "prep/segment_blocks.h"

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "prep/block_sums.h"

namespace revad {

namespace {
constexpr int kBackground = 255;
constexpr int kForeground = 0;

constexpr int kBlockPixels = kBlockSize * kBlockSize;
// A block is foreground when its variance exceeds an eighth of the mean block variance plus a floor.
constexpr int kVarianceShare = 8;
constexpr int kVarianceFloor = 10;
// The labels and the votes cover the inner blocks: the outer ring stays background.
constexpr int kLastInnerCol = kBlockCols - 2;
constexpr int kLastInnerRow = kBlockRows - 2;
constexpr int kInnerBlocks = kLastInnerCol * kLastInnerRow;
// The votes: a foreground block with this many background neighbours goes, a background block
// with at most that many comes.
constexpr int kErodeNeighbours = 5;
constexpr int kFillNeighbours = 3;
// A row's left edge is looked for in the columns up to the middle one, its right edge from the
// last column down to two before it. Without an edge, the fill starts just past the searched
// columns: the two fallbacks cross, so an empty row stays empty.
constexpr int kLeftEdgeLast = kBlockCols / 2;
constexpr int kRightEdgeFirst = kBlockCols / 2 - 2;
constexpr int kNoLeftEdge = kLeftEdgeLast + 1;
constexpr int kNoRightEdge = kRightEdgeFirst + 1;

// Background neighbours of an inner block, from the working labels.
int BackgroundNeighbours(const int* label, int bx, int by) {
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) sum += label[BlockIndex(bx + dx, by + dy)];
    return sum / kBackground;
}
}  // namespace

int SegmentBlocks(ConstStageImage grey, BlockMask& blockMask, int* centroidX, int* centroidY) {
    const uint8_t* image = grey.data();
    int variance[kBlockCount];
    int meanThenLabel[kBlockCount];  // block means first, working labels once the means are used

    // From the block sums: the sum of (p - mean)^2 is squares - 2 mean sum + 64 mean^2.
    for (int by = 0; by < kBlockRows; ++by) {
        int32_t sums[kBlockCols], squares[kBlockCols];
        Kernels().blockRowSums(image, by, sums, squares);
        for (int bx = 0; bx < kBlockCols; ++bx) {
            const int mean = sums[bx] / kBlockPixels;
            meanThenLabel[BlockIndex(bx, by)] = mean;
            variance[BlockIndex(bx, by)] =
                (squares[bx] - 2 * mean * sums[bx] + kBlockPixels * mean * mean) / kBlockPixels;
        }
    }

    long long total = 0;
    for (int i = 0; i < kBlockCount; ++i) total += variance[i];
    const int threshold = static_cast<int>(total / (kBlockCount * kVarianceShare)) + kVarianceFloor;

    int* label = meanThenLabel;
    for (int i = 0; i < kBlockCount; ++i) label[i] = kBackground;
    for (int by = 1; by <= kLastInnerRow; ++by)
        for (int bx = 1; bx <= kLastInnerCol; ++bx)
            if (variance[BlockIndex(bx, by)] > threshold) label[BlockIndex(bx, by)] = kForeground;

    // Both votes work in place: a block sees the labels already changed in the sweep.
    for (int by = 1; by <= kLastInnerRow; ++by)
        for (int bx = 1; bx <= kLastInnerCol; ++bx)
            if (label[BlockIndex(bx, by)] == kForeground &&
                BackgroundNeighbours(label, bx, by) >= kErodeNeighbours)
                label[BlockIndex(bx, by)] = kBackground;
    for (int by = 1; by <= kLastInnerRow; ++by)
        for (int bx = 1; bx <= kLastInnerCol; ++bx)
            if (label[BlockIndex(bx, by)] == kBackground &&
                BackgroundNeighbours(label, bx, by) <= kFillNeighbours)
                label[BlockIndex(bx, by)] = kForeground;

    // Row sweep: each row filled between its outermost foreground blocks.
    for (int by = 1; by <= kLastInnerRow; ++by) {
        int left = kNoLeftEdge;
        for (int bx = 0; bx <= kLeftEdgeLast; ++bx)
            if (label[BlockIndex(bx, by)] == kForeground) {
                left = bx;
                break;
            }
        int right = kNoRightEdge;
        for (int bx = kBlockCols - 1; bx >= kRightEdgeFirst; --bx)
            if (label[BlockIndex(bx, by)] == kForeground) {
                right = bx;
                break;
            }
        if (right >= left)
            for (int bx = left; bx <= right; ++bx) label[BlockIndex(bx, by)] = kForeground;
    }

    for (int i = 0; i < kBlockCount; ++i) blockMask[i] = label[i] == kForeground ? 0 : 1;

    for (int bx = 0; bx < kBlockCols; ++bx) {
        int up = kBlockRows - 1;
        for (int by = 0; by < kBlockRows; ++by)
            if (blockMask[BlockIndex(bx, by)] == 0) {
                up = by;
                break;
            }
        int down = 0;
        for (int by = kBlockRows - 1; by >= 0; --by)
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
    // The centre pixel of the mean block; the foreground's share of the inner blocks in percent.
    *centroidX = (sumX / n) * kBlockSize + kBlockSize / 2;
    *centroidY = (sumY / n) * kBlockSize + kBlockSize / 2;
    return n * 100 / kInnerBlocks;
}

}  // namespace revad
