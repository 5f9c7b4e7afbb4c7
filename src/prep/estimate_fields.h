#pragma once
#include <cstdint>

namespace revad {

// Block orientation codes (0, 1..8) and ridge-period classes (0..2) of the image.
void EstimateFields(const uint8_t* image, uint8_t* orientMap, uint8_t* periodMap, const uint8_t* blockMask);
void EstimateOrientation(const uint8_t* image, const uint8_t* blockMask, uint8_t* orientMap);
void EstimatePeriod(const uint8_t* image, const uint8_t* orientMap, const uint8_t* blockMask, uint8_t* periodMap);

}  // namespace revad
