#include "match/match_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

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

// REVAD_CPU lowers the level as it does the extractor's; a value it does not
// know leaves the CPU's (the programs warn of it; the library stays silent).
MatchLevel LevelFromEnvironment() {
    const MatchLevel detected = DetectedMatchLevel();
    const char* value = std::getenv("REVAD_CPU");
    const int rank = value == nullptr ? -1 : RequestedCpuRank(value);
    return rank < 0 ? detected : std::min(MatchLevel(rank), detected);
}

struct InUse {
    std::atomic<const MatchKernelTable*> table;
    std::atomic<int> level;
};

InUse& Current() {
    // Chosen on first use, once per process and thread-safe; only ScopedMatchLevel changes it later.
    static const MatchLevel start = LevelFromEnvironment();
    static InUse inUse{&MatchKernelsFor(start), int(start)};
    return inUse;
}

void UseLevel(MatchLevel level) {
    Current().table.store(&MatchKernelsFor(level), std::memory_order_relaxed);
    Current().level.store(int(level), std::memory_order_relaxed);
}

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

const MatchKernelTable& MatchKernels() { return *Current().table.load(std::memory_order_relaxed); }

MatchLevel CurrentMatchLevel() { return MatchLevel(Current().level.load(std::memory_order_relaxed)); }

ScopedMatchLevel::ScopedMatchLevel(MatchLevel level) : previous_(CurrentMatchLevel()) {
    UseLevel(std::min(level, DetectedMatchLevel()));
}

ScopedMatchLevel::~ScopedMatchLevel() { UseLevel(previous_); }

}  // namespace revad::match
