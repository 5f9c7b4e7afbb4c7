#include "enhance/fill_ridge_holes.h"

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "enhance/hole_trace.h"

namespace revad {

void FillRidgeHoles_C(uint8_t* image) {
    for (int y = 8; y <= 279; ++y)
        for (int x = 1; x < kImageWidth; ++x)
            if (hole::StartsTrace(image, x, y)) hole::FillFrom(image, x, y);
}

void FillRidgeHoles(StageImage image) { Kernels().fillRidgeHoles(image.data()); }

}  // namespace revad
