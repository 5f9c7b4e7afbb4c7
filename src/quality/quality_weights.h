#pragma once
// The fitted model behind the quality score: a logistic function of the
// measures, standardised. Fitted by tools/fit_quality.py.
namespace revad {

inline constexpr int kQualityInputs = 14;

struct QualityModel {
    double mean[kQualityInputs];
    double scale[kQualityInputs];
    double weight[kQualityInputs];
    double bias;
};

extern const QualityModel kQualityModel;

// Highest score of a print with a fault that makes it unmatchable as it is.
inline constexpr int kFaultCap = 10;
// Highest score of a print flagged too small.
inline constexpr int kSmallCap = 40;

}  // namespace revad
