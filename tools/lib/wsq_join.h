#pragma once
// The WSQ synthesis of whole rows: each output row a weighted sum of input rows,
// and the transposes between the passes, in a plain form and an AVX2 form. Both add the same products in the same
// order, element by element, so their results are equal to the bit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace revad::tooling::wsq {

// Both filters' phases together: at most (taps + 1) / 2 samples from each band.
constexpr int kMaxTermsPerOutput = 32;

// One term of a synthesised sample: a sample of the stored line times a filter tap.
struct Term {
    int index;
    float weight;
};

// How every output sample of a line of one length is made from the stored bands.
struct JoinPlan {
    std::vector<int> first;  // terms of output o: [first[o], first[o + 1])
    std::vector<Term> terms;
};

using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));

// Floats a row pass may read or write beyond the last row of its buffers.
inline constexpr int kRowPadding = 8;

// Output row o of dst is the plan's weighted sum of whole rows of src, every
// column at once, four independent vectors of columns at a time so that each
// addition's latency is hidden.
template <typename Vector>
[[gnu::always_inline]] inline void JoinRowsWith(const float* src, ptrdiff_t srcStride, float* dst,
                                               ptrdiff_t dstStride, int width, const JoinPlan& plan) {
    constexpr int kLanes = int(sizeof(Vector) / sizeof(float)), kStep = 4 * kLanes;
    const int n = int(plan.first.size()) - 1;
    const float* rows[kMaxTermsPerOutput];
    float weights[kMaxTermsPerOutput];
    Vector spread[kMaxTermsPerOutput];
    for (int o = 0; o < n; ++o) {
        float* out = dst + o * dstStride;
        const int first = plan.first[size_t(o)], count = plan.first[size_t(o) + 1] - first;
        for (int k = 0; k < count; ++k) {
            rows[k] = src + plan.terms[size_t(first + k)].index * srcStride;
            weights[k] = plan.terms[size_t(first + k)].weight;
            spread[k] = Vector{} + weights[k];
        }
        int c = 0;
        for (; c + kStep <= width; c += kStep) {
            Vector s0, s1, s2, s3, t0, t1, t2, t3;
            std::memcpy(&s0, rows[0] + c, sizeof s0);
            std::memcpy(&s1, rows[0] + c + kLanes, sizeof s1);
            std::memcpy(&s2, rows[0] + c + 2 * kLanes, sizeof s2);
            std::memcpy(&s3, rows[0] + c + 3 * kLanes, sizeof s3);
            s0 *= spread[0], s1 *= spread[0], s2 *= spread[0], s3 *= spread[0];
            for (int k = 1; k < count; ++k) {
                const float* row = rows[k] + c;
                std::memcpy(&t0, row, sizeof t0);
                std::memcpy(&t1, row + kLanes, sizeof t1);
                std::memcpy(&t2, row + 2 * kLanes, sizeof t2);
                std::memcpy(&t3, row + 3 * kLanes, sizeof t3);
                const Vector w = spread[k];
                s0 += t0 * w, s1 += t1 * w, s2 += t2 * w, s3 += t3 * w;
            }
            std::memcpy(out + c, &s0, sizeof s0);
            std::memcpy(out + c + kLanes, &s1, sizeof s1);
            std::memcpy(out + c + 2 * kLanes, &s2, sizeof s2);
            std::memcpy(out + c + 3 * kLanes, &s3, sizeof s3);
        }
        // The last vector may run past the row: the buffers are padded, and the
        // rows are made in order, so the excess lands where a later row or the
        // padding will be written.
        for (; c < width; c += kLanes) {
            Vector s0, t0;
            std::memcpy(&s0, rows[0] + c, sizeof s0);
            s0 *= spread[0];
            for (int k = 1; k < count; ++k) {
                std::memcpy(&t0, rows[k] + c, sizeof t0);
                s0 += t0 * spread[k];
            }
            std::memcpy(out + c, &s0, sizeof s0);
        }
    }
}

void JoinRows_C(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int width,
                const JoinPlan& plan);
// dst (cols rows of rows floats) becomes the transpose of src (rows rows of cols floats).
void Transpose_C(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int rows, int cols);
void Transpose_AVX2(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int rows, int cols);
void JoinRows_AVX2(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int width,
                   const JoinPlan& plan);

// A quantised coefficient's reconstruction point: centre of the way into its bin,
// beyond the half zero bin; a zero coefficient gives 0.
inline float Dequantize(int16_t c, float q, float centre, float halfZero) {
    const float sign = float((c > 0) - (c < 0));
    return q * (float(c) - sign * centre) + sign * halfZero;
}

// To the nearest grey level, clamped; NaN from a corrupt table gives 0.
inline uint8_t ToGrey(float v, float scale, float shift) {
    const float g = v * scale + shift + 0.5f;
    return g >= 255.0f ? 255 : g >= 0.0f ? uint8_t(int(g)) : 0;
}

void DequantizeRow_C(const int16_t* c, float* out, int n, float q, float centre, float halfZero);
void DequantizeRow_AVX2(const int16_t* c, float* out, int n, float q, float centre, float halfZero);
void ToGrey_C(const float* from, uint8_t* to, size_t n, float scale, float shift);
void ToGrey_AVX2(const float* from, uint8_t* to, size_t n, float scale, float shift);

}  // namespace revad::tooling::wsq
