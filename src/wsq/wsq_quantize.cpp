#include "wsq/wsq_quantize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace revad::wsq {

namespace {

constexpr double kLn2 = 0.69314718055994530942;
// Subbands flatter than this carry nothing worth their bits and are not sent.
constexpr double kMinVariance = 1.01;
// Bins cover this many standard deviations either side of a subband's mean.
constexpr double kLoading = 2.5;
constexpr double kZeroBinRatio = 1.2;

// Weights of the finest subbands sent: the directions ridges need most get finer bins.
constexpr double Weight(int k) {
    switch (k) {
        case 52: case 56: return 1.32;
        case 53: case 55: case 58: case 59: return 1.08;
        case 54: case 57: return 1.42;
        default: return 1.0;
    }
}

// Share of the image's area that subband k covers.
constexpr double AreaShare(int k) { return k < 4 ? 1.0 / 1024 : k < 51 ? 1.0 / 256 : 1.0 / 16; }

// The variances over the middle of four subbands, away from the edges where
// the print usually fades into background. Each subband's sums run in one
// chain of additions in its own order, row by row; the four chains run side
// by side so that each waits on a quarter of the others.
constexpr size_t kLanes = 4;
std::array<double, kLanes> Variances(const double* c, int width, const Region* regions) {
    std::array<const double*, kLanes> first{};
    std::array<int, kLanes> w{}, h{};
    int rows = 0;
    for (size_t l = 0; l < kLanes; ++l) {
        const Region& r = regions[l];
        const int x0 = r.x + r.width / 8, y0 = r.y + 9 * r.height / 32;
        w[l] = 3 * r.width / 4, h[l] = 7 * r.height / 16;
        first[l] = c + size_t(y0) * size_t(width) + size_t(x0);
        rows = std::max(rows, h[l]);
    }
    const int common = *std::min_element(w.begin(), w.end());
    const bool allRows = *std::min_element(h.begin(), h.end()) == rows;
    // Adds f(sample) of every lane's middle into its own total, in the order of the plain loops.
    const auto chains = [&](auto f) {
        std::array<double, kLanes> total{};
        for (int y = 0; y < rows; ++y) {
            std::array<const double*, kLanes> row;
            for (size_t l = 0; l < kLanes; ++l) row[l] = y < h[l] ? first[l] + size_t(y) * size_t(width) : first[l];
            int x = 0;
            if (allRows)
                for (; x < common; ++x)
                    for (size_t l = 0; l < kLanes; ++l) total[l] += f(row[l][x], l);
            for (size_t l = 0; l < kLanes; ++l)
                if (y < h[l])
                    for (int i = x; i < w[l]; ++i) total[l] += f(row[l][i], l);
        }
        return total;
    };
    const std::array<double, kLanes> sum = chains([](double v, size_t) { return v; });
    std::array<double, kLanes> mean{};
    for (size_t l = 0; l < kLanes; ++l) mean[l] = sum[l] / (double(w[l]) * double(h[l]));
    const std::array<double, kLanes> squares = chains([&](double v, size_t l) {
        const double d = v - mean[l];
        return d * d;
    });
    std::array<double, kLanes> variance{};
    for (size_t l = 0; l < kLanes; ++l) {
        const double n = double(w[l]) * double(h[l]);
        variance[l] = n < 2 ? 0 : squares[l] / (n - 1);
    }
    return variance;
}

// Four maxima side by side, so that each waits on a quarter of the others:
// the largest is the same in any order.
double LargestMagnitude(const double* c, int width, const Region& r) {
    std::array<double, 4> largest{};
    for (int y = r.y; y < r.y + r.height; ++y) {
        const double* row = c + size_t(y) * size_t(width) + size_t(r.x);
        int x = 0;
        for (; x + 4 <= r.width; x += 4)
            for (size_t l = 0; l < 4; ++l) largest[l] = std::max(largest[l], std::fabs(row[size_t(x) + l]));
        for (; x < r.width; ++x) largest[0] = std::max(largest[0], std::fabs(row[x]));
    }
    return std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
}

}  // namespace

