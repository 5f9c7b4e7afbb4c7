#pragma once
// Which instruction-set variant of the fast stages to run, decided once per process.

namespace revad {

enum class CpuLevel {
    Scalar = 0,  // the plain reference forms
    Avx2 = 1,
    Avx512 = 2,  // AVX-512 F, BW, VNNI and VBMI
};

// The best level this CPU supports, lowered by the environment variable
// REVAD_CPU=scalar or REVAD_CPU=avx2 to force a form, for testing and comparison.
CpuLevel ActiveCpuLevel();

// Tests run both forms of a stage in one process: this replaces the level until it is destroyed.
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
