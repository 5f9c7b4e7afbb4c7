#pragma once
#include <cstdint>

#include "common/image.h"

namespace revad {

// Blurs rows 2..285, columns 2..253 in place with the 5 x 5 kernel 1-2-4-2-1 (sum 100).
void SmoothImage(StageImage image);
int SmoothPixel(const uint8_t* image, int y, int x);
// The plain form and the separable vector forms (byte-identical).
void SmoothImage_C(uint8_t* image);
#if defined(__x86_64__)
void SmoothImage_AVX2(uint8_t* image);
void SmoothImage_AVX512(uint8_t* image);
#endif
void SmoothImage_NEON(uint8_t* image);  // 64-bit ARM only

}  // namespace revad
