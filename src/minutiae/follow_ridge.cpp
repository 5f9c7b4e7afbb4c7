#include "minutiae/follow_ridge.h"

namespace revad {

RidgeWalk FollowRidge(const uint8_t*, uint16_t x, uint16_t y, int, int) { return {x, y, 10, 1, 0}; }
int VectorAngle(int, int) { return 0; }
AnglePair MeanAngle(int a, int b) { return {a, b}; }
int TraceDirection(const uint8_t*, uint16_t, uint16_t, int) { return 0; }

}  // namespace revad
