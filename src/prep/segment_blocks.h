#pragma once
#include <cstdint>

#include "common/image.h"
#include "common/block_maps.h"

namespace revad {

// Writes BlockMask (0 foreground, 1 background) and the foreground centroid in pixels;
// returns the foreground blocks as a percentage of the 1020 inner blocks.
int SegmentBlocks(ConstStageImage image, BlockMask& blockMask, int* centroidX, int* centroidY);

}  // namespace revad
