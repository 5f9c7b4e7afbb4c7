#pragma once
// Bin widths for a target bit rate, from the variances of the subbands, and the
// quantisation of the coefficients with them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/cpu_features.h"
#include "wsq/wsq_analysis.h"

namespace revad::wsq {

// Where a bin's coefficients are rebuilt: this far into the bin, beyond the zero bin.
inline constexpr double kBinCentre = 0.44;

struct Bins {
    std::array<double, 64> width{};  // 0: the subband is not sent
    std::array<double, 64> zero{};   // the zero bin's width
};

// log2 and 2^x from the four basic operations alone, so that every platform's
// bin widths agree to the bit whatever its maths library.
double Log2(double x);
double Exp2(double x);

// Bin widths for about bitsPerPixel bits per pixel, for the analysed coefficients.
Bins ChooseBins(const double* coefficients, int width, const Layout& layout, double bitsPerPixel);

// Bin indices are stored in 16 bits.
inline constexpr int32_t kMaxIndex = 32767;

// Index of a coefficient's bin: 0 inside the zero bin, counting out from its
// edges; half is half the zero bin's width.
inline int32_t Quantize(double a, double bin, double half) {
    if (a <= half && a >= -half) return 0;
    const double index = a > half ? std::floor((a - half) / bin) + 1 : std::ceil((a + half) / bin) - 1;
    return int32_t(std::clamp(index, -double(kMaxIndex), double(kMaxIndex)));
}

// The indices of n coefficients of a row, in each vector level's form: most
// coefficients fall in the zero bin, in no pattern a branch predictor could
// follow, so the vector forms compute every case and keep the right one.
using QuantizeRowForm = void (*)(const double* row, int n, double bin, double half, int32_t* out);
void QuantizeRow_C(const double* row, int n, double bin, double half, int32_t* out);
#if defined(__x86_64__)
void QuantizeRow_AVX2(const double* row, int n, double bin, double half, int32_t* out);
void QuantizeRow_AVX512(const double* row, int n, double bin, double half, int32_t* out);
#endif
QuantizeRowForm QuantizeRowFor(CpuLevel level);

}  // namespace revad::wsq
