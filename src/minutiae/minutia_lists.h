#pragma once
// Working lists of the minutiae stage: candidates of the skeleton scan and the
// direction records built from them. Fixed capacities; no allocation.
#include <cstdint>

namespace revad {

inline constexpr int MAX_ENDING_CANDIDATES = 300;       // the 300th ending candidate fails the extraction
inline constexpr int MAX_BIFURCATION_CANDIDATES = 200;  // at most 199 are ever kept
inline constexpr int MAX_CHAR_MINUTIAE = 50;

struct MinutiaPoint {
    uint16_t x, y;
};

struct MinutiaRecord {
    uint16_t x, y, direction;
};

struct ScoredMinutia {
    uint16_t x, y, direction;
    int8_t quality;
    uint8_t kind;  // 0 ridge ending, 1 bifurcation
};

struct MinutiaLists {
    // Candidates after the BlockMask test; never changed by the filters.
    int endingCandidateCount = 0;
    MinutiaPoint endingCandidates[MAX_ENDING_CANDIDATES];
    int bifurcationCandidateCount = 0;
    MinutiaPoint bifurcationCandidates[MAX_BIFURCATION_CANDIDATES];
    // Kept records after the last filter pass that ran.
    int endingCount = 0;
    MinutiaRecord endings[MAX_ENDING_CANDIDATES];
    int bifurcationCount = 0;
    MinutiaRecord bifurcations[MAX_BIFURCATION_CANDIDATES];
};

// What an observer may see of one extraction (for the stage dumps).
struct MinutiaeReport {
    bool haveCandidates = false;  // candidate lists filled
    bool haveRecords = false;     // kept records filled
    bool haveChosen = false;      // chosen minutiae filled
    MinutiaLists lists;
    int chosenCount = 0;
    ScoredMinutia chosen[MAX_CHAR_MINUTIAE];
};

}  // namespace revad
