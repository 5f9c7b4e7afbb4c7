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

// T below: the sum over the foreground blocks off the map's edge of the sector distances from
// each block's code to its coded neighbours.
int OrientTurnSum_C(const OrientMap& orientMap);
#if defined(__x86_64__)
int OrientTurnSum_AVX2(const OrientMap& orientMap);
#endif

// |2 v - 120| with v = 16 T / F: T sums the sector distances from each foreground block's code to
// its coded neighbours, F counts the foreground blocks (120 when there are none). An even field
// scores 120; the score falls to 0 at v = 60 and rises again beyond it (a V in the mean turn per
// block), with no upper bound of its own.
int OrientSmoothness(const OrientMap& orientMap, const BlockMask& blockMask);

// Sum over list of the percentage of candidates within 48 pixels that were kept.
int SurvivalRatioSum(const MinutiaRecord* list, int count, const MinutiaLists& lists);

// (OrientSmoothness + mean survival percentage of the kept minutiae) / 2. The character file keeps
// its low 8 bits, so a very uneven field can wrap to a small byte.
int ImageScore(const OrientMap& orientMap, const BlockMask& blockMask, const MinutiaLists& lists);

}  // namespace revad
