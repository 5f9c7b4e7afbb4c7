#pragma once
#include <cstdint>

#include "common/block_maps.h"

namespace revad {

// Grey image to 0/1 ridge image, comparing each pixel with its two cross-ridge neighbours.
void BinarizeRidges(uint8_t* image, const OrientMap& orientMap);
// The plain form and the AVX2 form (byte-identical).
void BinarizeRidges_C(uint8_t* image, const OrientMap& orientMap);
void BinarizeRidges_AVX2(uint8_t* image, const OrientMap& orientMap);

}  // namespace revad
