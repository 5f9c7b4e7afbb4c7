#include "quality/print_quality.h"

#include <algorithm>
#include <cmath>

#include "common/char_file_check.h"
#include "quality/quality_weights.h"

namespace revad {

namespace {

// A site's orientation is clear when its gradients agree this much (0..1).
constexpr double kCertainCoherence = 0.5;
// Ridge profiles: samples across the ridges either side of the centre, and
// along them either side, summed; enough for two periods at twice 500 dpi.
constexpr int kProfileHalf = 20;
constexpr int kProfileLength = 2 * kProfileHalf + 1;
constexpr int kProfileWidth = 2;
constexpr int kMinLag = 2;
constexpr int kMaxLag = 28;
// A profile's period counts only when its autocorrelation peak is this clear.
constexpr double kMinPeak = 0.15;
constexpr int kMinProfiles = 3;  // fewer periods than this say nothing about resolution
constexpr double kProfileCoherence = 0.3;  // below it a profile would cross ridges at a slant

// Flags. Ridge periods of fingers at 500 dpi lie between about 7 and 12 pixels;
// outside these bounds the image is at another resolution.
constexpr double kShortestPeriod = 5.6;
constexpr double kLongestPeriod = 13.5;
// At least half of the clear periods must lie beyond the same bound: a few sites on a
// scar, a crease or a noisy edge must not move a whole print to another
// resolution, nor one wide median decide it.
constexpr double kWrongPeriodShare = 0.5;
constexpr double kTooSmallForeground = 0.18;  // of the window: about a 100 x 120 pixel print
constexpr double kLowContrast = 9.0;          // grey levels, median block deviation
// Light ridges on dark: where the finger does not touch (the background) is
// darker than the print. Thermal sensors also show a dark background, but
// their ridges are dark bands between narrow bright valley edges: most
// samples dark, the grey levels skewed towards the light, a strong contrast
// and steps from ridge to valley within a pixel or two. Inverted prints of
// other sensors may have the bands and the skew, but rarely all four.
constexpr double kInvertedLift = -12.0;
constexpr double kDarkBandsShare = 0.52;
constexpr double kDarkBandsSkew = 0.1;
constexpr double kDarkBandsContrast = 46.0;   // grey levels, median block deviation
constexpr double kDarkBandsSharpness = 0.63;  // of edgeSharpness
constexpr double kLiftNeedsBackground = 0.08;  // share of blocks: with less, the polarity is left unjudged

// Grey sums of one block over every fourth pixel of every other row: enough
// for its level, spread and skew at an eighth of the cost.
struct BlockSums {
    int32_t sum = 0, sumSquares = 0, sumCubes = 0;
};
constexpr int kSampleStepX = 4, kSampleStepY = 2;
constexpr double kBlockSamples = (kBlockSize / kSampleStepX) * (kBlockSize / kSampleStepY);

// Sites: one block in kSiteStep each way, alternating like a chessboard; the
// gradients of the square kSiteHalf pixels around one (every kGradientStep-th
// pixel each way) give its orientation and coherence.
constexpr int kSiteStep = 4;
constexpr int kSiteHalf = 12;
constexpr int kGradientStep = 3;

// Minutiae of at least this grade near the window's centre count as central.
constexpr int kHighGrade = 12;
constexpr int kCentralRadius = kImageWidth / 4;

int Round(double v) { return int(v >= 0 ? v + 0.5 : v - 0.5); }

// Gradient agreement 0..1 around (cx, cy) and the direction across the ridges.
double SiteCoherence(const uint8_t* grey, int cx, int cy, double* angle) {
    int64_t gxx = 0, gyy = 0, gxy = 0;
    const int x0 = std::max(1, cx - kSiteHalf), x1 = std::min(kImageWidth - 2, cx + kSiteHalf);
    const int y0 = std::max(1, cy - kSiteHalf), y1 = std::min(kImageHeight - 2, cy + kSiteHalf);
    for (int y = y0; y <= y1; y += kGradientStep) {
        const uint8_t* row = grey + PixelIndex(0, y);
        for (int x = x0; x <= x1; x += kGradientStep) {
            const int gx = row[x + 1] - row[x - 1];
            const int gy = row[x + kImageWidth] - row[x - kImageWidth];
            gxx += gx * gx;
            gyy += gy * gy;
            gxy += gx * gy;
        }
    }
    const double dxx = double(gxx - gyy), dxy = 2.0 * double(gxy), total = double(gxx + gyy);
    *angle = 0.5 * std::atan2(dxy, dxx);
    return total > 0 ? std::sqrt(dxx * dxx + dxy * dxy) / total : 0;
}

// The grey profile across the ridges at (cx, cy), each entry the sum of its
// samples along them; false when it leaves the image.
bool RidgeProfile(const uint8_t* grey, int cx, int cy, double angle, int* profile) {
    const double nx = std::cos(angle), ny = std::sin(angle);
    // Each offset is rounded on its own, so the reach is the sum of the rounded parts.
    const int ex = Round(kProfileHalf * std::abs(nx)) + Round(kProfileWidth * std::abs(ny));
    const int ey = Round(kProfileHalf * std::abs(ny)) + Round(kProfileWidth * std::abs(nx));
    if (cx - ex < 0 || cy - ey < 0 || cx + ex >= kImageWidth || cy + ey >= kImageHeight) return false;
    int along[2 * kProfileWidth + 1];
    for (int s = -kProfileWidth; s <= kProfileWidth; ++s)
        along[s + kProfileWidth] = Round((-s * ny)) + Round((s * nx)) * kImageWidth;
    for (int t = -kProfileHalf; t <= kProfileHalf; ++t) {
        const uint8_t* at = grey + PixelIndex(cx + Round((t * nx)), cy + Round((t * ny)));
        int total = 0;
        for (const int offset : along) total += at[offset];
        profile[t + kProfileHalf] = total;
    }
    return true;
}

// The period of a profile (0 when none is clear), its peak autocorrelation,
// the share of samples below the mean and its largest step over its range.
void ProfilePeriod(const int* profile, double* period, double* peak, double* darkShare, double* edge) {
    int sum = 0, low = profile[0], high = profile[0], step = 0;
    for (int t = 0; t < kProfileLength; ++t) {
        sum += profile[t];
        low = std::min(low, profile[t]);
        high = std::max(high, profile[t]);
        if (t > 0) step = std::max(step, std::abs(profile[t] - profile[t - 1]));
    }
    *edge = high > low ? double(step) / (high - low) : 0;
    // Deviations from the mean, times the length: whole numbers.
    int d[kProfileLength];
    int64_t energy = 0;
    int below = 0;
    for (int t = 0; t < kProfileLength; ++t) {
        d[t] = profile[t] * kProfileLength - sum;
        energy += int64_t(d[t]) * d[t];
        below += d[t] < 0;
    }
    *darkShare = double(below) / kProfileLength;
    *period = 0;
    *peak = 0;
    if (energy <= 0) return;
    // Lags are taken in order and only as far as the first maximum past the first zero.
    double r[kMaxLag + 2] = {};
    auto lag = [&](int k) {
        int64_t c = 0;
        for (int t = 0; t + k < kProfileLength; ++t) c += int64_t(d[t]) * d[t + k];
        r[k] = double(c) / (kProfileLength - k) / (double(energy) / kProfileLength);
    };
    int k = kMinLag;
    lag(k - 1);
    lag(k);
    while (k <= kMaxLag && r[k] > 0) lag(++k);
    for (; k <= kMaxLag; ++k) {
        lag(k + 1);
        if (r[k] > r[k - 1] && r[k] >= r[k + 1]) break;
    }
    if (k > kMaxLag) return;
    *peak = std::min(1.0, r[k]);
    if (r[k] < kMinPeak) return;
    const double denominator = r[k - 1] - 2 * r[k] + r[k + 1];
    const double shift = denominator < 0 ? 0.5 * (r[k - 1] - r[k + 1]) / denominator : 0;
    *period = k + std::clamp(shift, -0.5, 0.5);
}

double Median(double* values, int n) {
    if (n == 0) return 0;
    std::nth_element(values, values + n / 2, values + n);
    return values[n / 2];
}

int CodeDistance(int a, int b) {
    const int d = std::abs(a - b);
    return std::min(d, 8 - d);
}

}  // namespace

void MeasureQuality(const uint8_t* grey, const PipelineState& s, const uint8_t* charFile, int result,
                    PrintQuality* out) {
    *out = PrintQuality();
    QualityFeatures& f = out->features;

    BlockSums blocks[kBlockCount];
    for (int y = 0; y < kImageHeight; y += kSampleStepY) {
        const uint8_t* row = grey + PixelIndex(0, y);
        BlockSums* blockRow = blocks + BlockIndex(0, y / kBlockSize);
        for (int x = 1; x < kImageWidth; x += kSampleStepX) {
            BlockSums& b = blockRow[x / kBlockSize];
            const int32_t v = row[x];
            b.sum += v;
            b.sumSquares += v * v;
            b.sumCubes += v * v * v;
        }
    }

    const uint8_t* mask = s.blockMask.data();
    const uint8_t* orient = s.orientMap.data();
    const uint8_t* period = s.periodMap.data();
    double deviations[kBlockCount];
    double periods[kBlockCount];
    double edges[kBlockCount];
    int print = 0, background = 0, sites = 0, certain = 0, periodCount = 0, profiles = 0, orientPairs = 0,
        orientAgree = 0, periodPairs = 0, periodAgree = 0, skewBlocks = 0;
    double skewSum = 0, centreX = 0, centreY = 0, coherenceSum = 0, clarity = 0, darkShare = 0, printGrey = 0,
           backGrey = 0;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            const int i = BlockIndex(bx, by);
            const BlockSums& b = blocks[i];
            const double mean = b.sum / kBlockSamples;
            if (mask[i] != 0) {
                ++background;
                backGrey += mean;
                continue;
            }
            printGrey += mean;
            const double variance = std::max(0.0, b.sumSquares / kBlockSamples - mean * mean);
            deviations[print++] = std::sqrt(variance);
            if (variance >= 4.0) {
                const double third = b.sumCubes / kBlockSamples - 3 * mean * variance - mean * mean * mean;
                skewSum += third / (variance * std::sqrt(variance));
                ++skewBlocks;
            }
            centreX += bx + 0.5;
            centreY += by + 0.5;
            // Neighbours to the right and below, each pair once.
            for (const int j : {bx + 1 < kBlockCols ? i + 1 : -1, by + 1 < kBlockRows ? i + kBlockCols : -1}) {
                if (j < 0 || mask[j] != 0) continue;
                ++periodPairs;
                periodAgree += period[i] == period[j];
                if (orient[i] == 0 || orient[j] == 0) continue;
                ++orientPairs;
                orientAgree += CodeDistance(orient[i], orient[j]) <= 1;
            }
            // Sites alternate like a chessboard.
            if (bx % kSiteStep != kSiteStep / 2 || by % kSiteStep != kSiteStep / 2) continue;
            if ((bx / kSiteStep + by / kSiteStep) % 2 != 0) continue;
            const int cx = bx * kBlockSize + kBlockSize / 2, cy = by * kBlockSize + kBlockSize / 2;
            double angle = 0;
            const double coherence = SiteCoherence(grey, cx, cy, &angle);
            ++sites;
            coherenceSum += coherence;
            certain += coherence >= kCertainCoherence;
            int profile[kProfileLength];
            if (coherence < kProfileCoherence || !RidgeProfile(grey, cx, cy, angle, profile)) continue;
            double p = 0, peak = 0, dark = 0, edge = 0;
            ProfilePeriod(profile, &p, &peak, &dark, &edge);
            ++profiles;
            clarity += peak;
            darkShare += dark;
            if (p > 0) {
                edges[periodCount] = edge;
                periods[periodCount++] = p;
            }
        }

