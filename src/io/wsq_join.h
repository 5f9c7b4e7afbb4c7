#pragma once
// The WSQ synthesis in its two directions: down the columns, each output row a
// weighted sum of input rows, and along the rows, each output sample a weighted
// sum of samples of its own row; in a plain form, an AVX2 form and an AVX-512
// form. All add the same products in the same order, sample by sample, so their
// results are equal to the bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/cpu_features.h"

namespace revad::io::wsq {

// Both filters' phases together: at most (taps + 1) / 2 samples from each band.
constexpr int kMaxTermsPerOutput = 32;

// One term of a synthesised sample: a sample of the stored line times a filter tap.
struct Term {
    int index;
    float weight;
};

// Free samples on either side of each band in a wide row: room for the mirrored
// samples the longest filters reach, and for a vector run past a band.
inline constexpr int kWideMargin = 16;

// Two neighbouring outputs whose terms are runs of neighbouring rows within
// one run of low rows and one of high rows: A's low terms are rows
// [aLow0, aLow0 + aLowN) of the low run, and so on. Each input row is then read
// once for both outputs.
struct PairShape {
    int aLow0, aLowN, aHigh0, aHighN;
    int bLow0, bLowN, bHigh0, bHighN;
};
// Filters of 9 and 7 taps: a phase-1 output and the phase-0 output of the same
// step, or a phase-0 output and the phase-1 output of the next; the same for 7 and 9.
inline constexpr PairShape kPairShapes[] = {
    {0, 4, 0, 3, 0, 5, 0, 4},
    {0, 5, 0, 4, 1, 4, 1, 3},
    {0, 3, 0, 4, 0, 4, 0, 5},
    {0, 4, 0, 5, 1, 3, 1, 4},
};

// How every output sample of a line of one length is made from the stored bands.
struct JoinPlan {
    std::vector<int> first;  // terms of output o: [first[o], first[o + 1])
    std::vector<Term> terms;
    // Where the bands lie in the line.
    int lowAt = 0, lowLength = 0, highAt = 0, highLength = 0;
    // The same terms in a wide row: each band with kWideMargin samples on either
    // side that repeat its mirrored samples (margin: to, from), so that no term
    // needs a mirror.
    std::vector<Term> wideTerms;
    std::vector<std::pair<int, int>> margin;
    int wideLowAt = 0, wideHighAt = 0, wideStride = 0;
    // Output o + 2 is output o moved one sample along both bands of the wide row:
    // outputs [bodyFirst, bodyFirst + 2 * bodyPairs) are made that way from the two
    // outputs at bodyFirst.
    int bodyFirst = 0;
    int bodyPairs = 0;
    // Per output o: 1 + the index in kPairShapes of the shape of outputs o and
    // o + 1, or 0.
    std::vector<uint8_t> pairShape;
};

using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

// Floats a column pass may read or write beyond the last row of its buffers.
inline constexpr int kRowPadding = 16;

// Columns [0, width) of one output row: the weighted sum of count rows, kVectors
// independent vectors of columns at a time so that each addition's latency is
// hidden. The last step may overlap the one before, which writes the same values
// again. kCount, when not 0, is count known to the compiler.
template <typename Vector, int kCount, int kVectors>
[[gnu::always_inline]] inline void JoinColumnsSteps(const float* const* rows, const Vector* spread, int count,
                                                   float* out, int width) {
    constexpr int kLanes = int(sizeof(Vector) / sizeof(float)), kStep = kVectors * kLanes;
    if (kCount != 0) count = kCount;
    for (int c = 0;; c += kStep) {
        if (c + kStep > width) c = width - kStep;
        Vector sum[kVectors], t[kVectors];
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) {
            std::memcpy(&sum[v], rows[0] + c + v * kLanes, sizeof t[v]);
            sum[v] *= spread[0];
        }
#pragma GCC unroll 16
        for (int k = 1; k < count; ++k) {
            const Vector w = spread[k];
#pragma GCC unroll 4
            for (int v = 0; v < kVectors; ++v) {
                std::memcpy(&t[v], rows[k] + c + v * kLanes, sizeof t[v]);
                sum[v] += t[v] * w;
            }
        }
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) std::memcpy(out + c + v * kLanes, &sum[v], sizeof t[v]);
        if (c + kStep == width) break;
    }
}

