#pragma once
#include <cstdint>

#include "common/image.h"
#include "common/block_maps.h"
#include "common/ref_point.h"
#include "minutiae/minutia_lists.h"

namespace revad {

// Finds, filters and grades the minutiae of the skeleton and writes the 256-byte
// character file. Returns 1 when written; 0 on failure (bytes 2 and 3 zeroed).
// report, when not null, receives the lists for inspection.
int ExtractCharFile(ConstStageImage image, uint8_t* charFile, const OrientMap& orientMap, const BlockMask& blockMask,
                    const RefPoint& refPoint, MinutiaeReport* report);

}  // namespace revad
