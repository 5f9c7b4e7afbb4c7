#include "refpoint/find_ref_point.h"

namespace revad {

int FindRefPoint(const uint8_t*, const uint8_t*, const uint8_t*, int, int, RefPoint* refPoint) {
    *refPoint = RefPoint{};
    return 0;
}

}  // namespace revad
