#pragma once
#include <cstdint>

namespace revad {

// Erases isolated pixels, short pieces and short spurs of the skeleton, in place.
void CleanSkeleton(uint8_t* image);

}  // namespace revad
