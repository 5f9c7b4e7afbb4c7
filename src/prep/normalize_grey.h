#pragma once
#include <cstdint>

#include "common/block_maps.h"

namespace revad {

// Maps the image so that the foreground gets mean 120 and variance about 1200.
void NormalizeGrey(StageImage image, const BlockMask& blockMask);
// Mean and variance of the foreground pixels (integer division); false without foreground.
// The plain form, and the form built on the AVX2 block sums (the same values).
bool ForegroundStats_C(const uint8_t* image, const BlockMask& blockMask, int* mean, int* variance);
#if defined(__x86_64__)
bool ForegroundStats_AVX2(const uint8_t* image, const BlockMask& blockMask, int* mean, int* variance);
bool ForegroundStats_AVX512(const uint8_t* image, const BlockMask& blockMask, int* mean, int* variance);
#endif
// Replaces every pixel p by table[p]: the plain form, a byte-shuffle form (AVX2) and a 64-pixel
// byte-permute form (AVX-512 VBMI).
void MapGreyLevels_C(uint8_t* image, const uint8_t table[256]);
#if defined(__x86_64__)
void MapGreyLevels_AVX2(uint8_t* image, const uint8_t table[256]);
void MapGreyLevels_AVX512(uint8_t* image, const uint8_t table[256]);
#endif
void MapGreyLevels_NEON(uint8_t* image, const uint8_t table[256]);  // 64-bit ARM only

}  // namespace revad
