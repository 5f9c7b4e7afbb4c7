#include "common/cpu_features.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace revad {

CpuLevel DetectedCpuLevel() {
    CpuLevel level = CpuLevel::Scalar;
#if defined(__x86_64__) || defined(_M_X64)
    if (__builtin_cpu_supports("avx2")) level = CpuLevel::Avx2;
    if (level == CpuLevel::Avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi"))
        level = CpuLevel::Avx512;
#elif defined(__aarch64__)
    level = CpuLevel::Neon;
#endif
    return level;
}

bool ApplyCpuOverride(std::string_view value, CpuLevel detected, CpuLevel* level) {
    const int rank = RequestedCpuRank(value);
    if (detected == CpuLevel::Neon)
        *level = rank == 0 ? CpuLevel::Scalar : detected;
    else
        *level = rank < 0 ? detected : std::min(CpuLevel(rank), detected);
    return rank >= 0;
}

namespace {
struct EnvironmentChoice {
    CpuLevel level = CpuLevel::Scalar;
    std::string warning;
};

EnvironmentChoice ChoiceFromEnvironment() {
    EnvironmentChoice choice;
    choice.level = DetectedCpuLevel();
    // Set but empty is taken as unset, as shells and CI files often leave it.
    const char* value = std::getenv("REVAD_CPU");
    if (value != nullptr && *value != '\0' && !ApplyCpuOverride(value, choice.level, &choice.level))
        choice.warning = std::string("ignoring REVAD_CPU=") + value + " (expected scalar, avx2, avx512 or native)";
    return choice;
}

// Read once, so the level never changes under a running batch.
const EnvironmentChoice& Choice() {
    static const EnvironmentChoice choice = ChoiceFromEnvironment();
    return choice;
}
}  // namespace

CpuLevel ActiveCpuLevel() { return Choice().level; }

const std::string& CpuOverrideWarning() { return Choice().warning; }

void ReportCpuOverrideOnce(const char* prefix) {
    static std::once_flag reported;
    std::call_once(reported, [prefix] {
        if (!CpuOverrideWarning().empty()) std::fprintf(stderr, "%s%s\n", prefix, CpuOverrideWarning().c_str());
    });
}

CpuLevel CurrentCpuLevel() {
    static const CpuLevel detected = DetectedCpuLevel();
    const int rank = RequestedCpuRankInUse().load(std::memory_order_relaxed);
    // NEON is 64-bit ARM's one vector level: every rank above the plain forms' runs it.
    if (detected == CpuLevel::Neon) return rank == 0 ? CpuLevel::Scalar : CpuLevel::Neon;
    return std::min(static_cast<CpuLevel>(rank), detected);
}

}  // namespace revad
