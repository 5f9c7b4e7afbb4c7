#pragma once
// Sorting one ridge pixel into the candidate lists, shared by the plain and the vector forms of
// the candidate scan, which differ only in which pixels they look at.
#include <cstdint>

#include "common/image.h"
#include "common/neighbours.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/minutia_lists.h"

namespace revad::candidates {

// The first 199 bifurcations are all the later phases ever look at.
inline constexpr int kBifurcationLimit = MAX_BIFURCATION_CANDIDATES - 1;

// Sorts one ridge pixel into the lists; false once the ending count fails the extraction.
inline bool Consider(const uint8_t* image, int x, int y, MinutiaLists* lists) {
    const NeighbourScan scan = ScanNeighbours(image + PixelIndex(x, y));
    const MinutiaPoint here{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    if (scan.count == 3) {
        int pruned = 0;
        // A pruned diagonal touches another branch: a corner of a line, not a fork.
        if (PruneNeighbourCode(scan.code, &pruned) == 0 && lists->bifurcationCandidateCount < kBifurcationLimit)
            lists->bifurcationCandidates[lists->bifurcationCandidateCount++] = here;
    } else if (scan.count % 2 == 1) {
        lists->endingCandidates[lists->endingCandidateCount++] = here;
        if (lists->endingCandidateCount == MAX_ENDING_CANDIDATES) return false;
    }
    return true;
}

inline int Verdict(const MinutiaLists& lists, bool complete) {
    return complete && lists.endingCandidateCount >= MIN_ENDING_CANDIDATES ? 1 : 0;
}

}  // namespace revad::candidates
