#include "common/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace revad {

namespace {
CpuLevel Detect() {
    CpuLevel level = CpuLevel::Scalar;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) level = CpuLevel::Avx2;
    if (level == CpuLevel::Avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi"))
        level = CpuLevel::Avx512;
#endif
    if (const char* forced = std::getenv("REVAD_CPU")) {
        if (std::strcmp(forced, "scalar") == 0) level = CpuLevel::Scalar;
        if (std::strcmp(forced, "avx2") == 0 && level > CpuLevel::Avx2) level = CpuLevel::Avx2;
    }
    return level;
}
}  // namespace

static std::atomic<int>& Level() {
    static std::atomic<int> level{static_cast<int>(Detect())};
    return level;
}

CpuLevel ActiveCpuLevel() { return static_cast<CpuLevel>(Level().load(std::memory_order_relaxed)); }

ScopedCpuLevel::ScopedCpuLevel(CpuLevel level) : previous_(ActiveCpuLevel()) {
    Level().store(static_cast<int>(level), std::memory_order_relaxed);
}

ScopedCpuLevel::~ScopedCpuLevel() { Level().store(static_cast<int>(previous_), std::memory_order_relaxed); }

}  // namespace revad
