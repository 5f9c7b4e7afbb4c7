#include "enhance/binarize_ridges.h"

namespace revad {

void BinarizeRidges(uint8_t*, const uint8_t*) {}

}  // namespace revad
