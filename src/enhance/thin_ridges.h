#pragma once
#include <cstdint>

namespace revad {

// Thins the 0/1 ridge image to a one-pixel skeleton, in place.
void ThinRidges(uint8_t* image);

}  // namespace revad
