// NEON form of the block Sobel sums: the eight pixels of a block row per step in 16-bit lanes,
// squares and products summed in 32 bits. Integer sums are exact in any order.
#include <arm_neon.h>

#include "common/image.h"
#include "prep/estimate_fields.h"

namespace revad {

void GradientSumsRow_NEON(const uint8_t* image, int by, int d[32], int e[32]) {
    d[0] = e[0] = d[kBlockCols - 1] = e[kBlockCols - 1] = 0;
    for (int bx = 1; bx <= 30; ++bx) {
        const int x0 = bx * kBlockSize;
        // Per image row, its horizontal difference and its 1-2-1 sum, each row read once: a
        // window's gradients combine those of the rows above, at and below it.
        const auto rowTerms = [&](int y, int16x8_t* diff, int16x8_t* smooth) {
            const uint8_t* row = image + PixelIndex(x0, y);
            const uint8x8_t l = vld1_u8(row - 1), c = vld1_u8(row), r = vld1_u8(row + 1);
            *diff = vreinterpretq_s16_u16(vsubl_u8(r, l));
            *smooth = vreinterpretq_s16_u16(vaddq_u16(vaddl_u8(l, r), vshll_n_u8(c, 1)));
        };
        int32x4_t gxx[2], gyy[2], gxy[2];
        for (int h = 0; h < 2; ++h) gxx[h] = gyy[h] = gxy[h] = vdupq_n_s32(0);
        int16x8_t diffUp, smoothUp, diffMid, smoothMid;
        rowTerms(by * kBlockSize - 1, &diffUp, &smoothUp);
        rowTerms(by * kBlockSize, &diffMid, &smoothMid);
        for (int y = by * kBlockSize; y < by * kBlockSize + kBlockSize; ++y) {
            int16x8_t diffDown, smoothDown;
            rowTerms(y + 1, &diffDown, &smoothDown);
            const int16x8_t gx = vaddq_s16(vaddq_s16(diffUp, diffDown), vaddq_s16(diffMid, diffMid));
            const int16x8_t gy = vsubq_s16(smoothDown, smoothUp);
            gxx[0] = vmlal_s16(gxx[0], vget_low_s16(gx), vget_low_s16(gx));
            gxx[1] = vmlal_high_s16(gxx[1], gx, gx);
            gyy[0] = vmlal_s16(gyy[0], vget_low_s16(gy), vget_low_s16(gy));
            gyy[1] = vmlal_high_s16(gyy[1], gy, gy);
            gxy[0] = vmlal_s16(gxy[0], vget_low_s16(gx), vget_low_s16(gy));
            gxy[1] = vmlal_high_s16(gxy[1], gx, gy);
            diffUp = diffMid;
            smoothUp = smoothMid;
            diffMid = diffDown;
            smoothMid = smoothDown;
        }
        d[bx] = vaddvq_s32(vaddq_s32(gxx[0], gxx[1])) - vaddvq_s32(vaddq_s32(gyy[0], gyy[1]));
        e[bx] = 2 * vaddvq_s32(vaddq_s32(gxy[0], gxy[1]));
    }
}

}  // namespace revad
