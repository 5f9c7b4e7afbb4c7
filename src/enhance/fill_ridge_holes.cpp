#include "enhance/fill_ridge_holes.h"

namespace revad {

void FillRidgeHoles(uint8_t*) {}

}  // namespace revad
