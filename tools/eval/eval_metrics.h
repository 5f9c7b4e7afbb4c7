#pragma once
// Accuracy figures of a matcher from its genuine and impostor scores.
//
// Higher scores mean "more alike"; a comparison is accepted at threshold t when
// its score is t or more. FMR(t) is the share of impostor scores at or above t,
// FNMR(t) the share of genuine scores below t. A comparison that could not be
// made (a print without a template) is scored kRejectScore, below every real
// score, so it is rejected at every threshold a real score can set.
#include <vector>

namespace revad::tooling {

inline constexpr int kRejectScore = -1;

// One operating point: the rates at one threshold.
struct DetPoint {
    int threshold = 0;
    double fmr = 0, fnmr = 0;
};

struct ErrorRates {
    double eer = 0;      // where FMR and FNMR cross, linearly interpolated
    double fmr100 = 0;   // lowest FNMR with FMR <= 1 %
    double fmr1000 = 0;  // lowest FNMR with FMR <= 0.1 %
    double zeroFmr = 0;  // lowest FNMR with no false match
    // Medians of the scores of comparisons that were made (rejections left
    // out); 0 when there are none.
    double genuineMedian = 0, impostorMedian = 0;
};

// Every operating point, thresholds ascending: one per distinct score, and one
// above the highest, where everything is rejected. Empty when either list is.
std::vector<DetPoint> DetCurve(std::vector<int> genuine, std::vector<int> impostor);

// The rates at one threshold, the operating point a deployment runs at; rates
// of 0 when a list is empty.
DetPoint RatesAt(const std::vector<int>& genuine, const std::vector<int>& impostor, int threshold);

// All zeros when either list is empty.
ErrorRates ComputeErrorRates(const std::vector<int>& genuine, const std::vector<int>& impostor);

// The lowest threshold accepting at most the share `limit` of the impostor
// scores; one above the highest score when there are none.
int ThresholdForFmr(const std::vector<int>& impostor, double limit);

// A genuine comparison with the capture qualities of its two prints.
struct QualifiedGenuine {
    int score = 0;
    int lowerQuality = 0, higherQuality = 0;
};

// One point of an error-versus-reject curve: the FNMR of the genuine
// comparisons left after dropping the share `rejected` of lowest quality.
struct RejectPoint {
    double rejected = 0;
    double fnmr = 0;
};

// Comparisons ranked by their lower quality, ties by the higher; for each
// share, that share (rounded down) of the lowest dropped and the FNMR of the
// rest counted at `threshold`. Empty when there are no comparisons.
std::vector<RejectPoint> ErrorRejectCurve(std::vector<QualifiedGenuine> genuine, int threshold,
                                          const std::vector<double>& shares);

// Middle value, or the mean of the two middle values; 0 for an empty list.
double Median(std::vector<int> scores);

}  // namespace revad::tooling
