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
    // Each diagonal bit d (odd) goes when bit d - 1 or bit (d + 1) mod 8 is set: shifting the code
    // by one either way puts those orthogonal bits on top of it.
    const int beside = (code << 1) | (code >> 1) | ((code & 1) << 7);
    const int result = code & ~(code & beside & 0xAA);
    *prunedCode = result;
    return result != code ? 1 : 0;
}

int CodeToDirectionLog(int code) {
    // The rounding of the logarithm is the definition; no code lies on a half.
    return static_cast<int>(std::log(static_cast<double>(code)) / std::log(2.0) + 0.5);
}

namespace {
// Rounded log2 of every code: the highest set bit h, plus 1 from 2^(h + 0.5) on.
struct DirectionTable {
    uint8_t direction[256];
};

constexpr DirectionTable MakeDirectionTable() {
    constexpr int kUpFrom[8] = {2, 3, 6, 12, 23, 46, 91, 182};  // first code of each h that rounds up
    DirectionTable t{};
    for (int code = 1; code < 256; ++code) {
        int h = 7;
        while (!(code >> h & 1)) --h;
        t.direction[code] = static_cast<uint8_t>(h + (h > 0 && code >= kUpFrom[h] ? 1 : 0));
    }
    return t;
}

// Indexed by neighbour code 1..255; equal to the logarithm rule for every code.
constexpr DirectionTable DIRECTION_OF_CODE = MakeDirectionTable();
}  // namespace

int CodeToDirection(int code) { return DIRECTION_OF_CODE.direction[code & 255]; }

}  // namespace revad
