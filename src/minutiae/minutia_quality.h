#pragma once
// Grades of the kept minutiae and the score of the whole image, both drawn from
// how many candidates around a minutia survived the filters.
#include <cstdint>

#include "common/block_maps.h"

#include "minutiae/minutia_lists.h"

namespace revad {

// 0..15 from the candidates and kept minutiae within 22 pixels of (x, y).
int MinutiaQuality(uint16_t x, uint16_t y, const MinutiaLists& lists);

// Lowers the quality of a chosen minutia to three quarters when its ridge ends
// within 12 steps (ending) or one of its branches ends within 15 (bifurcation).
void ApplyWeaknessTest(const uint8_t* image, ScoredMinutia* minutia);

// Sectors between two orientation codes on the half circle, 0..4.
int OrientDistance(int a, int b);

// 120 for an even orientation field; falls as the field turns more from block to block.
int OrientSmoothness(const OrientMap& orientMap, const BlockMask& blockMask);

// Sum over list of the percentage of candidates within 48 pixels that were kept.
int SurvivalRatioSum(const MinutiaRecord* list, int count, const MinutiaLists& lists);

int ImageScore(const OrientMap& orientMap, const BlockMask& blockMask, const MinutiaLists& lists);

}  // namespace revad
