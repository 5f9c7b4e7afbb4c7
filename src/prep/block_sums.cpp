/*
 * Plain form of the per-block statistics: for one block row, adds the pixels and squared pixels of
 * each 8 x 8 block, alongside the AVX2 and AVX-512 forms.
 */
#include "prep/block_sums.h"

#include "common/image.h"

namespace revad {

void BlockRowSums_C(const uint8_t* image, int by, int32_t sums[32], int32_t squares[32]) {
    for (int bx = 0; bx < kBlockCols; ++bx) {
        const uint8_t* block = image + PixelIndex(bx * kBlockSize, by * kBlockSize);
        int32_t sum = 0, sq = 0;
        for (int y = 0; y < kBlockSize; ++y)
            for (int x = 0; x < kBlockSize; ++x) {
                // Rows of a block lie kImageWidth apart; the largest sum of squares, 64 * 255 *
                // 255 = 4161600, fits an int32.
                const int p = block[y * kImageWidth + x];
                sum += p;
                sq += p * p;
            }
        sums[bx] = sum;
        squares[bx] = sq;
    }
}

}  // namespace revad
