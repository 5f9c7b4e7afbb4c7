#pragma once
// The two passes of the wavelet analysis, written once and compiled for each
// vector level: every output is its own sum, its products added in one fixed
// order, so that the vector width changes how many outputs a loop computes at
// a time and never a bit of them.
#include <array>
#include <cstddef>
#include <vector>

#include "common/cpu_features.h"
#include "wsq/wsq_analysis.h"

namespace revad::wsq {

// The line reflected about its first and last samples, which are not repeated.
inline int Reflect(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

inline constexpr int kReach = int(kLowPass.size()) - 1;  // samples either side that a filter reads

// Splits each row of a region into ceil(n / 2) low and floor(n / 2) high
// coefficients, written back in their bands' places. The reflected row is
// taken apart into its even and odd samples, so that each filter reads along
// memory; every sum adds its products in the same order, whatever the
// compiler vectorises.
[[gnu::always_inline]] inline void SplitRowsWith(double* base, ptrdiff_t stride, int n, int rows, bool invert,
                                                std::vector<double>& work) {
    const int lowLength = (n + 1) / 2, highLength = n / 2;
    const int lowAt = invert ? highLength : 0, highAt = invert ? 0 : lowLength;
    // Sample 2i + j of the reflected row is even[i + j / 2] for even j, odd[i + (j - 1) / 2] for odd j.
    constexpr int kMargin = kReach / 2 + 1;
    const int half = lowLength + 2 * kMargin;
    work.resize(size_t(2 * half));
    double* const even = work.data() + kMargin;
    double* const odd = work.data() + half + kMargin;
    // Only the margins reflect, the same way on every row: pair i lies inside
    // the row for 0 <= i < n / 2.
    const int inside = n / 2, end = lowLength + kMargin;
    std::array<int, 2 * (2 * kMargin + 1)> from{};  // reflected samples of the margins' pairs, in order
    int m = 0;
    for (int i = -kMargin; i < end; i = i == -1 ? inside : i + 1) {
        from[size_t(m++)] = Reflect(2 * i, n);
        from[size_t(m++)] = Reflect(2 * i + 1, n);
    }
    for (int y = 0; y < rows; ++y) {
        double* line = base + y * stride;
        m = 0;
        for (int i = -kMargin; i < end; i = i == -1 ? inside : i + 1) {
            even[i] = line[from[size_t(m++)]];
            odd[i] = line[from[size_t(m++)]];
        }
        for (int i = 0; i < inside; ++i) {
            even[i] = line[2 * i];
            odd[i] = line[2 * i + 1];
        }
        double* __restrict low = line + lowAt;
        for (int i = 0; i < lowLength; ++i) {
            double sum = kLowPass[0] * even[i];
            sum += kLowPass[1] * (odd[i - 1] + odd[i]);
            sum += kLowPass[2] * (even[i - 1] + even[i + 1]);
            sum += kLowPass[3] * (odd[i - 2] + odd[i + 1]);
            sum += kLowPass[4] * (even[i - 2] + even[i + 2]);
            low[i] = sum;
        }
        double* __restrict high = line + highAt;
        for (int i = 0; i < highLength; ++i) {
            double sum = kHighPass[0] * odd[i];
            sum += kHighPass[1] * (even[i] + even[i + 1]);
            sum += kHighPass[2] * (odd[i - 1] + odd[i + 1]);
            sum += kHighPass[3] * (even[i - 1] + even[i + 2]);
            high[i] = sum;
        }
    }
}

// The same down each column, a whole row of outputs at a time so that the
// inner loop runs along memory. copy has room for the region.
[[gnu::always_inline]] inline void SplitColumnsWith(double* base, ptrdiff_t stride, int width, int n, bool invert,
                                                   double* copy) {
    for (int y = 0; y < n; ++y)
        std::copy(base + y * stride, base + y * stride + width, copy + size_t(y) * size_t(width));
    const auto row = [&](int j) -> const double* { return copy + size_t(Reflect(j, n)) * size_t(width); };
    const int lowLength = (n + 1) / 2, highLength = n / 2;
    const int lowAt = invert ? highLength : 0, highAt = invert ? 0 : lowLength;
    for (int i = 0; i < lowLength; ++i) {
        const int c = 2 * i;
        const double *__restrict r0 = row(c), *__restrict a1 = row(c - 1), *__restrict b1 = row(c + 1),
                                 *__restrict a2 = row(c - 2), *__restrict b2 = row(c + 2),
                                 *__restrict a3 = row(c - 3), *__restrict b3 = row(c + 3),
                                 *__restrict a4 = row(c - 4), *__restrict b4 = row(c + 4);
        double* __restrict out = base + ptrdiff_t(lowAt + i) * stride;
        for (int x = 0; x < width; ++x) {
            double sum = kLowPass[0] * r0[x];
            sum += kLowPass[1] * (a1[x] + b1[x]);
            sum += kLowPass[2] * (a2[x] + b2[x]);
            sum += kLowPass[3] * (a3[x] + b3[x]);
            sum += kLowPass[4] * (a4[x] + b4[x]);
            out[x] = sum;
        }
    }
    for (int i = 0; i < highLength; ++i) {
        const int c = 2 * i + 1;
        const double *__restrict r0 = row(c), *__restrict a1 = row(c - 1), *__restrict b1 = row(c + 1),
                                 *__restrict a2 = row(c - 2), *__restrict b2 = row(c + 2),
                                 *__restrict a3 = row(c - 3), *__restrict b3 = row(c + 3);
        double* __restrict out = base + ptrdiff_t(highAt + i) * stride;
        for (int x = 0; x < width; ++x) {
            double sum = kHighPass[0] * r0[x];
            sum += kHighPass[1] * (a1[x] + b1[x]);
            sum += kHighPass[2] * (a2[x] + b2[x]);
            sum += kHighPass[3] * (a3[x] + b3[x]);
            out[x] = sum;
        }
    }
}

// Each pass in the forms of one vector level.
struct AnalysisForms {
    void (*splitRows)(double* base, ptrdiff_t stride, int n, int rows, bool invert, std::vector<double>& work);
    void (*splitColumns)(double* base, ptrdiff_t stride, int width, int n, bool invert, double* copy);
};

void SplitRows_C(double* base, ptrdiff_t stride, int n, int rows, bool invert, std::vector<double>& work);
void SplitColumns_C(double* base, ptrdiff_t stride, int width, int n, bool invert, double* copy);
#if defined(__x86_64__)
void SplitRows_AVX2(double* base, ptrdiff_t stride, int n, int rows, bool invert, std::vector<double>& work);
void SplitColumns_AVX2(double* base, ptrdiff_t stride, int width, int n, bool invert, double* copy);
void SplitRows_AVX512(double* base, ptrdiff_t stride, int n, int rows, bool invert, std::vector<double>& work);
void SplitColumns_AVX512(double* base, ptrdiff_t stride, int width, int n, bool invert, double* copy);
#endif

const AnalysisForms& AnalysisFormsFor(CpuLevel level);

}  // namespace revad::wsq
