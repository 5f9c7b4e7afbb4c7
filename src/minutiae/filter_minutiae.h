#pragma once
// Removal of false minutiae from the direction records: broken ridges, clusters,
// close pairs, spurs and dense areas among the endings; loops, short branches,
// dense areas and wide spreads among the bifurcations.
#include <cstdint>

#include "minutiae/minutia_lists.h"

namespace revad {

// Circular difference of two directions in degrees, 0..180.
int AngleDiff(int a, int b);

// True when a ridge pixel lies on the digital line from p to q, leaving out
// two pixels at each end; lines of 6 steps or less are never looked at.
bool RidgeBetween(const uint8_t* image, MinutiaRecord p, MinutiaRecord q);

// Ending passes. Each works on lists->endings and compacts it at its end.
void RemoveBrokenRidges(const uint8_t* image, MinutiaLists* lists);  // immediate removal
void RemoveClusters(MinutiaLists* lists);                             // deferred
void RemoveClosePairs(const uint8_t* image, MinutiaLists* lists);    // deferred
void RemoveSpurs(const uint8_t* image, MinutiaLists* lists);         // deferred
void RemoveDenseEndings(MinutiaLists* lists);

// Bifurcation passes on lists->bifurcations.
void RemoveFalseForks(const uint8_t* image, MinutiaLists* lists);    // deferred
void RemoveDenseBifurcations(MinutiaLists* lists);
void RemoveWideSpreads(const uint8_t* image, MinutiaLists* lists);

// The passes in their order, each run only while the list is long enough.
void FilterEndings(const uint8_t* image, MinutiaLists* lists);
void FilterBifurcations(const uint8_t* image, MinutiaLists* lists);

}  // namespace revad
