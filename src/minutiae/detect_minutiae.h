#pragma once
// Minutia candidates of the skeleton: the raster scan and the BlockMask screen.
#include <cstdint>

#include "common/block_maps.h"
#include "minutiae/minutia_lists.h"

namespace revad {

// Ending candidates below this count fail the extraction; so does reaching
// MAX_ENDING_CANDIDATES.
inline constexpr int MIN_ENDING_CANDIDATES = 11;

// Fills both candidate lists in raster order. Returns 0 when the ending count
// fails the extraction (the lists then hold what the scan had found), else 1.
int ScanCandidates(const uint8_t* image, MinutiaLists* lists);
// The plain form and the form that finds odd-count pixels with AVX2 (same lists).
int ScanCandidates_C(const uint8_t* image, MinutiaLists* lists);
#if defined(__x86_64__)
int ScanCandidates_AVX2(const uint8_t* image, MinutiaLists* lists);
#endif

// Drops candidates next to background blocks, keeping the order of the rest.
void ScreenCandidates(const BlockMask& blockMask, MinutiaLists* lists);

}  // namespace revad
