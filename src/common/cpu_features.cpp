#include "common/cpu_features.h"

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

CpuLevel ActiveCpuLevel() {
    static const CpuLevel level = Detect();
    return level;
}

}  // namespace revad