template <typename Vector, int kCount>
[[gnu::always_inline]] inline void JoinColumns(const float* const* rows, const Vector* spread, int count, float* out,
                                              int width) {
    constexpr int kLanes = int(sizeof(Vector) / sizeof(float));
    if (width >= 4 * kLanes) {
        JoinColumnsSteps<Vector, kCount, 4>(rows, spread, count, out, width);
    } else if (width >= 2 * kLanes) {
        JoinColumnsSteps<Vector, kCount, 2>(rows, spread, count, out, width);
    } else {
        // One vector, which may run past the band into the margin of the wide row.
        JoinColumnsSteps<Vector, kCount, 1>(rows, spread, count, out, std::max(width, kLanes));
    }
}

// Columns [0, width) of two output rows in the pair shape kShape: low and high
// point at the first row of each run (high unused without kHigh, when the
// outputs take only their low terms), wa and wb are the outputs' weights in
// their terms' order. Each output adds its terms in that order, as JoinColumns does.
template <typename Vector, PairShape kShape, bool kHigh, int kVectors>
[[gnu::always_inline]] inline void JoinColumnPairSteps(const float* low, const float* high, ptrdiff_t stride,
                                                      const Vector* wa, const Vector* wb, float* outA, float* outB,
                                                      int width) {
    constexpr int kLanes = int(sizeof(Vector) / sizeof(float)), kStep = kVectors * kLanes;
    constexpr PairShape s = kShape;
    constexpr int kLowRows = std::max(s.aLow0 + s.aLowN, s.bLow0 + s.bLowN);
    constexpr int kHighRows = kHigh ? std::max(s.aHigh0 + s.aHighN, s.bHigh0 + s.bHighN) : 0;
    for (int c = 0;; c += kStep) {
        if (c + kStep > width) c = width - kStep;
        Vector a[kVectors], b[kVectors];
        // Row u of a run adds its term to each output that has one, first terms set the sums.
        const auto row = [&]<int kU, bool kLowRun>() __attribute__((always_inline)) {
            constexpr int ka = kLowRun ? kU - s.aLow0 : kU - s.aHigh0;
            constexpr int kb = kLowRun ? kU - s.bLow0 : kU - s.bHigh0;
            constexpr bool inA = ka >= 0 && ka < (kLowRun ? s.aLowN : s.aHighN);
            constexpr bool inB = kb >= 0 && kb < (kLowRun ? s.bLowN : s.bHighN);
            constexpr int ta = kLowRun ? ka : s.aLowN + ka, tb = kLowRun ? kb : s.bLowN + kb;
            const float* in = (kLowRun ? low : high) + kU * stride + c;
#pragma GCC unroll 4
            for (int v = 0; v < kVectors; ++v) {
                Vector x;
                std::memcpy(&x, in + v * kLanes, sizeof x);
                if constexpr (inA) {
                    if constexpr (ta == 0) a[v] = x * wa[0];
                    else a[v] += x * wa[ta];
                }
                if constexpr (inB) {
                    if constexpr (tb == 0) b[v] = x * wb[0];
                    else b[v] += x * wb[tb];
                }
            }
        };
        [&]<int... kU>(std::integer_sequence<int, kU...>) {
            (row.template operator()<kU, true>(), ...);
        }(std::make_integer_sequence<int, kLowRows>{});
        [&]<int... kU>(std::integer_sequence<int, kU...>) {
            (row.template operator()<kU, false>(), ...);
        }(std::make_integer_sequence<int, kHighRows>{});
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) {
            std::memcpy(outA + c + v * kLanes, &a[v], sizeof a[v]);
            std::memcpy(outB + c + v * kLanes, &b[v], sizeof b[v]);
        }
        if (c + kStep == width) break;
    }
}

template <typename Vector, PairShape kShape, bool kHigh>
[[gnu::always_inline]] inline void JoinColumnPair(const float* low, const float* high, ptrdiff_t stride,
                                                 const Vector* wa, const Vector* wb, float* outA, float* outB,
                                                 int width) {
    constexpr int kLanes = int(sizeof(Vector) / sizeof(float));
    if (width >= 4 * kLanes)
        JoinColumnPairSteps<Vector, kShape, kHigh, 4>(low, high, stride, wa, wb, outA, outB, width);
    else if (width >= 2 * kLanes)
        JoinColumnPairSteps<Vector, kShape, kHigh, 2>(low, high, stride, wa, wb, outA, outB, width);
    else
        JoinColumnPairSteps<Vector, kShape, kHigh, 1>(low, high, stride, wa, wb, outA, outB, std::max(width, kLanes));
}


