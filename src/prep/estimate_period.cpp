/*
 * Estimates the ridge period of each 2 x 2 group of foreground blocks from a grey profile taken
 * across the ridges in the orientation of the group, then spreads it and classifies it per block.
 * EstimatePeriod gathers every group's signature, has signaturePeriods turn them into mean peak
 * and valley spacings, gives each period to the four blocks of its group, averages over 5 x 5
 * windows and maps the result to classes 0..2. The orientation map must already be filled.
 */
#include "common/image.h"
#include "common/cpu_dispatch.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_steps.h"

namespace revad {

namespace {
// Spacings between neighbouring extrema outside 4..15 samples are dropped; a block left without a
// period is classed as if it had 8.
constexpr int kMinSpacing = 4;
constexpr int kMaxSpacing = 15;
constexpr int kDefaultPeriod = 8;


int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A flat top or bottom counts once, at its middle rounded up.
int FindExtrema(const int signature[kSignatureLength], int sign, int positions[kMaxExtrema]) {
    int count = 0;
    int m = 0;
    // m holds the last step that rose in the direction of sign, with 0 meaning none; k starts at
    // 1, so a real rise is never 0. Each extremum needs a rise and then a fall, so 31 steps give
    // at most 15.
    for (int k = 1; k < kSignatureLength; ++k) {
        const int delta = (signature[k] - signature[k - 1]) * sign;
        if (delta > 0) {
            m = k;
        } else if (delta < 0 && m != 0) {
            // A top that rises at step 5 and falls at step 7 covers samples 5 and 6, and is placed
            // at (5 + 7) / 2 = 6.
            positions[count++] = (m + k) / 2;
            m = 0;
        }
    }
    return count;
}

void AcceptSpacings(const int* positions, int count, int* total, int* accepted) {
    for (int i = 1; i < count; ++i) {
        const int spacing = positions[i] - positions[i - 1];
        if (spacing >= kMinSpacing && spacing <= kMaxSpacing) {
            *total += spacing;
            ++*accepted;
        }
    }
}

int PeriodClass(int period) {
    // A period up to 6 is class 0, 7..9 is class 1, and 10 or more is class 2.
    if (period <= 6) return 0;
    if (period <= 9) return 1;
    return 2;
}
}  // namespace

void RidgeSignature(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]) {
    const double stepX = RidgeStepX[code];
    const double stepY = RidgeStepY[code];
    int raw[kSignatureLength];
    // Sample k lies t = 16 - k steps across the direction (RidgeStepX, RidgeStepY), with t running
    // from 16 down to -15, and averages the sixteen points s = -8..7 along that direction.
    for (int k = 0; k < kSignatureLength; ++k) {
        const int t = 16 - k;
        int sum = 0;
        for (int s = -8; s <= 7; ++s) {
            // Groups next to the image border sample beyond it; those samples repeat the edge.
            const int y = Clamp(y0 + RoundHalfAway(s * stepY + t * stepX), 0, kImageHeight - 1);
            const int x = Clamp(x0 + RoundHalfAway(s * stepX - t * stepY), 0, kImageWidth - 1);
            sum += image[PixelIndex(x, y)];
        }
        raw[k] = sum / 16;
    }
    signature[0] = raw[0];
    signature[kSignatureLength - 1] = raw[kSignatureLength - 1];
    // A 1-2-1 smoothing of the inner samples; the two ends keep their raw averages.
    for (int k = 1; k < kSignatureLength - 1; ++k) signature[k] = (raw[k - 1] + 2 * raw[k] + raw[k + 1]) / 4;
}

int FindPeaks(const int signature[kSignatureLength], int positions[kMaxExtrema]) {
    return FindExtrema(signature, 1, positions);
}

int FindValleys(const int signature[kSignatureLength], int positions[kMaxExtrema]) {
    return FindExtrema(signature, -1, positions);
}

int SignaturePeriodFast(const int signature[kSignatureLength]) {
    // Peaks and valleys in one pass, with every decision a select: the signature's ups and downs
    // are noise-driven and would defeat a branch predictor. Spacings are taken as extrema appear.
    int total = 0, accepted = 0;
    int peakM = 0, valleyM = 0;
    int lastPeak = -100, lastValley = -100;  // no earlier extremum: the first one makes no spacing
    for (int k = 1; k < kSignatureLength; ++k) {
        const int delta = signature[k] - signature[k - 1];
        const bool peak = delta < 0 && peakM != 0;
        const bool valley = delta > 0 && valleyM != 0;
        // This is the same middle rule as FindExtrema. lastPeak and lastValley move on every
        // extremum, accepted or not, so each spacing is taken between neighbours of one kind.
        const int peakAt = (peakM + k) / 2, valleyAt = (valleyM + k) / 2;
        const int peakSpacing = peakAt - lastPeak, valleySpacing = valleyAt - lastValley;
        const bool peakCounts = peak && peakSpacing >= kMinSpacing && peakSpacing <= kMaxSpacing;
        const bool valleyCounts = valley && valleySpacing >= kMinSpacing && valleySpacing <= kMaxSpacing;
        total += (peakCounts ? peakSpacing : 0) + (valleyCounts ? valleySpacing : 0);
        accepted += peakCounts + valleyCounts;
        lastPeak = peak ? peakAt : lastPeak;
        lastValley = valley ? valleyAt : lastValley;
        peakM = delta > 0 ? k : (peak ? 0 : peakM);
        valleyM = delta < 0 ? k : (valley ? 0 : valleyM);
    }
    // Peaks at 4, 12 and 20 with valleys at 8 and 16 give spacings of 8, 8 and 8, so 24 / 3 = 8.
    return accepted > 0 ? total / accepted : 0;
}

