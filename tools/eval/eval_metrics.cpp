/*
 * Computes verification error rates from genuine and impostor score lists. DetCurve sorts both
 * and, at each distinct score and one past the highest, takes FMR as the share of impostors
 * scoring at or above the threshold and FNMR as the share of genuines below it. ComputeErrorRates
 * derives from that curve the equal error rate and the FNMR at fixed FMR limits, plus medians of
 * the scores above kRejectScore. ThresholdForFmr and ErrorRejectCurve work on the raw lists, the
 * latter dropping the lowest-quality genuine pairs first.
 */
#include "eval/eval_metrics.h"

#include <algorithm>
#include <functional>

namespace revad::tooling {

namespace {

// The lowest FNMR over the points whose FMR is at most the limit; the curve
// always ends at FMR 0, so there is one.
double FnmrAtFmr(const std::vector<DetPoint>& curve, double limit) {
    double best = 1;
    for (const DetPoint& p : curve)
        if (p.fmr <= limit) best = std::min(best, p.fnmr);
    return best;
}

// Going up the thresholds FNMR - FMR only grows, from -1 at the lowest score to
// +1 above the highest. Between the last point below zero and the first at or
// above it, the crossing lies on the straight line joining the two points.
double EqualErrorRate(const std::vector<DetPoint>& curve) {
    for (size_t i = 0; i < curve.size(); ++i) {
        const double d = curve[i].fnmr - curve[i].fmr;
        if (d < 0) continue;
        // The crossing is interpolated: lo fnmr 0.1, fmr 0.3 (dLo -0.2), next fnmr 0.2, fmr 0.1 (d
        // 0.1) give t = 2/3 and an EER of about 0.167, where both lines meet.
        if (d == 0 || i == 0) return (curve[i].fnmr + curve[i].fmr) / 2;
        const DetPoint& lo = curve[i - 1];
        const double dLo = lo.fnmr - lo.fmr;
        const double t = -dLo / (d - dLo);
        return lo.fnmr + t * (curve[i].fnmr - lo.fnmr);
    }
    // Not reached for a curve from DetCurve, whose last point has FNMR 1 and FMR 0.
    return 1;
}

// Keeps only scores above kRejectScore, so rejected comparisons leave the medians alone.
std::vector<int> Made(const std::vector<int>& scores) {
    std::vector<int> made;
    for (int s : scores)
        if (s > kRejectScore) made.push_back(s);
    return made;
}

}  // namespace

std::vector<DetPoint> DetCurve(std::vector<int> genuine, std::vector<int> impostor) {
    std::vector<DetPoint> curve;
    if (genuine.empty() || impostor.empty()) return curve;
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::vector<int> thresholds(genuine);
    thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    // The extra threshold past the highest score gives the point with FMR 0 and FNMR 1. Genuine
    // {5,8}, impostor {2,5} give thresholds 2, 5, 8, 9 with (FMR, FNMR) of (1,0), (0.5,0),
    // (0,0.5), (0,1).
    thresholds.push_back(thresholds.back() + 1);
    const double g = double(genuine.size()), im = double(impostor.size());
    for (int t : thresholds) {
        const auto below = std::lower_bound(genuine.begin(), genuine.end(), t) - genuine.begin();
        const auto above = impostor.end() - std::lower_bound(impostor.begin(), impostor.end(), t);
        curve.push_back({t, double(above) / im, double(below) / g});
    }
    return curve;
}

// The same rule as DetCurve on unsorted lists; an empty list leaves its rate at 0.
DetPoint RatesAt(const std::vector<int>& genuine, const std::vector<int>& impostor, int threshold) {
    DetPoint p{threshold, 0, 0};
    const auto below = std::count_if(genuine.begin(), genuine.end(), [&](int s) { return s < threshold; });
    const auto above = std::count_if(impostor.begin(), impostor.end(), [&](int s) { return s >= threshold; });
    if (!impostor.empty()) p.fmr = double(above) / double(impostor.size());
    if (!genuine.empty()) p.fnmr = double(below) / double(genuine.size());
    return p;
}

ErrorRates ComputeErrorRates(const std::vector<int>& genuine, const std::vector<int>& impostor) {
    ErrorRates r;
    const std::vector<DetPoint> curve = DetCurve(genuine, impostor);
    if (curve.empty()) return r;
    r.eer = EqualErrorRate(curve);
    r.fmr100 = FnmrAtFmr(curve, 0.01);
    r.fmr1000 = FnmrAtFmr(curve, 0.001);
    r.zeroFmr = FnmrAtFmr(curve, 0);
    r.genuineMedian = Median(Made(genuine));
    r.impostorMedian = Median(Made(impostor));
    return r;
}

int ThresholdForFmr(const std::vector<int>& impostor, double limit) {
    if (impostor.empty()) return 0;
    std::vector<int> highest(impostor);
    std::sort(highest.begin(), highest.end(), std::greater<int>());
    // Accepting scores from t up lets through every impostor above t: at most `allowed` of them.
    const size_t allowed = size_t(limit * double(highest.size()) + 1e-9);
    // Impostors {9,7,7,3} with limit 0.25 allow 1 and return 8, passing only the 9. Ties can pass
    // fewer than allowed, and a limit letting all through returns the lowest score.
    return allowed < highest.size() ? highest[allowed] + 1 : highest.back();
}

std::vector<RejectPoint> ErrorRejectCurve(std::vector<QualifiedGenuine> genuine, int threshold,
                                          const std::vector<double>& shares) {
    std::vector<RejectPoint> curve;
    if (genuine.empty()) return curve;
    // Stable ordering by the lower quality, then the higher, puts the worst pairs first, and ties
    // keep their given order.
    std::stable_sort(genuine.begin(), genuine.end(), [](const QualifiedGenuine& a, const QualifiedGenuine& b) {
        return a.lowerQuality != b.lowerQuality ? a.lowerQuality < b.lowerQuality : a.higherQuality < b.higherQuality;
    });
    for (double share : shares) {
        // Capped at n - 1 so at least one pair remains and the division is never by zero: 10 pairs
        // at share 0.25 drop 2 and count misses over 8.
        const size_t dropped = std::min(genuine.size() - 1, size_t(share * double(genuine.size()) + 1e-9));
        size_t misses = 0;
        for (size_t i = dropped; i < genuine.size(); ++i) misses += genuine[i].score < threshold;
        curve.push_back({share, double(misses) / double(genuine.size() - dropped)});
    }
    return curve;
}

double Median(std::vector<int> scores) {
    if (scores.empty()) return 0;
    const size_t mid = scores.size() / 2;
    std::nth_element(scores.begin(), scores.begin() + mid, scores.end());
    const int upper = scores[mid];
    if (scores.size() % 2 == 1) return upper;
    // For an even count, nth_element leaves the lower middle as the largest of the first half:
    // {4,1,3,2} gives 2 and 3, median 2.5.
    const int lower = *std::max_element(scores.begin(), scores.begin() + mid);
    return (double(lower) + upper) / 2;
}

}  // namespace revad::tooling
