#pragma once
// The instruction-set level the fast kernels run at, decided once per process.
#include <string>
#include <string_view>

namespace revad {

enum class CpuLevel {
    Scalar = 0,  // the plain reference forms
    Avx2 = 1,
    Avx512 = 2,  // AVX-512 F, BW, VNNI and VBMI
    Neon = 3,    // 64-bit ARM's Advanced SIMD, which every such processor has
};

// The rank a REVAD_CPU value asks for: 0 the plain forms, 1 AVX2, 2 AVX-512 (or
// the best the CPU has); -1 for any other value. Header-only, so that the matcher,
// which must not link the extractor, reads the variable by the same rules.
inline int RequestedCpuRank(std::string_view value) {
    if (value == "scalar") return 0;
    if (value == "avx2") return 1;
    if (value == "avx512" || value == "native") return 2;
    return -1;
}

// The best level this CPU supports, whatever the environment says.
CpuLevel DetectedCpuLevel();

// A REVAD_CPU value (scalar, avx2, avx512 or native) applied to the level the CPU has: it can
// only lower it; where the CPU has NEON, its one vector level, any value but scalar keeps it.
// False for any other value, which leaves the level as the CPU has it.
bool ApplyCpuOverride(std::string_view value, CpuLevel detected, CpuLevel* level);

// The level the kernels run at: the CPU's, lowered by REVAD_CPU when set.
CpuLevel ActiveCpuLevel();

// Why REVAD_CPU was ignored (an unknown value), or empty. The core never prints: librevad must
// stay silent, so the programs and QF_GenChar say it themselves.
const std::string& CpuOverrideWarning();
// Prints the warning above on stderr, behind the prefix, at most once per process.
void ReportCpuOverrideOnce(const char* prefix);

// Tests run several forms of a stage in one process: this replaces the level until it is
// destroyed. A level above what the CPU has is capped at the CPU's.
class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(CpuLevel level);
    ~ScopedCpuLevel();
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;

private:
    CpuLevel previous_;
};

}  // namespace revad
