#include <arm_neon.h>

#include "enhance/thin_planes.h"
#include "enhance/thin_ridges.h"

namespace revad {

namespace thinning {
namespace {

// Bit planes to and from the image with NEON byte tests, 64 columns at once.
struct PlanesNeon {
    static uint64_t Window(int c) { return c == kMaskWords - 1 ? kLastWordBits : ~uint64_t{0}; }
    static uint8x16_t BitOfByte() {
        static constexpr uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        return vld1q_u8(kBits);
    }
    // Bit i set where byte i of the 64 is not zero: each byte keeps its own bit, and three rounds
    // of pairwise sums gather eight bytes' bits into one.
    static uint64_t NonZero64(const uint8_t* at) {
        const uint8x16_t bit = BitOfByte();
        uint8x16_t q[4];
        for (int k = 0; k < 4; ++k) {
            const uint8x16_t v = vld1q_u8(at + 16 * k);
            q[k] = vandq_u8(vtstq_u8(v, v), bit);
        }
        uint8x16_t sum = vpaddq_u8(vpaddq_u8(q[0], q[1]), vpaddq_u8(q[2], q[3]));
        sum = vpaddq_u8(sum, sum);
        return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
    }
    static void Read(const uint8_t* image, int y, uint64_t* words) {
        for (int c = 0; c < kMaskWords; ++c) words[c] = NonZero64(image + PixelIndex(kFirstCol + 64 * c, y)) & Window(c);
    }
    // Bytes of 16 pixels left as they are where `bits` is set and cleared elsewhere.
    static void KeepBytes(uint8_t* at, uint16_t bits) {
        const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<uint8_t>(bits)), vdup_n_u8(static_cast<uint8_t>(bits >> 8)));
        vst1q_u8(at, vandq_u8(vld1q_u8(at), vtstq_u8(spread, BitOfByte())));
    }
    static void Keep(uint8_t* image, int y, const uint64_t* words) {
        for (int c = 0; c < kMaskWords; ++c) {
            const uint64_t keep = words[c] | ~Window(c);
            if (keep == ~uint64_t{0}) continue;
            uint8_t* at = image + PixelIndex(kFirstCol + 64 * c, y);
            for (int k = 0; k < 4; ++k) KeepBytes(at + 16 * k, static_cast<uint16_t>(keep >> (16 * k)));
        }
    }
    static bool ZeroOne(const uint8_t* image) {
        uint8x16_t any = vdupq_n_u8(0);
        for (int i = 0; i < kImageSize; i += 16) any = vorrq_u8(any, vld1q_u8(image + i));
        return vmaxvq_u8(any) <= 1;
    }
};

}  // namespace
}  // namespace thinning

int ThinRidges_NEON(uint8_t* image) {
    using thinning::PlanesNeon;
    return thinning::FitsPlanes<PlanesNeon>(image) ? thinning::ThinPlanes<PlanesNeon>(image) : ThinRidges_C(image);
}

}  // namespace revad
