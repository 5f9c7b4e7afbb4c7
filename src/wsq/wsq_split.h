#pragma once
// The node split of the wavelet analysis, written once and compiled for each
// vector level: every output is its own sum, its products added in one fixed
// order, so that the vector width changes how many outputs a loop computes at
// a time and never a bit of them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

// Rows a node split keeps after their row pass: the column filters of one
// output row read nine consecutive rows.
inline constexpr int kRingRows = 16;

// Working memory of a node split of the given width, in doubles.
inline size_t SplitScratchSize(int width) {
    constexpr int kMargin = kReach / 2 + 1;
    return 2 * size_t((width + 1) / 2 + 2 * kMargin) + size_t(kRingRows) * size_t(width);
}

// Splits a node's region once in each direction: from src into the same
// place in dst, rows stride apart in both. Each row is split into ceil(n / 2)
// low and floor(n / 2) high coefficients as it is first needed, into a ring of
// rows kept in the cache, and each output row is filtered down the columns
// of that ring as soon as its rows are there; the image is read once and
// written once. The reflected row is taken apart into its even and odd
// samples, so that each filter reads along memory; every sum adds its
// products in the same order, whatever the compiler vectorises.
// src holds doubles, or grey levels that level maps to doubles: the whole
// image is split straight from its pixels.
template <typename Sample>
[[gnu::always_inline]] inline double SampleValue(const Sample* line, int i, const double* level) {
    if constexpr (sizeof(Sample) == 1) return level[line[i]];
    else return line[i];
}

template <typename Sample>
[[gnu::always_inline]] inline void SplitNodeWith(const Sample* src, const double* level, double* dst, ptrdiff_t stride,
                                                int width, int height, bool invertX, bool invertY, double* scratch) {
    const int n = width;
    const int lowLength = (n + 1) / 2, highLength = n / 2;
    const int lowAt = invertX ? highLength : 0, highAt = invertX ? 0 : lowLength;
    // Sample 2i + j of the reflected row is even[i + j / 2] for even j, odd[i + (j - 1) / 2] for odd j.
    constexpr int kMargin = kReach / 2 + 1;
    const int half = lowLength + 2 * kMargin;
    double* const even = scratch + kMargin;
    double* const odd = scratch + half + kMargin;
    double* const ring = scratch + 2 * half;
    // Only the margins reflect, the same way on every row: pair i lies inside
    // the row for 0 <= i < n / 2.
    const int inside = n / 2, end = lowLength + kMargin;
    std::array<int, 2 * (2 * kMargin + 1)> from{};  // reflected samples of the margins' pairs, in order
    int m = 0;
    for (int i = -kMargin; i < end; i = i == -1 ? inside : i + 1) {
        from[size_t(m++)] = Reflect(2 * i, n);
        from[size_t(m++)] = Reflect(2 * i + 1, n);
    }
    const auto splitRow = [&](int y) {
        const Sample* line = src + y * stride;
        m = 0;
        for (int i = -kMargin; i < end; i = i == -1 ? inside : i + 1) {
            even[i] = SampleValue(line, from[size_t(m++)], level);
            odd[i] = SampleValue(line, from[size_t(m++)], level);
        }
        for (int i = 0; i < inside; ++i) {
            even[i] = SampleValue(line, 2 * i, level);
            odd[i] = SampleValue(line, 2 * i + 1, level);
        }
        double* const split = ring + size_t(y % kRingRows) * size_t(width);
        double* __restrict low = split + lowAt;
        for (int i = 0; i < lowLength; ++i) {
            double sum = kLowPass[0] * even[i];
            sum += kLowPass[1] * (odd[i - 1] + odd[i]);
            sum += kLowPass[2] * (even[i - 1] + even[i + 1]);
            sum += kLowPass[3] * (odd[i - 2] + odd[i + 1]);
            sum += kLowPass[4] * (even[i - 2] + even[i + 2]);
            low[i] = sum;
        }
        double* __restrict high = split + highAt;
        for (int i = 0; i < highLength; ++i) {
            double sum = kHighPass[0] * odd[i];
            sum += kHighPass[1] * (even[i] + even[i + 1]);
            sum += kHighPass[2] * (odd[i - 1] + odd[i + 1]);
            sum += kHighPass[3] * (even[i - 1] + even[i + 2]);
            high[i] = sum;
        }
    };
    // Output row i reads the rows within kReach of 2i and 2i + 1, reflected
    // into the node: all of them among the last kRingRows rows split.
    const auto row = [&](int j) -> const double* {
        return ring + size_t(Reflect(j, height) % kRingRows) * size_t(width);
    };
    const int lowRows = (height + 1) / 2, highRows = height / 2;
    const int lowRowAt = invertY ? highRows : 0, highRowAt = invertY ? 0 : lowRows;
    int ready = 0;  // rows split so far
    for (int i = 0; i < lowRows; ++i) {
        for (const int last = std::min(height - 1, 2 * i + kReach); ready <= last; ++ready) splitRow(ready);
        {
            const int c = 2 * i;
            const double *__restrict r0 = row(c), *__restrict a1 = row(c - 1), *__restrict b1 = row(c + 1),
                                     *__restrict a2 = row(c - 2), *__restrict b2 = row(c + 2),
                                     *__restrict a3 = row(c - 3), *__restrict b3 = row(c + 3),
                                     *__restrict a4 = row(c - 4), *__restrict b4 = row(c + 4);
            double* __restrict out = dst + ptrdiff_t(lowRowAt + i) * stride;
            for (int x = 0; x < width; ++x) {
                double sum = kLowPass[0] * r0[x];
                sum += kLowPass[1] * (a1[x] + b1[x]);
                sum += kLowPass[2] * (a2[x] + b2[x]);
                sum += kLowPass[3] * (a3[x] + b3[x]);
                sum += kLowPass[4] * (a4[x] + b4[x]);
                out[x] = sum;
            }
        }
        if (i < highRows) {
            const int c = 2 * i + 1;
            const double *__restrict r0 = row(c), *__restrict a1 = row(c - 1), *__restrict b1 = row(c + 1),
                                     *__restrict a2 = row(c - 2), *__restrict b2 = row(c + 2),
                                     *__restrict a3 = row(c - 3), *__restrict b3 = row(c + 3);
            double* __restrict out = dst + ptrdiff_t(highRowAt + i) * stride;
            for (int x = 0; x < width; ++x) {
                double sum = kHighPass[0] * r0[x];
                sum += kHighPass[1] * (a1[x] + b1[x]);
                sum += kHighPass[2] * (a2[x] + b2[x]);
                sum += kHighPass[3] * (a3[x] + b3[x]);
                out[x] = sum;
            }
        }
    }
}

