#include "enhance/thin_ridges.h"

namespace revad {

void ThinRidges(uint8_t*) {}

}  // namespace revad
