#include "common/cpu_features.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace revad {

bool ApplyCpuOverride(std::string_view value, CpuLevel detected, CpuLevel* level) {
    const int rank = RequestedCpuRank(value);
    *level = rank < 0 ? detected : CappedCpuLevel(rank, detected);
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

}  // namespace revad