    f.foreground = double(print) / kBlockCount;
    // The segmentation leaves the outermost ring of blocks background: the next ring is the window's edge.
    int edgePrint = 0;
    for (int bx = 1; bx < kBlockCols - 1; ++bx)
        edgePrint += (mask[BlockIndex(bx, 1)] == 0) + (mask[BlockIndex(bx, kBlockRows - 2)] == 0);
    for (int by = 2; by < kBlockRows - 2; ++by)
        edgePrint += (mask[BlockIndex(1, by)] == 0) + (mask[BlockIndex(kBlockCols - 2, by)] == 0);
    f.edgeShare = double(edgePrint) / (2 * (kBlockCols - 2) + 2 * (kBlockRows - 4));
    if (print > 0) {
        const double dx = centreX / print - kBlockCols / 2.0, dy = centreY / print - kBlockRows / 2.0;
        f.offCentre = std::sqrt(dx * dx + dy * dy) / std::sqrt(kBlockCols * kBlockCols / 4.0 + kBlockRows * kBlockRows / 4.0);
        f.contrast = Median(deviations, print);
    }
    if (sites > 0) {
        f.coherence = coherenceSum / sites;
        f.certain = double(certain) / sites;
    }
    if (profiles > 0) {
        f.clarity = clarity / profiles;
        f.darkShare = darkShare / profiles;
    }
    f.skew = skewBlocks > 0 ? skewSum / skewBlocks : 0;
    f.periodProfiles = periodCount;
    for (int k = 0; k < periodCount; ++k) {
        f.longPeriods += periods[k] > kLongestPeriod;
        f.shortPeriods += periods[k] < kShortestPeriod;
    }
    if (periodCount > 0) {
        f.longPeriods /= periodCount;
        f.shortPeriods /= periodCount;
    }
    f.edgeSharpness = Median(edges, periodCount);
    f.ridgePeriod = Median(periods, periodCount);
    f.periodAgreement = periodPairs > 0 ? double(periodAgree) / periodPairs : 0;
    f.orientAgreement = orientPairs > 0 ? double(orientAgree) / orientPairs : 0;
    if (print > 0 && background > 0) f.backgroundLift = backGrey / background - printGrey / print;