int SignaturePeriod(const int signature[kSignatureLength]) {
    int positions[kMaxExtrema];
    int total = 0, accepted = 0;
    AcceptSpacings(positions, FindPeaks(signature, positions), &total, &accepted);
    AcceptSpacings(positions, FindValleys(signature, positions), &total, &accepted);
    return accepted > 0 ? total / accepted : 0;
}

void SignaturePeriods_C(const int (*signatures)[kSignatureLength], int count, int* periods) {
    for (int g = 0; g < count; ++g) periods[g] = SignaturePeriodFast(signatures[g]);
}

void EstimatePeriod(const uint8_t* image, const OrientMap& orientMap, const BlockMask& blockMask, PeriodMap& periodMap) {
    // Every measured group's signature first, then all their periods in one call.
    constexpr int kMaxGroups = 17 * 15;
    int signatures[kMaxGroups][kSignatureLength];
    int groupBlock[kMaxGroups];
    int groups = 0;
    // Groups start at odd block rows 1..33 and odd columns 1..29, so together they tile rows 1..34
    // and columns 1..30. A group is measured only when all four of its blocks have mask 0.
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 14; ++j) {
            const int top = 2 * i + 1, left = 2 * j + 1;
            if (blockMask[BlockIndex(left, top)] != 0 || blockMask[BlockIndex(left + 1, top)] != 0 ||
                blockMask[BlockIndex(left, top + 1)] != 0 || blockMask[BlockIndex(left + 1, top + 1)] != 0)
                continue;
            // The direction comes from the top-left block of the group. The centre is the pixel
            // where the four blocks meet.
            Kernels().ridgeSignature(image, orientMap[BlockIndex(left, top)], 16 * (j + 1), 16 * (i + 1),
                                     signatures[groups]);
            groupBlock[groups++] = BlockIndex(left, top);
        }
    int groupPeriod[kMaxGroups];
    Kernels().signaturePeriods(signatures, groups, groupPeriod);

    // A period of 0 marks a block as unmeasured, whether its group was skipped or its signature
    // gave no accepted spacing.
    int period[kBlockCount] = {};
    for (int g = 0; g < groups; ++g) {
        const int b = groupBlock[g], p = groupPeriod[g];
        period[b] = p;
        period[b + 1] = p;
        period[b + kBlockCols] = p;
        period[b + kBlockCols + 1] = p;
    }

    // Unmeasured blocks next to measured ones take the mean of the measured cells around them.
    int spread[kBlockCount];
    for (int b = 0; b < kBlockCount; ++b) spread[b] = period[b];
    // Every block in rows 2..33 and columns 2..29, measured or not, gets the integer mean of the
    // non-zero periods in its 5 x 5 window; for example, 8, 8 and 11 give 9. Blocks outside that
    // range keep period.
    for (int by = 2; by <= 33; ++by) {
        // The 5 x 5 window as five column sums of five rows each.
        int columnSum[kBlockCols], columnCount[kBlockCols];
        for (int wx = 0; wx < kBlockCols; ++wx) {
            int sum = 0, n = 0;
            for (int wy = by - 2; wy <= by + 2; ++wy) {
                const int v = period[BlockIndex(wx, wy)];
                sum += v;
                n += v > 0;
            }
            columnSum[wx] = sum;
            columnCount[wx] = n;
        }
        for (int bx = 2; bx <= 29; ++bx) {
            int sum = 0, n = 0;
            for (int wx = bx - 2; wx <= bx + 2; ++wx) {
                sum += columnSum[wx];
                n += columnCount[wx];
            }
            spread[BlockIndex(bx, by)] = n == 0 ? 0 : sum / n;
        }
    }

    // Any block still at 0, background blocks included, takes kDefaultPeriod and so gets class 1.
    for (int b = 0; b < kBlockCount; ++b)
        periodMap[b] = static_cast<uint8_t>(PeriodClass(spread[b] == 0 ? kDefaultPeriod : spread[b]));
}

}  // namespace revad
