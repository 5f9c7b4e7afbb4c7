#pragma once
// The instruction-set level each family of fast forms runs at: what the CPU offers, what each
// form is built with, and the one override (REVAD_CPU, or a ScopedCpuLevel) that lowers them
// all. Header-only, so that the matcher, which must not link the extractor, reads the CPU and
// the override by the same rules.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace revad {

enum class CpuLevel {
    Scalar = 0,  // the plain reference forms
    Avx2 = 1,
    Avx512 = 2,
    Neon = 3,  // 64-bit ARM's Advanced SIMD, which every such processor has
};

// The families of fast forms. Each is built with its own instruction-set extensions, so each
// asks the CPU for its own.
enum class KernelSet { Extractor, Matcher, Wsq };

// The x86 extensions the fast forms are built with, one bit each.
enum CpuFeature : uint32_t {
    kCpuAvx2 = 1u << 0,
    kCpuPopcnt = 1u << 1,
    kCpuBmi2 = 1u << 2,
    kCpuAvx512F = 1u << 3,
    kCpuAvx512Bw = 1u << 4,
    kCpuAvx512Vl = 1u << 5,
    kCpuAvx512Vnni = 1u << 6,
    kCpuAvx512Vbmi = 1u << 7,
    kCpuAvx512Vpopcntdq = 1u << 8,
};

// The extensions a set's forms of one level are built with: every one must be there for the
// level to run.
constexpr uint32_t FeaturesNeeded(KernelSet set, CpuLevel level) {
    constexpr uint32_t kAvx512Base = kCpuAvx512F | kCpuAvx512Bw | kCpuAvx512Vl;
    if (level == CpuLevel::Avx2) return set == KernelSet::Matcher ? kCpuAvx2 | kCpuPopcnt : kCpuAvx2;
    if (level != CpuLevel::Avx512) return 0;
    switch (set) {
        case KernelSet::Extractor: return kAvx512Base | kCpuAvx512Vnni | kCpuAvx512Vbmi;
        case KernelSet::Matcher: return kAvx512Base | kCpuAvx512Vpopcntdq | kCpuPopcnt | kCpuBmi2;
        case KernelSet::Wsq: return kCpuAvx512F;
    }
    return 0;
}

// The best x86 level a set can run at with these extensions: each level needs the one below.
constexpr CpuLevel BestX86Level(KernelSet set, uint32_t features) {
    const auto has = [features](uint32_t needed) { return (features & needed) == needed; };
    if (!has(FeaturesNeeded(set, CpuLevel::Avx2))) return CpuLevel::Scalar;
    return has(FeaturesNeeded(set, CpuLevel::Avx512)) ? CpuLevel::Avx512 : CpuLevel::Avx2;
}

// The extensions this CPU has (none off x86).
inline uint32_t DetectedCpuFeatures() {
    static const uint32_t features = [] {
        uint32_t f = 0;
#if defined(__x86_64__)
        __builtin_cpu_init();
        const struct {
            bool present;
            CpuFeature bit;
        } probes[] = {
            {__builtin_cpu_supports("avx2") != 0, kCpuAvx2},
            {__builtin_cpu_supports("popcnt") != 0, kCpuPopcnt},
            {__builtin_cpu_supports("bmi2") != 0, kCpuBmi2},
            {__builtin_cpu_supports("avx512f") != 0, kCpuAvx512F},
            {__builtin_cpu_supports("avx512bw") != 0, kCpuAvx512Bw},
            {__builtin_cpu_supports("avx512vl") != 0, kCpuAvx512Vl},
            {__builtin_cpu_supports("avx512vnni") != 0, kCpuAvx512Vnni},
            {__builtin_cpu_supports("avx512vbmi") != 0, kCpuAvx512Vbmi},
            {__builtin_cpu_supports("avx512vpopcntdq") != 0, kCpuAvx512Vpopcntdq},
        };
        for (const auto& probe : probes)
            if (probe.present) f |= probe.bit;
#endif
        return f;
    }();
    return features;
}

// The best level this CPU has for a set, whatever the environment says.
inline CpuLevel DetectedCpuLevel(KernelSet set = KernelSet::Extractor) {
#if defined(__aarch64__)
    (void)set;
    return CpuLevel::Neon;
#else
    return BestX86Level(set, DetectedCpuFeatures());
#endif
}

// The rank a REVAD_CPU value asks for: 0 the plain forms, 1 AVX2, 2 AVX-512 (or
// the best the CPU has); -1 for any other value.
inline int RequestedCpuRank(std::string_view value) {
    if (value == "scalar") return 0;
    if (value == "avx2") return 1;
    if (value == "avx512" || value == "native") return 2;
    return -1;
}

// The rank every fast form is asked to run at, each set capping it at what the CPU has for
// it: REVAD_CPU's (the best when unset, empty or unknown), read once per process, until a
// ScopedCpuLevel replaces it.
inline std::atomic<int>& RequestedCpuRankInUse() {
    static std::atomic<int> rank{[] {
        const char* value = std::getenv("REVAD_CPU");
        const int requested = value == nullptr ? -1 : RequestedCpuRank(value);
        return requested < 0 ? 2 : requested;
    }()};
    return rank;
}

// A requested rank applied to the level the CPU has for a set: it can only lower it; where the
// CPU has NEON, its one vector level, every rank but the plain forms' keeps it.
constexpr CpuLevel CappedCpuLevel(int rank, CpuLevel detected) {
    if (detected == CpuLevel::Neon) return rank == 0 ? CpuLevel::Scalar : CpuLevel::Neon;
    return std::min(static_cast<CpuLevel>(rank), detected);
}

// The level a set's forms run at now.
inline CpuLevel CurrentCpuLevel(KernelSet set = KernelSet::Extractor) {
    return CappedCpuLevel(RequestedCpuRankInUse().load(std::memory_order_relaxed), DetectedCpuLevel(set));
}

// A REVAD_CPU value (scalar, avx2, avx512 or native) applied to the level the CPU has: it can
// only lower it; where the CPU has NEON, its one vector level, any value but scalar keeps it.
// False for any other value, which leaves the level as the CPU has it.
bool ApplyCpuOverride(std::string_view value, CpuLevel detected, CpuLevel* level);

// The extractor's level as the process starts: the CPU's, lowered by REVAD_CPU when set.
CpuLevel ActiveCpuLevel();

// Why REVAD_CPU was ignored (an unknown value), or empty. The libraries never print to
// their host's streams: the tool and Python say it themselves.
const std::string& CpuOverrideWarning();
// Prints the warning above on stderr, behind the prefix, at most once per process: for programs only.
void ReportCpuOverrideOnce(const char* prefix);

// Tests run several forms of a stage in one process: this replaces the level of every
// fast form (extractor, matcher, WSQ) until it is destroyed. Each set caps it at what the
// CPU has for it.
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
