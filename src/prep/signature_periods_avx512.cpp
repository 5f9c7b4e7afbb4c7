// AVX-512 form of the signature periods: sixteen signatures side by side, one per 32-bit lane,
// every decision of the scan a mask. The signatures are turned into columns by a block transpose
// (two-register permutes) rather than gathered.
#include "prep/estimate_fields.h"

#include "common/avx512_intrinsics.h"

#define REVAD_AVX512 __attribute__((target("avx512f")))

namespace revad {

namespace {

// Transposes 16 x 16 values in place: at each block size b the off-diagonal b x b blocks of every
// 2b x 2b block change places.
REVAD_AVX512 inline void Transpose16(__m512i (&r)[16]) {
    for (int b = 8; b >= 1; b /= 2) {
        alignas(64) int upper[16], lower[16];
        for (int c = 0; c < 16; ++c) {
            upper[c] = (c & b) ? 16 + c - b : c;
            lower[c] = (c & b) ? 16 + c : c + b;
        }
        const __m512i up = _mm512_load_si512(upper), low = _mm512_load_si512(lower);
        for (int i = 0; i < 16; ++i) {
            if (i & b) continue;
            const __m512i top = r[i], bottom = r[i + b];
            r[i] = _mm512_permutex2var_epi32(top, up, bottom);
            r[i + b] = _mm512_permutex2var_epi32(top, low, bottom);
        }
    }
}

}  // namespace

REVAD_AVX512 void SignaturePeriods_AVX512(const int (*signatures)[kSignatureLength], int count, int* periods) {
    static_assert(kSignatureLength == 32, "two 16 x 16 blocks per sixteen signatures");
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    const __m512i shortest = _mm512_set1_epi32(4 - 1), beyondLongest = _mm512_set1_epi32(15 + 1);
    int g = 0;
    for (; g + 16 <= count; g += 16) {
        __m512i column[2][16];
        for (int half = 0; half < 2; ++half) {
            for (int i = 0; i < 16; ++i) column[half][i] = _mm512_loadu_si512(signatures[g + i] + 16 * half);
            Transpose16(column[half]);
        }
        __m512i previous = column[0][0];
        __m512i peakM = zero, valleyM = zero;
        // No earlier extremum: the first one makes no spacing.
        __m512i lastPeak = _mm512_set1_epi32(-100), lastValley = _mm512_set1_epi32(-100);
        __m512i total = zero, accepted = zero;
        for (int k = 1; k < kSignatureLength; ++k) {
            const __m512i current = column[k / 16][k % 16];
            const __m512i kv = _mm512_set1_epi32(k);
            const __m512i delta = _mm512_sub_epi32(current, previous);
            const __mmask16 up = _mm512_cmpgt_epi32_mask(delta, zero), down = _mm512_cmplt_epi32_mask(delta, zero);
            const __mmask16 peak = down & _mm512_test_epi32_mask(peakM, peakM);
            const __mmask16 valley = up & _mm512_test_epi32_mask(valleyM, valleyM);
            const __m512i peakAt = _mm512_srli_epi32(_mm512_add_epi32(peakM, kv), 1);
            const __m512i valleyAt = _mm512_srli_epi32(_mm512_add_epi32(valleyM, kv), 1);
            const __m512i peakSpacing = _mm512_sub_epi32(peakAt, lastPeak);
            const __m512i valleySpacing = _mm512_sub_epi32(valleyAt, lastValley);
            const __mmask16 peakCounts = peak & _mm512_cmpgt_epi32_mask(peakSpacing, shortest) &
                                         _mm512_cmplt_epi32_mask(peakSpacing, beyondLongest);
            const __mmask16 valleyCounts = valley & _mm512_cmpgt_epi32_mask(valleySpacing, shortest) &
                                           _mm512_cmplt_epi32_mask(valleySpacing, beyondLongest);
            total = _mm512_mask_add_epi32(total, peakCounts, total, peakSpacing);
            total = _mm512_mask_add_epi32(total, valleyCounts, total, valleySpacing);
            accepted = _mm512_mask_add_epi32(accepted, peakCounts, accepted, one);
            accepted = _mm512_mask_add_epi32(accepted, valleyCounts, accepted, one);
            lastPeak = _mm512_mask_mov_epi32(lastPeak, peak, peakAt);
            lastValley = _mm512_mask_mov_epi32(lastValley, valley, valleyAt);
            peakM = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(static_cast<__mmask16>(~peak), peakM), up, kv);
            valleyM = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(static_cast<__mmask16>(~valley), valleyM), down, kv);
            previous = current;
        }
        alignas(64) int totals[16], counts[16];
        _mm512_store_si512(totals, total);
        _mm512_store_si512(counts, accepted);
        for (int i = 0; i < 16; ++i) periods[g + i] = counts[i] > 0 ? totals[i] / counts[i] : 0;
    }
    if (g < count) SignaturePeriods_AVX2(signatures + g, count - g, periods + g);
}

}  // namespace revad
