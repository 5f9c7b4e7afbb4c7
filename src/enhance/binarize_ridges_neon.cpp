// NEON form of the ridge binarization: eight pixels of a block row at once, the same decisions
// from the same reads.
#include <arm_neon.h>

#include <cstring>

#include "common/image.h"
#include "enhance/binarize_ridges.h"

namespace revad {

// A block row reads at most two pixel rows into its neighbours, so its result waits in one of two
// block-row buffers until the next block row has been decided, and the image is written in place.
void BinarizeRidges_NEON(uint8_t* image, const OrientMap& orientMap) {
    constexpr int kBandSize = kBlockSize * kImageWidth;
    alignas(16) uint8_t band[2][kBandSize];
    std::memset(band[0], 0, kBandSize);  // block row 0 is background
    const uint8x8_t dark = vdup_n_u8(kDarkLimit), bright = vdup_n_u8(kBrightLimit), one = vdup_n_u8(1);
    for (int by = 1; by < kBlockRows; ++by) {
        uint8_t* out = band[by & 1];
        if (by == kBlockRows - 1) {
            std::memset(out, 0, kBandSize);
        } else {
            for (int y = 0; y < kBlockSize; ++y) {
                std::memset(out + y * kImageWidth, 0, kBlockSize);
                std::memset(out + y * kImageWidth + kImageWidth - kBlockSize, 0, kBlockSize);
            }
            for (int bx = 1; bx < kBlockCols - 1; ++bx) {
                const int m = orientMap[BlockIndex(bx, by)];
                for (int r = 0; r < kBlockSize; ++r) {
                    uint8x8_t bytes = vdup_n_u8(0);
                    if (m != 0) {
                        const uint8_t* p = image + PixelIndex(bx * kBlockSize, by * kBlockSize + r);
                        const uint8x8_t v = vld1_u8(p);
                        const uint8x8_t a = vld1_u8(p + NORMAL_PAIRS[m][0]);
                        const uint8x8_t b = vld1_u8(p + NORMAL_PAIRS[m][1]);
                        // ridge = v < 10, or v <= 250 and a + b >= 2v
                        const uint8x8_t darker = vmovn_u16(vcgeq_u16(vaddl_u8(a, b), vshll_n_u8(v, 1)));
                        const uint8x8_t ridge = vorr_u8(vclt_u8(v, dark), vand_u8(vcle_u8(v, bright), darker));
                        bytes = vand_u8(ridge, one);
                    }
                    vst1_u8(out + r * kImageWidth + bx * kBlockSize, bytes);
                }
            }
        }
        std::memcpy(image + PixelIndex(0, (by - 1) * kBlockSize), band[(by - 1) & 1], kBandSize);
    }
    std::memcpy(image + PixelIndex(0, (kBlockRows - 1) * kBlockSize), band[(kBlockRows - 1) & 1], kBandSize);
}

}  // namespace revad