// The node split in the forms of one vector level, from coefficients and from pixels.
struct AnalysisForms {
    void (*splitNode)(const double* src, double* dst, ptrdiff_t stride, int width, int height, bool invertX,
                      bool invertY, double* scratch);
    void (*splitPixels)(const uint8_t* src, const double* level, double* dst, ptrdiff_t stride, int width, int height,
                        bool invertX, bool invertY, double* scratch);
};

void SplitNode_C(const double* src, double* dst, ptrdiff_t stride, int width, int height, bool invertX,
                 bool invertY, double* scratch);
void SplitPixels_C(const uint8_t* src, const double* level, double* dst, ptrdiff_t stride, int width, int height,
                   bool invertX, bool invertY, double* scratch);
#if defined(__x86_64__)
void SplitNode_AVX2(const double* src, double* dst, ptrdiff_t stride, int width, int height, bool invertX,
                    bool invertY, double* scratch);
void SplitPixels_AVX2(const uint8_t* src, const double* level, double* dst, ptrdiff_t stride, int width, int height,
                      bool invertX, bool invertY, double* scratch);
void SplitNode_AVX512(const double* src, double* dst, ptrdiff_t stride, int width, int height, bool invertX,
                      bool invertY, double* scratch);
void SplitPixels_AVX512(const uint8_t* src, const double* level, double* dst, ptrdiff_t stride, int width, int height,
                        bool invertX, bool invertY, double* scratch);
#endif

const AnalysisForms& AnalysisFormsFor(CpuLevel level);

}  // namespace revad::wsq
