#pragma once
#include <cstdint>

#include "common/ref_point.h"

namespace revad {

// Finds up to two cores and one delta in the orientation field (or a fallback
// core by curvature) and writes them to *refPoint; returns the number of cores.
// The image is accepted like the other stages' but not read.
int FindRefPoint(const uint8_t* image, const uint8_t* orientMap, const uint8_t* blockMask, int centroidX,
                 int centroidY, RefPoint* refPoint);

}  // namespace revad
