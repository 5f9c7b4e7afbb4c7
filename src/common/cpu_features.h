#pragma once
// The instruction-set level the fast kernels run at, decided once per process.
#include <atomic>
#include <cstdlib>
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

// The rank every fast form is asked to run at, each capping it at what the CPU has for
// that form: REVAD_CPU's (the best when unset, empty or unknown), read once per process,
// until a ScopedCpuLevel replaces it. Header-only for the reason above: the extractor,
// the matcher and the WSQ synthesis all follow this one value.
inline std::atomic<int>& RequestedCpuRankInUse() {
    static std::atomic<int> rank{[] {
        const char* value = std::getenv("REVAD_CPU");
        const int requested = value == nullptr ? -1 : RequestedCpuRank(value);
        return requested < 0 ? 2 : requested;
    }()};
    return rank;
}

// The best level this CPU supports, whatever the environment says.
CpuLevel DetectedCpuLevel();

// A REVAD_CPU value (scalar, avx2, avx512 or native) applied to the level the CPU has: it can
// only lower it; where the CPU has NEON, its one vector level, any value but scalar keeps it.
// False for any other value, which leaves the level as the CPU has it.
bool ApplyCpuOverride(std::string_view value, CpuLevel detected, CpuLevel* level);

// The level the process runs at: the CPU's, lowered by REVAD_CPU when set.
CpuLevel ActiveCpuLevel();

// The level the extractor's kernels and the WSQ synthesis run at now: ActiveCpuLevel()
// unless a ScopedCpuLevel replaced it.
CpuLevel CurrentCpuLevel();

// Why REVAD_CPU was ignored (an unknown value), or empty. The libraries never print to
// their host's streams: the tool and Python say it themselves.
const std::string& CpuOverrideWarning();
// Prints the warning above on stderr, behind the prefix, at most once per process: for programs only.
void ReportCpuOverrideOnce(const char* prefix);

// Tests run several forms of a stage in one process: this replaces the level of every
// fast form (extractor, matcher, WSQ synthesis) until it is destroyed. Each caps it at
// what the CPU has for that form.
class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(CpuLevel level) : previous_(RequestedCpuRankInUse().exchange(static_cast<int>(level))) {}
    ~ScopedCpuLevel() { RequestedCpuRankInUse().store(previous_); }
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;

private:
    int previous_;
};

}  // namespace revad
