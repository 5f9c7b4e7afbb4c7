/*
 * Orientation runs first because the period step reads the orientation codes it writes.
 */
#include "prep/estimate_fields.h"

namespace revad {

void EstimateFields(ConstStageImage image, OrientMap& orientMap, PeriodMap& periodMap, const BlockMask& blockMask) {
    EstimateOrientation(image.data(), blockMask, orientMap);
    EstimatePeriod(image.data(), orientMap, blockMask, periodMap);
}

}  // namespace revad
