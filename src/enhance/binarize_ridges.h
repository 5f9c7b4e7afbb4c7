#pragma once
#include <cstdint>

namespace revad {

// Grey image to 0/1 ridge image, comparing each pixel with its two cross-ridge neighbours.
void BinarizeRidges(uint8_t* image, const uint8_t* orientMap);
// The plain form and the AVX2 form (byte-identical).
void BinarizeRidges_C(uint8_t* image, const uint8_t* orientMap);
void BinarizeRidges_AVX2(uint8_t* image, const uint8_t* orientMap);

}  // namespace revad
