#include "prep/estimate_fields.h"

namespace revad {

void EstimateFields(const uint8_t* image, OrientMap& orientMap, PeriodMap& periodMap, const BlockMask& blockMask) {
    EstimateOrientation(image, blockMask, orientMap);
    EstimatePeriod(image, orientMap, blockMask, periodMap);
}

}  // namespace revad
