#include "prep/estimate_fields.h"

namespace revad {

void EstimatePeriod(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*) {}

}  // namespace revad
