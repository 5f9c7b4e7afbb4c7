#pragma once
#include <cstdint>

namespace revad {

// Cores and delta in pixels; 0, 0 marks an absent point.
struct RefPoint {
    int32_t core1X = 0, core1Y = 0;
    int32_t core2X = 0, core2Y = 0;
    int32_t deltaX = 0, deltaY = 0;
};

// (DeltaX, DeltaY) value recording that the cores came from the curvature fallback.
struct MarkPoint {
    int32_t x, y;
};
inline constexpr MarkPoint FALLBACK_MARK{0, 2};

}  // namespace revad
