#pragma once
// The walk that erases a short spur from its free end, shared by the plain and the vector forms
// of the skeleton cleaning, which differ only in how they find the walks' starts.
#include <cstdint>

#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"

namespace revad::spur {

// A walk that has not met a branch or the far end after this many steps is on
// a real ridge.
inline constexpr int kMaxSteps = 8;

// Two ridge neighbours next to each other around the ring.
inline bool HasAdjacentBits(int code) {
    const int rotated = ((code >> 1) | (code << 7)) & 0xff;
    return (code & rotated) != 0;
}

inline bool OnImageBorder(int index) {
    const int x = index % kImageWidth, y = index / kImageWidth;
    return x < 1 || x > kImageWidth - 2 || y < 1 || y > kImageHeight - 2;
}

// The walk from one ridge ending or isolated pixel; returns whether it erased anything.
inline bool CleanFrom(uint8_t* image, int start, NeighbourScan first) {
    // P, up to seven walked pixels and the stopping pixel.
    int record[kMaxSteps + 1];
    int length = 0;
    record[length++] = start;
    int current = start;
    int v = first.code;
    int steps = 0;
    while (v != 0) {
        const int d = CodeToDirection(v);
        current += STEP_OFFSETS[d];
        // A skeleton keeps its frame empty, so this only guards foreign input: the image edge
        // ends the ridge, and the pixels around an edge pixel are never read.
        if (OnImageBorder(current)) {
            v = 0;
            break;
        }
        const NeighbourScan here = ScanNeighbours(image + current);
        if (here.count >= 3) {
            v = here.code;
            break;
        }
        v = here.code & ~(1 << OppositeDirection(d));
        if (++steps == kMaxSteps) return false;
        record[length++] = current;
    }
    // A branch pixel that touches the spur's ridge at neighbouring
    // pixels is the spur's own root, not a junction: it goes too.
    if (HasAdjacentBits(v)) record[length++] = current;
    for (int i = 0; i < length; ++i) image[record[i]] = 0;
    return true;
}

}  // namespace revad::spur
