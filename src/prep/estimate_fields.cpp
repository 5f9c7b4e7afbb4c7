#include "prep/estimate_fields.h"

namespace revad {

void EstimateFields(const uint8_t* image, uint8_t* orientMap, uint8_t* periodMap, const uint8_t* blockMask) {
    EstimateOrientation(image, blockMask, orientMap);
    EstimatePeriod(image, orientMap, blockMask, periodMap);
}

}  // namespace revad
