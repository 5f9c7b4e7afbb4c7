#include "minutiae/neighbours.h"

#include <cmath>

#include "common/directions.h"

namespace revad {

NeighbourScan ScanNeighbours(const uint8_t* pixel) {
    int code = 0;
    int count = 0;
    for (int k = 0; k < 8; ++k) {
        const int bit = pixel[STEP_OFFSETS[k]] & 1;
        code |= bit << k;
        count += bit;
    }
    return {code, count};
}

int PruneNeighbourCode(int code, int* prunedCode) {
    int result = code;
    for (int d = 1; d < 8; d += 2) {
        const int left = d - 1;
        const int right = (d + 1) & 7;
        if ((code >> d & 1) && ((code >> left & 1) || (code >> right & 1))) result &= ~(1 << d);
    }
    *prunedCode = result;
    return result != code ? 1 : 0;
}

int CodeToDirection(int code) {
    // The rounding of the logarithm is the definition; no code lies on a half.
    return static_cast<int>(std::log(static_cast<double>(code)) / std::log(2.0) + 0.5);
}

}  // namespace revad
