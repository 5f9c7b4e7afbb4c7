#pragma once
// 8-neighbourhood of a skeleton pixel: codes, pruning, direction of a code. Defined here, as
// every ridge walk calls them at each step.
#include <cstdint>

#include "common/directions.h"

namespace revad {

struct NeighbourScan {
    int code;   // bit k set: the neighbour in direction k is a ridge pixel (bit 0 of its byte)
    int count;  // number of set bits of code
};

// pixel must not lie on the outermost row or column of the image. The bits are joined pairwise,
// not one after another: a ridge walk waits for each code before its next step.
inline NeighbourScan ScanNeighbours(const uint8_t* pixel) {
    int bit[8];
    for (int k = 0; k < 8; ++k) bit[k] = pixel[STEP_OFFSETS[k]] & 1;
    const int code = ((bit[0] | bit[1] << 1) | (bit[2] << 2 | bit[3] << 3)) |
                     ((bit[4] << 4 | bit[5] << 5) | (bit[6] << 6 | bit[7] << 7));
    const int count = ((bit[0] + bit[1]) + (bit[2] + bit[3])) + ((bit[4] + bit[5]) + (bit[6] + bit[7]));
    return {code, count};
}

// Clears each diagonal bit that touches a set orthogonal bit beside it.
// Returns 1 when a bit was cleared; the result code goes to *prunedCode.
constexpr int PruneNeighbourCode(int code, int* prunedCode) {
    // Each diagonal bit d (odd) goes when bit d - 1 or bit (d + 1) mod 8 is set: shifting the code
    // by one either way puts those orthogonal bits on top of it.
    const int beside = (code << 1) | (code >> 1) | ((code & 1) << 7);
    const int result = code & ~(code & beside & 0xAA);
    *prunedCode = result;
    return result != code ? 1 : 0;
}

namespace neighbours {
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
inline constexpr DirectionTable DIRECTION_OF_CODE = MakeDirectionTable();
}  // namespace neighbours

// Rounded log2 of code (code 1..255): the bit index for one-bit codes, 0..8 otherwise.
// A table lookup; CodeToDirectionLog is the defining formula it equals on every code.
constexpr int CodeToDirection(int code) { return neighbours::DIRECTION_OF_CODE.direction[code & 255]; }
int CodeToDirectionLog(int code);

}  // namespace revad
