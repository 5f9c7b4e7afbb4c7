#pragma once
#include <cstdint>

#include "common/image.h"

namespace revad {

// Thins the 0/1 ridge image to a one-pixel skeleton, in place.
// Returns the number of iterations run; the pipeline ignores it.
int ThinRidges(StageImage image);
// The plain form, and the form that finds live pixels with AVX2 (byte-identical).
int ThinRidges_C(uint8_t* image);
#if defined(__x86_64__)
int ThinRidges_AVX2(uint8_t* image);
int ThinRidges_AVX512(uint8_t* image);
#endif
int ThinRidges_NEON(uint8_t* image);  // 64-bit ARM only

// Deletion tables, indexed by the code of the live neighbours (entry e is bit
// e % 16 of word e / 16). East/west serve the horizontal pass, north/south the
// vertical one.
extern const uint16_t EAST_EDGE_TABLE[16];
extern const uint16_t WEST_EDGE_TABLE[16];
extern const uint16_t NORTH_EDGE_TABLE[16];
extern const uint16_t SOUTH_EDGE_TABLE[16];

}  // namespace revad
