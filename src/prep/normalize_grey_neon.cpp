// NEON form of the grey-level mapping: the table as four 64-entry pieces, each looked up for
// sixteen pixels at once; a lookup past its piece leaves the result of the pieces before it.
#include <arm_neon.h>

#include "common/image.h"
#include "prep/normalize_grey.h"

namespace revad {

void MapGreyLevels_NEON(uint8_t* image, const uint8_t table[256]) {
    static_assert(kImageSize % 16 == 0);
    const uint8x16x4_t p0 = vld1q_u8_x4(table), p1 = vld1q_u8_x4(table + 64), p2 = vld1q_u8_x4(table + 128),
                       p3 = vld1q_u8_x4(table + 192);
    const uint8x16_t step = vdupq_n_u8(64);
    for (int i = 0; i < kImageSize; i += 16) {
        const uint8x16_t levels = vld1q_u8(image + i);
        uint8x16_t mapped = vqtbl4q_u8(p0, levels);
        const uint8x16_t in1 = vsubq_u8(levels, step), in2 = vsubq_u8(in1, step), in3 = vsubq_u8(in2, step);
        mapped = vqtbx4q_u8(mapped, p1, in1);
        mapped = vqtbx4q_u8(mapped, p2, in2);
        mapped = vqtbx4q_u8(mapped, p3, in3);
        vst1q_u8(image + i, mapped);
    }
}

}  // namespace revad
