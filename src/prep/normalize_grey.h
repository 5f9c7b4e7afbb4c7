#pragma once
#include <cstdint>

namespace revad {

// Maps the image so that the foreground gets mean 120 and variance about 1200.
void NormalizeGrey(uint8_t* image, const uint8_t* blockMask);

}  // namespace revad
