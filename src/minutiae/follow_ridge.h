#pragma once
// Ridge following along the skeleton, the angle routines built on it and the
// direction records of the minutia candidates.
#include <cstdint>

#include "minutiae/minutia_lists.h"

namespace revad {

enum class StopReason : uint8_t {
    AllStepsTaken,
    RidgeEnded,   // no ridge pixel ahead, or the image edge
    ForkAhead,    // two or more ways on
    NoDirection,  // the start direction was not one of the eight (8 and above): no step taken
};

struct RidgeWalk {
    uint16_t endX, endY;  // final position
    int lastDir;          // direction to go on in, or 10 after a stop
    StopReason reason;
    int steps;            // steps taken
};

RidgeWalk FollowRidge(const uint8_t* image, uint16_t x, uint16_t y, int d, int n);

// Whole degrees of the vector (dx, dy), clockwise from east as displayed, 0..360.
int VectorDegrees(int dy, int dx);

struct AnglePair {
    int mean;
    int difference;  // 0..180
};
AnglePair MeanAngle(int a, int b);

// Direction of the ridge leaving (x0, y0) in direction d0, in degrees.
int TraceDirection(const uint8_t* image, uint16_t x0, uint16_t y0, int d0);

// One record per ending candidate, in order: the direction its ridge runs away.
void BuildEndingRecords(const uint8_t* image, MinutiaLists* lists);

// One record per bifurcation candidate, in order: the bisector of the two
// branches that lie closest together.
void BuildBifurcationRecords(const uint8_t* image, MinutiaLists* lists);

}  // namespace revad
