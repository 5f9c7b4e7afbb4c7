#include "enhance/clean_skeleton.h"

namespace revad {

void CleanSkeleton(uint8_t*) {}

}  // namespace revad
