#include "enhance/gabor_filter.h"

namespace revad {

void GaborFilter9x9(uint8_t*, const uint8_t*, const uint8_t*) {}
void GaborFilter11x11(uint8_t*, const uint8_t*, const uint8_t*) {}

}  // namespace revad