    // Only a file with a template and every field in range adds its minutiae.
    if (result == 1 && char_file::HasTag(charFile) && charFile[char_file::kCountByte] != 0 &&
        !FindCharFileFault(charFile)) {
        const int count = charFile[char_file::kCountByte];
        f.imageScore = charFile[char_file::kImageScoreByte];
        f.minutiae = count;
        int qualities = 0, bifurcations = 0;
        for (int k = 0; k < count; ++k) {
            const char_file::Slot s = char_file::UnpackSlot(char_file::SlotWord(charFile, k));
            qualities += s.quality;
            bifurcations += s.kind;
            const int dx = s.x - kImageWidth / 2, dy = s.y - kImageHeight / 2;
            f.centralMinutiae += s.quality >= kHighGrade && dx * dx + dy * dy <= kCentralRadius * kCentralRadius;
        }
        const double cx = charFile[char_file::kCore1Byte] * 2 - kImageWidth / 2.0;
        const double cy = charFile[char_file::kCore1Byte + 1] * 2 - kImageHeight / 2.0;
        f.coreOffset = std::sqrt((cx * cx + cy * cy) / (kImageWidth * kImageWidth / 4.0 + kImageHeight * kImageHeight / 4.0));
        f.minutiaQuality = double(qualities) / count;
        f.bifurcationShare = double(bifurcations) / count;
    }

