#pragma once
// Direction numbers shared by the skeleton stages and the minutiae stage:
// 0..7 = E, NE, N, NW, W, SW, S, SE; bit k of a neighbour code is direction k.
#include <cstdint>

namespace revad {

struct DirStep {
    int16_t dx, dy;
};

inline constexpr DirStep DIR_STEPS[8] = {
    {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1},
};

// The same steps as offsets in a row-major image of stride 256.
inline constexpr int32_t STEP_OFFSETS[8] = {1, -255, -256, -257, -1, 255, 256, 257};

inline constexpr int OppositeDirection(int k) { return (k + 4) & 7; }

}  // namespace revad
