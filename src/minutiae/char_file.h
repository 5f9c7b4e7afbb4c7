#pragma once
// Closing sequence of the extraction: grading, choice of at most 50 minutiae and
// the packing of the 256-byte character file.
#include <cstdint>

#include "common/ref_point.h"
#include "minutiae/minutia_lists.h"

namespace revad {

inline constexpr uint16_t CHARFILE_TAG = 0x0301;

// The failure form of the file: bytes 2 and 3 zeroed, the rest left as it was.
void FailCharFile(uint8_t* charFile);

// Writes the file from the kept minutiae; returns 1, or 0 (after FailCharFile)
// when 4 or fewer minutiae were kept.
int FinishCharFile(const uint8_t* image, uint8_t* charFile, const uint8_t* orientMap, const uint8_t* blockMask,
                   const RefPoint& refPoint, const MinutiaLists& lists, MinutiaeReport* report);

void MaskSummary(const uint8_t* blockMask, uint16_t summary[17]);

}  // namespace revad
