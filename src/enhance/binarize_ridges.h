#pragma once
#include <cstdint>

#include "common/image.h"
#include "common/block_maps.h"

namespace revad {

// Indexed by orientation code: the two opposite steps (dx + 256 dy) about two pixels across the ridge.
inline constexpr int16_t NORMAL_PAIRS[9][2] = {
    {0, 0},       {-512, 512}, {-513, 513}, {-514, 514}, {-258, 258},
    {-2, 2},      {-254, 254}, {-510, 510}, {-511, 511},
};

inline constexpr int kBrightLimit = 250;  // above: background without comparing
inline constexpr int kDarkLimit = 10;     // below: ridge without comparing

// Grey image to 0/1 ridge image, comparing each pixel with its two cross-ridge neighbours.
void BinarizeRidges(StageImage image, const OrientMap& orientMap);
// The plain form and the AVX2 form (byte-identical).
void BinarizeRidges_C(uint8_t* image, const OrientMap& orientMap);
#if defined(__x86_64__)
void BinarizeRidges_AVX2(uint8_t* image, const OrientMap& orientMap);
#endif
void BinarizeRidges_NEON(uint8_t* image, const OrientMap& orientMap);  // 64-bit ARM only

}  // namespace revad
