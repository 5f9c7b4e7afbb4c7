#include "enhance/clean_skeleton.h"

#include "common/cpu_dispatch.h"
#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"
#include "enhance/spur_walk.h"

namespace revad {

void CleanSkeleton_C(uint8_t* image) {
    for (int y = 8; y <= 279; ++y) {
        for (int x = 1; x < kImageWidth - 1; ++x) {
            const int start = PixelIndex(x, y);
            if (!(image[start] & 1)) continue;
            const NeighbourScan first = ScanNeighbours(image + start);
            if (first.count >= 2) continue;
            spur::CleanFrom(image, start, first);
        }
    }
}

void CleanSkeleton(StageImage image) { Kernels().cleanSkeleton(image.data()); }

}  // namespace revad
