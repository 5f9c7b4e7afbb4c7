#pragma once
#include <cstdint>

namespace revad {

// Grey image to 0/1 ridge image, comparing each pixel with its two cross-ridge neighbours.
void BinarizeRidges(uint8_t* image, const uint8_t* orientMap);

}  // namespace revad
