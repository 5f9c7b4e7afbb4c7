#include "match/match_kernels.h"

#include <algorithm>

#include "common/cpu_features.h"
#include "match/voting.h"

namespace revad::match {

namespace {

constexpr MatchKernelTable kPlain = {PlaceMinutiae_C, FindCandidates_C, CountOnPrint_C, CylinderSimilarity_C,
                                     IndexHits_C};

#if defined(__x86_64__)
constexpr MatchKernelTable kAvx2 = {PlaceMinutiae_AVX2, FindCandidates_AVX2, CountOnPrint_AVX2, CylinderSimilarity_Popcnt,
                                    IndexHits_AVX2};
constexpr MatchKernelTable kAvx512 = {PlaceMinutiae_AVX512, FindCandidates_AVX512, CountOnPrint_AVX512,
                                      CylinderSimilarity_AVX512, IndexHits_AVX512};
#else
constexpr const MatchKernelTable& kAvx2 = kPlain;
constexpr const MatchKernelTable& kAvx512 = kPlain;
#endif

}  // namespace

MatchLevel DetectedMatchLevel() {
    MatchLevel level = MatchLevel::Plain;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) level = MatchLevel::Avx2;
    if (level == MatchLevel::Avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("bmi2"))
        level = MatchLevel::Avx512;
#endif
    return level;
}

const MatchKernelTable& MatchKernelsFor(MatchLevel level) {
    switch (level) {
        case MatchLevel::Avx512: return kAvx512;
        case MatchLevel::Avx2: return kAvx2;
        case MatchLevel::Plain: break;
    }
    return kPlain;
}

const MatchKernelTable& MatchKernels() { return MatchKernelsFor(CurrentMatchLevel()); }

// The level the extractor follows too (REVAD_CPU, or a ScopedCpuLevel), capped at what
// this CPU has for the matcher.
MatchLevel CurrentMatchLevel() {
    static const MatchLevel detected = DetectedMatchLevel();
    return std::min(MatchLevel(RequestedCpuRankInUse().load(std::memory_order_relaxed)), detected);
}

}  // namespace revad::match
