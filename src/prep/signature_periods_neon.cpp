// NEON form of the signature periods: four signatures side by side, one per 32-bit lane, every
// decision of the scan a lane mask. Only the final mean is taken lane by lane.
#include <arm_neon.h>

#include "prep/estimate_fields.h"

namespace revad {

namespace {
// Positions k .. k + 3 of four signatures, turned so that each vector holds one position of all four.
inline void LoadColumns(const int (*signatures)[kSignatureLength], int k, int32x4_t (&columns)[4]) {
    const int32x4x2_t t01 = vtrnq_s32(vld1q_s32(signatures[0] + k), vld1q_s32(signatures[1] + k));
    const int32x4x2_t t23 = vtrnq_s32(vld1q_s32(signatures[2] + k), vld1q_s32(signatures[3] + k));
    columns[0] = vcombine_s32(vget_low_s32(t01.val[0]), vget_low_s32(t23.val[0]));
    columns[1] = vcombine_s32(vget_low_s32(t01.val[1]), vget_low_s32(t23.val[1]));
    columns[2] = vcombine_s32(vget_high_s32(t01.val[0]), vget_high_s32(t23.val[0]));
    columns[3] = vcombine_s32(vget_high_s32(t01.val[1]), vget_high_s32(t23.val[1]));
}
}  // namespace

void SignaturePeriods_NEON(const int (*signatures)[kSignatureLength], int count, int* periods) {
    const int32x4_t shortest = vdupq_n_s32(4 - 1), beyondLongest = vdupq_n_s32(15 + 1);
    int g = 0;
    for (; g + 4 <= count; g += 4) {
        int32x4_t columns[4];
        LoadColumns(signatures + g, 0, columns);
        int32x4_t previous = columns[0];
        int32x4_t peakM = vdupq_n_s32(0), valleyM = vdupq_n_s32(0);
        // No earlier extremum: the first one makes no spacing.
        int32x4_t lastPeak = vdupq_n_s32(-100), lastValley = vdupq_n_s32(-100);
        int32x4_t total = vdupq_n_s32(0), accepted = vdupq_n_s32(0);
        for (int k = 1; k < kSignatureLength; ++k) {
            if (k % 4 == 0) LoadColumns(signatures + g, k, columns);
            const int32x4_t current = columns[k % 4];
            const int32x4_t kv = vdupq_n_s32(k);
            const int32x4_t delta = vsubq_s32(current, previous);
            const uint32x4_t up = vcgtzq_s32(delta), down = vcltzq_s32(delta);
            const uint32x4_t peak = vandq_u32(vtstq_s32(peakM, peakM), down);
            const uint32x4_t valley = vandq_u32(vtstq_s32(valleyM, valleyM), up);
            const int32x4_t peakAt = vshrq_n_s32(vaddq_s32(peakM, kv), 1);
            const int32x4_t valleyAt = vshrq_n_s32(vaddq_s32(valleyM, kv), 1);
            const int32x4_t peakSpacing = vsubq_s32(peakAt, lastPeak);
            const int32x4_t valleySpacing = vsubq_s32(valleyAt, lastValley);
            const auto counts = [&](uint32x4_t found, int32x4_t spacing) {
                return vandq_u32(found, vandq_u32(vcgtq_s32(spacing, shortest), vcgtq_s32(beyondLongest, spacing)));
            };
            const uint32x4_t peakCounts = counts(peak, peakSpacing), valleyCounts = counts(valley, valleySpacing);
            total = vaddq_s32(total, vandq_s32(vreinterpretq_s32_u32(peakCounts), peakSpacing));
            total = vaddq_s32(total, vandq_s32(vreinterpretq_s32_u32(valleyCounts), valleySpacing));
            // The masks are -1 where an extremum counts.
            accepted = vsubq_s32(vsubq_s32(accepted, vreinterpretq_s32_u32(peakCounts)), vreinterpretq_s32_u32(valleyCounts));
            lastPeak = vbslq_s32(peak, peakAt, lastPeak);
            lastValley = vbslq_s32(valley, valleyAt, lastValley);
            peakM = vbslq_s32(up, kv, vbicq_s32(peakM, vreinterpretq_s32_u32(peak)));
            valleyM = vbslq_s32(down, kv, vbicq_s32(valleyM, vreinterpretq_s32_u32(valley)));
            previous = current;
        }
        int totals[4], counts[4];
        vst1q_s32(totals, total);
        vst1q_s32(counts, accepted);
        for (int i = 0; i < 4; ++i) periods[g + i] = counts[i] > 0 ? totals[i] / counts[i] : 0;
    }
    for (; g < count; ++g) periods[g] = SignaturePeriodFast(signatures[g]);
}

}  // namespace revad
