#pragma once
// Closing sequence of the extraction: grading, choice of at most 50 minutiae and
// the packing of the 256-byte character file.
#include <cstdint>

#include "common/block_maps.h"
#include "common/char_file_layout.h"
#include "common/ref_point.h"
#include "minutiae/minutia_lists.h"

namespace revad {

static_assert(MAX_CHAR_MINUTIAE == char_file::kSlotCount);

// The failure form of the file: bytes 2 and 3 zeroed, the rest left as it was.
void FailCharFile(uint8_t* charFile);

// Writes the file from the kept minutiae; returns 1, or 0 (after FailCharFile)
// when 4 or fewer minutiae were kept.
int FinishCharFile(const uint8_t* image, uint8_t* charFile, const OrientMap& orientMap, const BlockMask& blockMask,
                   const RefPoint& refPoint, const MinutiaLists& lists, MinutiaeReport* report);

// Bit 15 - j of word r is set when at least three of the four blocks of the
// 2 x 2 group at block rows 1 + 2r.., columns 1 + 2j.. are background.
void MaskSummary(const BlockMask& blockMask, uint16_t summary[17]);

// The first n entries of list sorted by descending quality, ties in list order.
void OrderByQuality(const ScoredMinutia* list, int total, int n, ScoredMinutia* ordered);

// The minutia's slot in the file (char_file::PackSlot).
uint32_t MinutiaSlot(const ScoredMinutia& minutia);

// Writes all 256 bytes of a successful file.
void PackCharFile(int imageScore, const ScoredMinutia* chosen, int n, const uint16_t summary[17],
                  const RefPoint& refPoint, uint8_t* charFile);

}  // namespace revad
