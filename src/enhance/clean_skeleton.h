#pragma once
#include <cstdint>

#include "common/image.h"

namespace revad {

// Erases isolated pixels, short pieces and short spurs of the skeleton, in place.
void CleanSkeleton(StageImage image);
// The plain form and the form that finds walk starts with AVX2 (byte-identical).
void CleanSkeleton_C(uint8_t* image);
#if defined(__x86_64__)
void CleanSkeleton_AVX2(uint8_t* image);
#endif

}  // namespace revad
