#pragma once
#include <cstdint>

#include "common/image.h"

namespace revad {

// Closes small background holes enclosed by short ridge contours, in place.
void FillRidgeHoles(StageImage image);
// The plain form and the form that finds starting pixels with AVX2 (byte-identical).
void FillRidgeHoles_C(uint8_t* image);
#if defined(__x86_64__)
void FillRidgeHoles_AVX2(uint8_t* image);
void FillRidgeHoles_AVX512(uint8_t* image);
#endif

}  // namespace revad
