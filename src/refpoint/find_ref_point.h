#pragma once
#include <cstdint>

#include "common/block_maps.h"
#include "common/ref_point.h"

namespace revad {

struct RingStep {
    int8_t dx, dy;
};

// Ring position k -> block offset (column, row); both rings run down the left
// side, along the bottom, up the right side and back along the top, the sense
// in which orientation codes grow.
inline constexpr RingStep RING8[8] = {
    {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1},
};
// Ring position k -> block offset on the 5 x 5 border without its corners.
inline constexpr RingStep RING12[12] = {
    {-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2}, {1, 2}, {2, 1}, {2, 0}, {2, -1}, {1, -2}, {0, -2}, {-1, -2},
};

// Turn from orientation code a to code b in eighths of a half turn, -4..+4.
int OrientStep(uint8_t a, uint8_t b);

// Sum of the turns between consecutive RING8 codes around block (bx, by):
// +8 around a core, -8 around a delta.
int RingTurn(const OrientMap& orientMap, int bx, int by);

// Replaces every inner cell with the sum of its 3 x 3 neighbourhood as it was
// before; the border rows and columns keep their values. Maps larger than the
// block grid are left unchanged.
void BoxSum3x3(int32_t* map, int rows, int cols);

// Finds up to two cores and one delta in the orientation field (or a fallback
// core by curvature) and writes them to *refPoint; returns the number of cores.
int FindRefPoint(const OrientMap& orientMap, const BlockMask& blockMask, int centroidX, int centroidY,
                 RefPoint* refPoint);

}  // namespace revad
