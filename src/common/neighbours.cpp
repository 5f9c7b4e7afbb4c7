#include "common/neighbours.h"

#include <cmath>

namespace revad {

int CodeToDirectionLog(int code) {
    // The rounding of the logarithm is the definition; no code lies on a half.
    return static_cast<int>(std::log(static_cast<double>(code)) / std::log(2.0) + 0.5);
}

}  // namespace revad
