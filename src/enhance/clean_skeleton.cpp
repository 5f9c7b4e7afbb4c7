#include "enhance/clean_skeleton.h"

#include "common/directions.h"
#include "common/image.h"
#include "minutiae/neighbours.h"

namespace revad {

namespace {

// A walk that has not met a branch or the far end after this many steps is on
// a real ridge.
constexpr int kMaxSteps = 8;

// Two ridge neighbours next to each other around the ring.
bool HasAdjacentBits(int code) {
    const int rotated = ((code >> 1) | (code << 7)) & 0xff;
    return (code & rotated) != 0;
}

}  // namespace

void CleanSkeleton(uint8_t* image) {
    // P, up to seven walked pixels and the stopping pixel.
    int record[kMaxSteps + 1];
    for (int y = 8; y <= 279; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            const int start = PixelIndex(x, y);
            if (!(image[start] & 1)) continue;
            const NeighbourScan first = ScanNeighbours(image + start);
            if (first.count >= 2) continue;

            int length = 0;
            record[length++] = start;
            int current = start;
            int v = first.code;
            int steps = 0;
            bool gaveUp = false;
            while (v != 0) {
                const int d = CodeToDirection(v);
                current += STEP_OFFSETS[d];
                const NeighbourScan here = ScanNeighbours(image + current);
                if (here.count >= 3) {
                    v = here.code;
                    break;
                }
                v = here.code & ~(1 << OppositeDirection(d));
                if (++steps == kMaxSteps) {
                    gaveUp = true;
                    break;
                }
                record[length++] = current;
            }
            if (gaveUp) continue;

            // A branch pixel that touches the spur's ridge at neighbouring
            // pixels is the spur's own root, not a junction: it goes too.
            if (HasAdjacentBits(v)) record[length++] = current;
            for (int i = 0; i < length; ++i) image[record[i]] = 0;
        }
    }
}

}  // namespace revad
