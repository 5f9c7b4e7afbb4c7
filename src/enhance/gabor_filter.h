#pragma once
#include <cstdint>

#include "common/image.h"
#include "common/block_maps.h"

namespace revad {

// Oriented filtering of foreground pixels; code-0 blocks pass unchanged.
void GaborFilter9x9(StageImage image, const OrientMap& orientMap);
void GaborFilter11x11(StageImage image, const OrientMap& orientMap, const PeriodMap& periodMap);

// The plain reference forms and the AVX2 forms (byte-identical; the plain calls choose by CPU).
void GaborFilter9x9_C(uint8_t* image, const OrientMap& orientMap);
void GaborFilter11x11_C(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap);
#if defined(__x86_64__)
void GaborFilter9x9_AVX2(uint8_t* image, const OrientMap& orientMap);
void GaborFilter11x11_AVX2(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap);
void GaborFilter9x9_AVX512(uint8_t* image, const OrientMap& orientMap);
void GaborFilter11x11_AVX512(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap);
#endif
// 64-bit ARM only.
void GaborFilter9x9_NEON(uint8_t* image, const OrientMap& orientMap);
void GaborFilter11x11_NEON(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap);

}  // namespace revad