    unsigned flags = 0;
    if (f.foreground < kTooSmallForeground) flags |= kQualityTooSmall;
    if (print > 0 && f.contrast < kLowContrast) flags |= kQualityLowContrast;
    if (f.periodProfiles >= kMinProfiles && (f.shortPeriods >= kWrongPeriodShare || f.longPeriods >= kWrongPeriodShare)) {
        flags |= kQualityWrongResolution;
        // The resolution from the periods beyond the bound, not from those of the few sites that disagree.
        const bool isLong = f.longPeriods >= kWrongPeriodShare;
        int beyond = 0;
        for (int k = 0; k < periodCount; ++k)
            if (isLong ? periods[k] > kLongestPeriod : periods[k] < kShortestPeriod) periods[beyond++] = periods[k];
        out->likelyDpi = int(std::lround(500.0 * Median(periods, beyond) / kNominalRidgePeriod / 50.0)) * 50;
    }
    // The thermal cues are in pixels, so polarity is judged only at the resolution they were set for.
    const bool judged = print > 0 && double(background) / kBlockCount >= kLiftNeedsBackground &&
                        !(flags & kQualityWrongResolution);
    const bool darkBands = f.darkShare >= kDarkBandsShare && f.skew >= kDarkBandsSkew &&
                           f.contrast >= kDarkBandsContrast && f.edgeSharpness >= kDarkBandsSharpness;
    if (judged && f.backgroundLift < kInvertedLift && !darkBands) flags |= kQualityInverted;
    if (result == 1 && f.imageScore < kNotAPrintImageScore) flags |= kQualityNotAPrint;
    out->flags = flags;
    out->score = result == 1 ? QualityScore(f, flags) : 0;
}