// Output rows [firstRow, endRow) of the plan, each the plan's weighted sum of
// whole rows of src, band by band into the wide rows of along from dst on. With
// highCornerZero the high rows of the high columns are zero and never read: their
// terms, which come after the low rows' in every output, add nothing. Two outputs
// of a pair shape are made together, each of their rows read once.
template <typename Vector>
[[gnu::always_inline]] inline void JoinRowsWith(const float* src, ptrdiff_t srcStride, float* dst,
                                               const JoinPlan& plan, const JoinPlan& along, int firstRow,
                                               int endRow, bool highCornerZero) {
    const ptrdiff_t dstStride = along.wideStride;
    const float* rows[2][kMaxTermsPerOutput];
    Vector spread[kMaxTermsPerOutput];
    for (int o = firstRow; o < endRow; ++o) {
        float* out = dst + (o - firstRow) * dstStride;
        if (const int shape = o + 1 < endRow ? plan.pairShape[size_t(o)] : 0; shape != 0) {
            const PairShape& s = kPairShapes[shape - 1];
            const Term* ta = plan.terms.data() + plan.first[size_t(o)];
            const Term* tb = plan.terms.data() + plan.first[size_t(o) + 1];
            Vector wa[kMaxTermsPerOutput], wb[kMaxTermsPerOutput];
            for (int k = 0; k < s.aLowN + s.aHighN; ++k) wa[k] = Vector{} + ta[k].weight;
            for (int k = 0; k < s.bLowN + s.bHighN; ++k) wb[k] = Vector{} + tb[k].weight;
            const int lowRun = ta[0].index - s.aLow0, highRun = ta[s.aLowN].index - s.aHigh0;
            for (int b = 0; b < 2; ++b) {
                const int at = b == 0 ? along.lowAt : along.highAt;
                const float* low = src + lowRun * srcStride + at;
                const float* high = src + highRun * srcStride + at;
                float* toA = out + (b == 0 ? along.wideLowAt : along.wideHighAt);
                const int width = b == 0 ? along.lowLength : along.highLength;
                const auto join = [&]<int kShape>() __attribute__((always_inline)) {
                    if (b == 1 && highCornerZero)
                        JoinColumnPair<Vector, kPairShapes[kShape], false>(low, high, srcStride, wa, wb, toA,
                                                                          toA + dstStride, width);
                    else
                        JoinColumnPair<Vector, kPairShapes[kShape], true>(low, high, srcStride, wa, wb, toA,
                                                                         toA + dstStride, width);
                };
                if (shape == 1) join.template operator()<0>();
                else if (shape == 2) join.template operator()<1>();
                else if (shape == 3) join.template operator()<2>();
                else join.template operator()<3>();
            }
            ++o;
            continue;
        }
        const int first = plan.first[size_t(o)], count = plan.first[size_t(o) + 1] - first;
        for (int k = 0; k < count; ++k) {
            rows[0][k] = src + plan.terms[size_t(first + k)].index * srcStride + along.lowAt;
            rows[1][k] = rows[0][k] - along.lowAt + along.highAt;
            spread[k] = Vector{} + plan.terms[size_t(first + k)].weight;
        }
        int lowCount = 0;
        while (lowCount < count && unsigned(plan.terms[size_t(first + lowCount)].index - plan.lowAt) <
                                       unsigned(plan.lowLength))
            ++lowCount;
        // Filters of 9 and 7 taps make outputs of 9 and 7 terms, of which 5, 4 or 3 are low rows.
        for (int b = 0; b < 2; ++b) {
            float* to = out + (b == 0 ? along.wideLowAt : along.wideHighAt);
            const int width = b == 0 ? along.lowLength : along.highLength;
            const int n = b == 1 && highCornerZero ? lowCount : count;
            if (n == 9) JoinColumns<Vector, 9>(rows[b], spread, n, to, width);
            else if (n == 7) JoinColumns<Vector, 7>(rows[b], spread, n, to, width);
            else if (n == 5) JoinColumns<Vector, 5>(rows[b], spread, n, to, width);
            else if (n == 4) JoinColumns<Vector, 4>(rows[b], spread, n, to, width);
            else if (n == 3) JoinColumns<Vector, 3>(rows[b], spread, n, to, width);
            else if (n > 0) JoinColumns<Vector, 0>(rows[b], spread, n, to, width);
            else std::fill_n(to, width, 0.0f);
        }
    }
}

