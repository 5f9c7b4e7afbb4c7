#pragma once
// The one place that chooses which form of the matcher's inner loops runs: a table of function
// pointers per instruction-set level, at CurrentCpuLevel(KernelSet::Matcher), the level every
// fast form follows (REVAD_CPU or a ScopedCpuLevel) capped at the extensions the matcher's forms
// are built with. The comparison calls through MatchKernels() and never asks which CPU it runs
// on. Every form gives the same results as the plain one.
#include <cstdint>

#include "common/cpu_features.h"
#include "match/prepared_template.h"

namespace revad::match {

struct IndexSide;

// Candidates a pairing keeps at most; a form that finds more gives the plain form's choice.
// A print gives at most 110 in the test prints; crowded minutiae thousands, each sorted.
constexpr int kMaxCandidates = kMaxPrepared * 2;
// Room a form may write past the last candidate it keeps.
constexpr int kCandidateSlack = 16;

// A template's minutiae moved onto the other under a rigid motion: a point p goes
// to turn(p - origin) + target, the turn given by its cosine and sine times 16384.
struct Placement {
    int cos, sin;
    int originX, originY, targetX, targetY;
};

// (dx, dy) turned by the angle whose cosine and sine times 16384 are given, rounded to whole units
// (halves up). Every form turns points by this rule.
struct TurnedOffset {
    int x, y;
};
constexpr TurnedOffset TurnOffset(int dx, int dy, int cos, int sin) {
    constexpr int kShift = 14, kHalf = 1 << (kShift - 1);
    return {(dx * cos - dy * sin + kHalf) >> kShift, (dx * sin + dy * cos + kHalf) >> kShift};
}

// a's minutiae on b: where they land, how far from there a partner may lie
// (growing with the distance from the motion's origin), and their turned directions.
struct PlacedMinutiae {
    alignas(64) int32_t x[kMaxPrepared];
    alignas(64) int32_t y[kMaxPrepared];
    alignas(64) int32_t reach[kMaxPrepared];
    alignas(64) int32_t reach2[kMaxPrepared];
    alignas(64) uint8_t turned[kMaxPrepared];
};

struct MatchKernelTable {
    // Fills placed for a's minutiae under the motion (turn as an angle too); returns how many land on b's print.
    int (*placeMinutiae)(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                         const PreparedTemplate& b, PlacedMinutiae* placed);
    // Pairs within reach and turn as squared distance << 22 | turn << 14 | m << 7 | n, in any
    // order; room for kMaxCandidates + kCandidateSlack. Returns their count, at most kMaxCandidates.
    int (*findCandidates)(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, uint64_t* found);
    // How many of t's minutiae land on the print of `on` under the motion.
    int (*countOnPrint)(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on);
    // Agreement of two cylinders over the cells valid in both, 0..kSimilarityOne:
    // one minus the set cells they disagree on, as a share of all set cells. -1 when
    // they share too few valid cells, or no set cell, to be compared.
    int (*cylinderSimilarity)(const Cylinder& a, const Cylinder& b);
    // The hits of other's edges against one side of a search probe's index (IndexHits_C in voting.h).
    int (*indexHits)(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst, uint32_t* hits,
                     int* count);
};

// The table in use: the one for CurrentCpuLevel(KernelSet::Matcher).
const MatchKernelTable& MatchKernels();
// The table of one level (the plain one where the level's instruction set does not exist).
const MatchKernelTable& MatchKernelsFor(CpuLevel level);

// The forms, for the table and for tests.
int PlaceMinutiae_C(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                    const PreparedTemplate& b, PlacedMinutiae* placed);
int FindCandidates_C(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, uint64_t* found);
int CountOnPrint_C(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on);
int CylinderSimilarity_C(const Cylinder& a, const Cylinder& b);
#if defined(__x86_64__)
int CylinderSimilarity_Popcnt(const Cylinder& a, const Cylinder& b);
int PlaceMinutiae_AVX2(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                       const PreparedTemplate& b, PlacedMinutiae* placed);
int FindCandidates_AVX2(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, uint64_t* found);
int CountOnPrint_AVX2(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on);
int IndexHits_AVX2(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst, uint32_t* hits,
                   int* count);
int PlaceMinutiae_AVX512(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                         const PreparedTemplate& b, PlacedMinutiae* placed);
int FindCandidates_AVX512(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, uint64_t* found);
int CountOnPrint_AVX512(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on);
int CylinderSimilarity_AVX512(const Cylinder& a, const Cylinder& b);
int IndexHits_AVX512(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst, uint32_t* hits,
                     int* count);
#endif
#if defined(__aarch64__)
int PlaceMinutiae_NEON(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                       const PreparedTemplate& b, PlacedMinutiae* placed);
int FindCandidates_NEON(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, uint64_t* found);
int CountOnPrint_NEON(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on);
int CylinderSimilarity_NEON(const Cylinder& a, const Cylinder& b);
int IndexHits_NEON(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst, uint32_t* hits,
                   int* count);
#endif

}  // namespace revad::match