double Log2(double x) {
    int e = 0;
    double m = std::frexp(x, &e);  // exact: m in [0.5, 1)
    if (m < 0.70710678118654752440) m *= 2, e -= 1;
    // ln m = 2 atanh(t), |t| < 0.18: 16 terms are past double precision.
    const double t = (m - 1) / (m + 1), t2 = t * t;
    double power = t, series = 0;
    for (int k = 0; k < 16; ++k) {
        series += power / double(2 * k + 1);
        power *= t2;
    }
    return double(e) + 2 * series / kLn2;
}

double Exp2(double x) {
    if (x > 1000) x = 1000;
    if (x < -1000) x = -1000;
    const double whole = std::floor(x);
    const double f = (x - whole) * kLn2;  // in [0, ln 2)
    double term = 1, sum = 1;
    for (int k = 1; k < 24; ++k) {
        term = term * f / double(k);
        sum += term;
    }
    return std::ldexp(sum, int(whole));
}

Bins ChooseBins(const double* coefficients, int width, const Layout& layout, double bitsPerPixel) {
    std::array<double, kSentSubbands> variance{}, relative{};
    std::array<bool, kSentSubbands> sent{};
    static_assert(kSentSubbands % kLanes == 0);
    for (size_t k = 0; k < size_t(kSentSubbands); k += kLanes) {
        const std::array<double, kLanes> four = Variances(coefficients, width, &layout.subbands[k]);
        std::copy(four.begin(), four.end(), variance.begin() + ptrdiff_t(k));
    }
    for (int k = 0; k < kSentSubbands; ++k) {
        sent[size_t(k)] = variance[size_t(k)] >= kMinVariance;
        // Relative bin widths: the coarsest subbands alike, the others narrower the more they vary.
        relative[size_t(k)] = k < 4 ? 1.0 : sent[size_t(k)] ? 10.0 / (Weight(k) * Log2(variance[size_t(k)]) * kLn2) : 0;
    }
    // The scale that spends the bits: each subband sent takes log2 of its
    // loaded range over its bin width per coefficient. A subband whose bin
    // would be wider than that range costs nothing and is dropped, which
    // leaves more bits for the others.
    double scale = 0;
    for (bool dropped = true; dropped;) {
        double share = 0, logProduct = 0;
        for (int k = 0; k < kSentSubbands; ++k) {
            if (!sent[size_t(k)]) continue;
            share += AreaShare(k);
            logProduct += AreaShare(k) * (Log2(variance[size_t(k)]) / 2 - Log2(relative[size_t(k)]));
        }
        if (share == 0) break;
        scale = Exp2(bitsPerPixel / share - 1 - logProduct / share) / kLoading;
        dropped = false;
        for (int k = 0; k < kSentSubbands; ++k) {
            if (!sent[size_t(k)]) continue;
            const double range = 2 * kLoading * std::sqrt(variance[size_t(k)]);
            if (relative[size_t(k)] / scale >= range) sent[size_t(k)] = false, dropped = true;
        }
    }
    Bins bins;
    for (int k = 0; k < kSentSubbands; ++k) {
        if (!sent[size_t(k)]) continue;
        // At high rates the bins narrow until the largest coefficient's index
        // would not fit in 16 bits; they stop there.
        const double widest = LargestMagnitude(coefficients, width, layout.subbands[size_t(k)]) / (kMaxIndex - 1);
        bins.width[size_t(k)] = std::max(relative[size_t(k)] / scale, widest);
        bins.zero[size_t(k)] = kZeroBinRatio * bins.width[size_t(k)];
    }
    return bins;
}

void QuantizeRow_C(const double* row, int n, double bin, double half, int32_t* out) {
    for (int x = 0; x < n; ++x) out[x] = Quantize(row[x], bin, half);
}

QuantizeRowForm QuantizeRowFor(CpuLevel level) {
    switch (level) {
#if defined(__x86_64__)
        case CpuLevel::Avx512: return QuantizeRow_AVX512;
        case CpuLevel::Avx2: return QuantizeRow_AVX2;
#endif
        default: break;
    }
    return QuantizeRow_C;
}

}  // namespace revad::wsq
