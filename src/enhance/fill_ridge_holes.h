#pragma once
#include <cstdint>

namespace revad {

// Closes small background holes enclosed by short ridge contours, in place.
void FillRidgeHoles(uint8_t* image);

}  // namespace revad
