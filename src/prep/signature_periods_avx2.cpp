// AVX2 form of the signature periods: eight signatures side by side, one per 32-bit lane, every
// decision of the scan a lane mask. Only the final mean is taken lane by lane.
#include "prep/estimate_fields.h"

#include <immintrin.h>

namespace revad {

__attribute__((target("avx2"))) void SignaturePeriods_AVX2(const int (*signatures)[kSignatureLength], int count,
                                                           int* periods) {
    const __m256i lanes = _mm256_setr_epi32(0, 32, 64, 96, 128, 160, 192, 224);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i shortest = _mm256_set1_epi32(4 - 1), beyondLongest = _mm256_set1_epi32(15 + 1);
    int g = 0;
    for (; g + 8 <= count; g += 8) {
        static_assert(kSignatureLength == 32, "lane offsets step by one signature");
        const int* base = signatures[g];
        __m256i previous = _mm256_i32gather_epi32(base, lanes, 4);
        __m256i peakM = zero, valleyM = zero;
        // No earlier extremum: the first one makes no spacing.
        __m256i lastPeak = _mm256_set1_epi32(-100), lastValley = _mm256_set1_epi32(-100);
        __m256i total = zero, accepted = zero;
        for (int k = 1; k < kSignatureLength; ++k) {
            const __m256i current = _mm256_i32gather_epi32(base, _mm256_add_epi32(lanes, _mm256_set1_epi32(k)), 4);
            const __m256i kv = _mm256_set1_epi32(k);
            const __m256i delta = _mm256_sub_epi32(current, previous);
            const __m256i up = _mm256_cmpgt_epi32(delta, zero), down = _mm256_cmpgt_epi32(zero, delta);
            const __m256i peak = _mm256_andnot_si256(_mm256_cmpeq_epi32(peakM, zero), down);
            const __m256i valley = _mm256_andnot_si256(_mm256_cmpeq_epi32(valleyM, zero), up);
            const __m256i peakAt = _mm256_srli_epi32(_mm256_add_epi32(peakM, kv), 1);
            const __m256i valleyAt = _mm256_srli_epi32(_mm256_add_epi32(valleyM, kv), 1);
            const __m256i peakSpacing = _mm256_sub_epi32(peakAt, lastPeak);
            const __m256i valleySpacing = _mm256_sub_epi32(valleyAt, lastValley);
            auto counts = [&](__m256i found, __m256i spacing) __attribute__((target("avx2"))) {
                return _mm256_and_si256(found, _mm256_and_si256(_mm256_cmpgt_epi32(spacing, shortest),
                                                                _mm256_cmpgt_epi32(beyondLongest, spacing)));
            };
            const __m256i peakCounts = counts(peak, peakSpacing), valleyCounts = counts(valley, valleySpacing);
            total = _mm256_add_epi32(total, _mm256_and_si256(peakCounts, peakSpacing));
            total = _mm256_add_epi32(total, _mm256_and_si256(valleyCounts, valleySpacing));
            accepted = _mm256_sub_epi32(_mm256_sub_epi32(accepted, peakCounts), valleyCounts);  // masks are -1
            lastPeak = _mm256_blendv_epi8(lastPeak, peakAt, peak);
            lastValley = _mm256_blendv_epi8(lastValley, valleyAt, valley);
            peakM = _mm256_blendv_epi8(_mm256_andnot_si256(peak, peakM), kv, up);
            valleyM = _mm256_blendv_epi8(_mm256_andnot_si256(valley, valleyM), kv, down);
            previous = current;
        }
        alignas(32) int totals[8], counts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(totals), total);
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), accepted);
        for (int i = 0; i < 8; ++i) periods[g + i] = counts[i] > 0 ? totals[i] / counts[i] : 0;
    }
    for (; g < count; ++g) periods[g] = SignaturePeriodFast(signatures[g]);
}

}  // namespace revad
