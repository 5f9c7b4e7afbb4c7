#include "common/cpu_features.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/cpu_dispatch.h"

namespace revad {

CpuLevel DetectedCpuLevel() {
    CpuLevel level = CpuLevel::Scalar;
#if defined(__x86_64__) || defined(_M_X64)
    if (__builtin_cpu_supports("avx2")) level = CpuLevel::Avx2;
    if (level == CpuLevel::Avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi"))
        level = CpuLevel::Avx512;
#endif
    return level;
}

bool ApplyCpuOverride(std::string_view value, CpuLevel detected, CpuLevel* level) {
    CpuLevel asked;
    if (value == "scalar")
        asked = CpuLevel::Scalar;
    else if (value == "avx2")
        asked = CpuLevel::Avx2;
    else if (value == "avx512" || value == "native")
        asked = CpuLevel::Avx512;
    else {
        *level = detected;
        return false;
    }
    *level = std::min(asked, detected);
    return true;
}

namespace {
CpuLevel LevelFromEnvironment() {
    const CpuLevel detected = DetectedCpuLevel();
    const char* value = std::getenv("REVAD_CPU");
    if (value == nullptr) return detected;
    CpuLevel level;
    if (!ApplyCpuOverride(value, detected, &level))
        std::fprintf(stderr, "revad: ignoring REVAD_CPU=%s (expected scalar, avx2, avx512 or native)\n", value);
    return level;
}
}  // namespace

CpuLevel ActiveCpuLevel() {
    // Read once, so an unknown value is reported once however many images follow.
    static const CpuLevel level = LevelFromEnvironment();
    return level;
}

ScopedCpuLevel::ScopedCpuLevel(CpuLevel level) : previous_(CurrentKernelLevel()) {
    UseKernels(std::min(level, DetectedCpuLevel()));
}

ScopedCpuLevel::~ScopedCpuLevel() { UseKernels(previous_); }

}  // namespace revad