// One output sample of a wide row: the plan's terms summed in order.
inline float JoinSample(const float* in, const JoinPlan& plan, int o) {
    const Term* t = plan.wideTerms.data() + plan.first[size_t(o)];
    const int count = plan.first[size_t(o) + 1] - plan.first[size_t(o)];
    float s = in[t[0].index] * t[0].weight;
    for (int k = 1; k < count; ++k) s += in[t[k].index] * t[k].weight;
    return s;
}

// Stores a[0], b[0], a[1], b[1], ... at out.
template <typename Vector>
[[gnu::always_inline]] inline void StoreInterleaved(float* out, const Vector& a, const Vector& b) {
    constexpr int kLanes = int(sizeof(Vector) / sizeof(float));
    Vector low, high;
    if constexpr (kLanes == 4) {
        low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    } else if constexpr (kLanes == 8) {
        low = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
        high = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    } else {
        static_assert(kLanes == 16);
        low = __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        high = __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    }
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + kLanes, &high, sizeof high);
}

// Rows joined together along their length: independent sums that hide each
// addition's latency, all with the same terms.
inline constexpr int kRowsAtOnce = 2;

// kEven and kOdd, when not 0, are the term counts of the two phases, known to
// the compiler, and the terms of each phase are two runs of neighbouring samples
// (one per band) starting at runs[phase][0] and runs[phase][1], the first run
// kLowEven or kLowOdd terms long; otherwise index holds every term's sample.
template <typename Vector, int kRows, int kLowEven, int kEven, int kLowOdd, int kOdd, int kShape>
[[gnu::always_inline]] inline void JoinRowsAlong(const float* src, ptrdiff_t srcStride, float* dst,
                                                ptrdiff_t dstStride, const JoinPlan& plan, const int counts[2],
                                                const int index[2][kMaxTermsPerOutput], const int runs[2][2],
                                                const Vector spread[2][kMaxTermsPerOutput]) {
    constexpr int kLanes = int(sizeof(Vector) / sizeof(float));
    constexpr bool kKnown = kEven != 0;
    const int count[2] = {kKnown ? kEven : counts[0], kKnown ? kOdd : counts[1]};
    constexpr int kLow[2] = {kLowEven, kLowOdd};
    // Where term k of phase e starts in row r.
    const float* run[2][kRows][2];
    for (int e = 0; e < 2; ++e)
        for (int r = 0; r < kRows; ++r)
            for (int b = 0; b < 2; ++b) run[e][r][b] = src + r * srcStride + runs[e][b];
    const auto at = [&](int e, int r, int k) __attribute__((always_inline)) {
        return kKnown ? (k < kLow[e] ? run[e][r][0] + k : run[e][r][1] + (k - kLow[e]))
                      : src + r * srcStride + index[e][k];
    };
    const int n = int(plan.first.size()) - 1, body = plan.bodyFirst, pairs = plan.bodyPairs;
    for (int r = 0; r < kRows; ++r)
        for (int o = 0; o < body; ++o) dst[r * dstStride + o] = JoinSample(src + r * srcStride, plan, o);
    for (int j = 0;; j += kLanes) {
        if (j + kLanes > pairs) j = pairs - kLanes;
        Vector sum[2][kRows], t[kRows];
        if constexpr (kShape >= 0) {
            // The two phases' terms in the pair shape: each sample is read once for both.
            constexpr PairShape ps = kPairShapes[kShape];
            constexpr int kLowRun = std::max(ps.aLow0 + ps.aLowN, ps.bLow0 + ps.bLowN);
            constexpr int kHighRun = std::max(ps.aHigh0 + ps.aHighN, ps.bHigh0 + ps.bHighN);
            const auto sample = [&]<int kU, bool kLowBand>() __attribute__((always_inline)) {
                constexpr int ka = kLowBand ? kU - ps.aLow0 : kU - ps.aHigh0;
                constexpr int kb = kLowBand ? kU - ps.bLow0 : kU - ps.bHigh0;
                constexpr bool inA = ka >= 0 && ka < (kLowBand ? ps.aLowN : ps.aHighN);
                constexpr bool inB = kb >= 0 && kb < (kLowBand ? ps.bLowN : ps.bHighN);
                constexpr int ta = kLowBand ? ka : ps.aLowN + ka, tb = kLowBand ? kb : ps.bLowN + kb;
#pragma GCC unroll 4
                for (int r = 0; r < kRows; ++r) {
                    const float* in = kLowBand ? run[0][r][0] - ps.aLow0 : run[0][r][1] - ps.aHigh0;
                    std::memcpy(&t[r], in + kU + j, sizeof t[r]);
                    if constexpr (inA) {
                        if constexpr (ta == 0) sum[0][r] = t[r] * spread[0][0];
                        else sum[0][r] += t[r] * spread[0][ta];
                    }
                    if constexpr (inB) {
                        if constexpr (tb == 0) sum[1][r] = t[r] * spread[1][0];
                        else sum[1][r] += t[r] * spread[1][tb];
                    }
                }
            };
            [&]<int... kU>(std::integer_sequence<int, kU...>) {
                (sample.template operator()<kU, true>(), ...);
            }(std::make_integer_sequence<int, kLowRun>{});
            [&]<int... kU>(std::integer_sequence<int, kU...>) {
                (sample.template operator()<kU, false>(), ...);
            }(std::make_integer_sequence<int, kHighRun>{});
        } else {
#pragma GCC unroll 2
            for (int e = 0; e < 2; ++e) {
#pragma GCC unroll 4
                for (int r = 0; r < kRows; ++r) {
                    std::memcpy(&sum[e][r], at(e, r, 0) + j, sizeof t[r]);
                    sum[e][r] *= spread[e][0];
                }
#pragma GCC unroll 16
                for (int k = 1; k < count[e]; ++k) {
                    const Vector w = spread[e][k];
#pragma GCC unroll 4
                    for (int r = 0; r < kRows; ++r) {
                        std::memcpy(&t[r], at(e, r, k) + j, sizeof t[r]);
                        sum[e][r] += t[r] * w;
                    }
                }
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < kRows; ++r) StoreInterleaved(dst + r * dstStride + body + 2 * j, sum[0][r], sum[1][r]);
        if (j + kLanes == pairs) break;
    }
    for (int r = 0; r < kRows; ++r)
        for (int o = body + 2 * pairs; o < n; ++o) dst[r * dstStride + o] = JoinSample(src + r * srcStride, plan, o);
}

template <typename Vector, int kLowEven, int kEven, int kLowOdd, int kOdd, int kShape = -1>
[[gnu::always_inline]] inline void JoinRowsAlongAll(const float* src, ptrdiff_t srcStride, float* dst,
                                                   ptrdiff_t dstStride, int rows, const JoinPlan& plan,
                                                   const int count[2], const int index[2][kMaxTermsPerOutput],
                                                   const int runs[2][2], const Vector spread[2][kMaxTermsPerOutput]) {
    int y = 0;
    for (; y + kRowsAtOnce <= rows; y += kRowsAtOnce)
        JoinRowsAlong<Vector, kRowsAtOnce, kLowEven, kEven, kLowOdd, kOdd, kShape>(
            src + y * srcStride, srcStride, dst + y * dstStride, dstStride, plan, count, index, runs, spread);
    for (; y < rows; ++y)
        JoinRowsAlong<Vector, 1, kLowEven, kEven, kLowOdd, kOdd, kShape>(
            src + y * srcStride, srcStride, dst + y * dstStride, dstStride, plan, count, index, runs, spread);
}

// Whether the count terms of a phase are a run of low terms then a run of neighbouring samples.
inline bool TwoRuns(const int* index, int count, int low) {
    if (count <= low) return false;
    for (int k = 1; k < count; ++k)
        if (k != low && index[k] != index[k - 1] + 1) return false;
    return true;
}

// Each of the rows of dst is the plan applied along the same wide row of src. In the
// body the outputs of one phase are a vector of neighbours, each the same sum of
// samples one further along; the two phases are interleaved on the way out.
// Needs plan.bodyPairs >= the vector's lanes; the last vector of the body may
// overlap the one before, which writes the same values again.
template <typename Vector>
[[gnu::always_inline]] inline void JoinWithinRowsWith(const float* src, ptrdiff_t srcStride, float* dst,
                                                     ptrdiff_t dstStride, int rows, const JoinPlan& plan) {
    const int body = plan.bodyFirst;
    int count[2];
    int index[2][kMaxTermsPerOutput] = {};
    Vector spread[2][kMaxTermsPerOutput];
    for (int e = 0; e < 2; ++e) {
        const int first = plan.first[size_t(body + e)];
        count[e] = plan.first[size_t(body + e) + 1] - first;
        for (int k = 0; k < count[e]; ++k) {
            index[e][k] = plan.wideTerms[size_t(first + k)].index;
            spread[e][k] = Vector{} + plan.wideTerms[size_t(first + k)].weight;
        }
    }
    int runs[2][2] = {{index[0][0], 0}, {index[1][0], 0}};
    const auto split = [&](int e, int low) {
        if (!TwoRuns(index[e], count[e], low)) return false;
        runs[e][1] = index[e][low];
        return true;
    };
    // The phases' runs as a pair shape: one run of low samples and one of high for both.
    const auto shaped = [&](const PairShape& ps) {
        return count[0] == ps.aLowN + ps.aHighN && count[1] == ps.bLowN + ps.bHighN && split(0, ps.aLowN) &&
               split(1, ps.bLowN) && runs[1][0] - runs[0][0] == ps.bLow0 - ps.aLow0 &&
               runs[1][1] - runs[0][1] == ps.bHigh0 - ps.aHigh0;
    };
    if (shaped(kPairShapes[0]))
        JoinRowsAlongAll<Vector, 4, 7, 5, 9, 0>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    else if (shaped(kPairShapes[1]))
        JoinRowsAlongAll<Vector, 5, 9, 4, 7, 1>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    else if (shaped(kPairShapes[2]))
        JoinRowsAlongAll<Vector, 3, 7, 4, 9, 2>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    else if (shaped(kPairShapes[3]))
        JoinRowsAlongAll<Vector, 4, 9, 3, 7, 3>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    // Filters of 9 and 7 taps make outputs of 5 + 4 and 4 + 3 terms, or 4 + 5 and 3 + 4.
    else if (count[0] == 9 && count[1] == 7 && split(0, 5) && split(1, 4))
        JoinRowsAlongAll<Vector, 5, 9, 4, 7>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    else if (count[0] == 7 && count[1] == 9 && split(0, 4) && split(1, 5))
        JoinRowsAlongAll<Vector, 4, 7, 5, 9>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    else if (count[0] == 9 && count[1] == 7 && split(0, 4) && split(1, 3))
        JoinRowsAlongAll<Vector, 4, 9, 3, 7>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    else if (count[0] == 7 && count[1] == 9 && split(0, 3) && split(1, 4))
        JoinRowsAlongAll<Vector, 3, 7, 4, 9>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
    else
        JoinRowsAlongAll<Vector, 0, 0, 0, 0>(src, srcStride, dst, dstStride, rows, plan, count, index, runs, spread);
}

void JoinRows_C(const float* src, ptrdiff_t srcStride, float* dst, const JoinPlan& plan, const JoinPlan& along,
                int firstRow, int endRow, bool highCornerZero);
void JoinRows_AVX2(const float* src, ptrdiff_t srcStride, float* dst, const JoinPlan& plan, const JoinPlan& along,
                   int firstRow, int endRow, bool highCornerZero);
void JoinRows_AVX512(const float* src, ptrdiff_t srcStride, float* dst, const JoinPlan& plan,
                     const JoinPlan& along, int firstRow, int endRow, bool highCornerZero);
// The plain form falls back to single samples when the body is shorter than its vectors;
// the others need bodyPairs >= 8 and >= 16.
void JoinWithinRows_C(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int rows,
                      const JoinPlan& plan);
void JoinWithinRows_AVX2(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int rows,
                         const JoinPlan& plan);
void JoinWithinRows_AVX512(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int rows,
                           const JoinPlan& plan);

// To the nearest grey level, clamped; NaN from a corrupt table gives 0.
inline uint8_t ToGrey(float v, float scale, float shift) {
    const float g = v * scale + shift + 0.5f;
    return g >= 255.0f ? 255 : g >= 0.0f ? uint8_t(int(g)) : 0;
}

void ToGrey_C(const float* from, uint8_t* to, size_t n, float scale, float shift);
void ToGrey_AVX2(const float* from, uint8_t* to, size_t n, float scale, float shift);
void ToGrey_AVX512(const float* from, uint8_t* to, size_t n, float scale, float shift);

// The forms of the synthesis that one CPU level runs.
struct SynthesisForms {
    decltype(&JoinRows_C) joinRows;
    // Along the rows, widest first: the first form whose vectors a row's body fills.
    struct WithinRows {
        int minBodyPairs;
        decltype(&JoinWithinRows_C) join;
    };
    WithinRows withinRows[3];
    decltype(&ToGrey_C) toGrey;
};

// The forms of one level (the plain ones where the level's instruction set does not exist).
const SynthesisForms& SynthesisFormsFor(CpuLevel level);
// The forms of CurrentCpuLevel(KernelSet::Wsq), which a ScopedCpuLevel can lower.
const SynthesisForms& SynthesisFormsInUse();

}  // namespace revad::io::wsq
