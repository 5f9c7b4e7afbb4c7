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
#endif
    if (const char* forced = std::getenv("REVAD_CPU")) {
        if (std::strcmp(forced, "scalar") == 0) level = CpuLevel::Scalar;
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
