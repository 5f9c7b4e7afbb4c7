/*
 * Holds one constant table of matcher kernel pointers per instruction-set level and hands out a
 * reference to one of them. MatchKernelsFor maps a level to its table, and MatchKernels passes it
 * the matcher's current level.
 */
#include "match/match_kernels.h"

#include "common/cpu_features.h"
#include "match/voting.h"

namespace revad::match {

namespace {

constexpr MatchKernelTable kPlain = {
    .placeMinutiae = PlaceMinutiae_C,
    .findCandidates = FindCandidates_C,
    .countOnPrint = CountOnPrint_C,
    .cylinderSimilarity = CylinderSimilarity_C,
    .indexHits = IndexHits_C,
};

#if defined(__x86_64__)
// This table takes the Popcnt form of cylinder similarity, not a separate AVX2 one.
constexpr MatchKernelTable kAvx2 = {
    .placeMinutiae = PlaceMinutiae_AVX2,
    .findCandidates = FindCandidates_AVX2,
    .countOnPrint = CountOnPrint_AVX2,
    .cylinderSimilarity = CylinderSimilarity_Popcnt,
    .indexHits = IndexHits_AVX2,
};
constexpr MatchKernelTable kAvx512 = {
    .placeMinutiae = PlaceMinutiae_AVX512,
    .findCandidates = FindCandidates_AVX512,
    .countOnPrint = CountOnPrint_AVX512,
    .cylinderSimilarity = CylinderSimilarity_AVX512,
    .indexHits = IndexHits_AVX512,
};
#endif

#if defined(__aarch64__)
constexpr MatchKernelTable kNeon = {
    .placeMinutiae = PlaceMinutiae_NEON,
    .findCandidates = FindCandidates_NEON,
    .countOnPrint = CountOnPrint_NEON,
    .cylinderSimilarity = CylinderSimilarity_NEON,
    .indexHits = IndexHits_NEON,
};
#endif

}  // namespace

const MatchKernelTable& MatchKernelsFor(CpuLevel level) {
    switch (level) {
#if defined(__aarch64__)
        case CpuLevel::Neon: return kNeon;
#endif
#if defined(__x86_64__)
        case CpuLevel::Avx512: return kAvx512;
        case CpuLevel::Avx2: return kAvx2;
#endif
        // Any level without a case in this build ends here and gets the plain table, for example
        // Neon on an x86_64 build.
        default: break;
    }
    return kPlain;
}

// Asks for the current level on each call rather than keeping a table.
const MatchKernelTable& MatchKernels() { return MatchKernelsFor(CurrentCpuLevel(KernelSet::Matcher)); }

}  // namespace revad::match