int QualityScore(const QualityFeatures& f, unsigned flags) {
    const double x[kQualityInputs] = {
        f.foreground, f.offCentre, f.coherence, f.certain, std::log(1.0 + f.contrast), f.clarity,
        f.periodAgreement, f.orientAgreement, std::min(f.minutiae, 50.0) / 50.0, f.minutiaQuality / 15.0,
        f.imageScore / 100.0, f.edgeShare, f.coreOffset, std::min(f.centralMinutiae, 20.0) / 20.0,
    };
    double z = kQualityModel.bias;
    for (int i = 0; i < kQualityInputs; ++i)
        z += kQualityModel.weight[i] * (x[i] - kQualityModel.mean[i]) / kQualityModel.scale[i];
    int score = int(std::lround(100.0 / (1.0 + std::exp(-z))));
    // A print read at the wrong scale or polarity, or no print at all, matches its finger only by chance.
    if (flags & (kQualityWrongResolution | kQualityInverted | kQualityNotAPrint)) score = std::min(score, kFaultCap);
    // A print this small shares too little area with the other impressions of its finger.
    if (flags & kQualityTooSmall) score = std::min(score, kSmallCap);
    return std::clamp(score, 0, 100);
}

const char* QualityFlagName(unsigned flag) {
    switch (flag) {
        case kQualityTooSmall: return "too_small";
        case kQualityLowContrast: return "low_contrast";
        case kQualityWrongResolution: return "wrong_resolution";
        case kQualityInverted: return "inverted";
        case kQualityNotAPrint: return "not_a_print";
    }
    return "";
}

const char* QualityFlagMessage(unsigned flag) {
    switch (flag) {
        case kQualityTooSmall: return "little of the finger is in the image: place more of it on the sensor";
        case kQualityLowContrast: return "ridges are faint: clean the sensor, press firmer or moisten a dry finger";
        case kQualityWrongResolution:
            return "ridge spacing does not fit 500 dpi: give the image's true resolution or rescale it";
        case kQualityInverted: return "ridges are light on a dark background: invert the image";
        case kQualityNotAPrint: return "this does not look like a fingerprint";
    }
    return "";
}

}  // namespace revad
