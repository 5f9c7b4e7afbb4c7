#pragma once
#include <cstdint>

namespace revad {

// Oriented filtering of foreground pixels; code-0 blocks pass unchanged.
void GaborFilter9x9(uint8_t* image, const uint8_t* orientMap, const uint8_t* periodMap);
void GaborFilter11x11(uint8_t* image, const uint8_t* orientMap, const uint8_t* periodMap);

}  // namespace revad
