// Accuracy figures on small score lists whose answers are worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "eval/eval_metrics.h"

namespace {

using revad::tooling::ComputeErrorRates;
using revad::tooling::DetCurve;
using revad::tooling::ErrorRates;
using revad::tooling::kRejectScore;
using revad::tooling::Median;

struct RatesCase {
    const char* name;
    std::vector<int> genuine, impostor;
    ErrorRates expected;
};

std::vector<int> Impostors(int atNinety) {
    std::vector<int> s(100, 0);
    for (int i = 0; i < atNinety; ++i) s[i] = 90;
    return s;
}

TEST(EvalMetrics, RatesOfHandMadeLists) {
    const RatesCase cases[] = {
        // Apart: at threshold 10 nothing is wrong.
        {"separated", {10, 20, 30}, {1, 2, 3}, {0, 0, 0, 0, 20, 2}},
        // At 4 FMR 1/2, FNMR 0; at 6 FMR 0, FNMR 1/4: the lines cross two thirds of the way, at 1/6.
        {"interpolated", {4, 6, 7, 8}, {1, 2, 4, 4}, {1.0 / 6, 0.25, 0.25, 0.25, 6.5, 3}},
        // Both lines at exactly 1/2 at threshold 3: no interpolation.
        {"exact crossing", {1, 3}, {2, 4}, {0.5, 1, 1, 1, 2, 3}},
        // A rejected genuine pair is a false non-match at every threshold, a
        // rejected impostor never a false match; medians leave both out.
        {"rejections", {kRejectScore, 50, 60}, {kRejectScore, 10, 20}, {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 55, 15}},
        // One false match in 100 is within 1 %; two are not; neither within 0.1 %.
        // Below 50 FNMR is 0 while FMR stays put, so the lines cross at FMR.
        {"one in a hundred", {50, 80, 95}, Impostors(1), {0.01, 0, 2.0 / 3, 2.0 / 3, 80, 0}},
        {"two in a hundred", {50, 80, 95}, Impostors(2), {0.02, 2.0 / 3, 2.0 / 3, 2.0 / 3, 80, 0}},
        // Everything the same score: accepting all gives FMR 1, rejecting all FNMR 1.
        {"all equal", {7, 7}, {7, 7}, {0.5, 1, 1, 1, 7, 7}},
        {"no impostors", {1, 2}, {}, {0, 0, 0, 0, 0, 0}},
    };
    for (const RatesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ErrorRates r = ComputeErrorRates(c.genuine, c.impostor);
        EXPECT_NEAR(r.eer, c.expected.eer, 1e-12);
        EXPECT_DOUBLE_EQ(r.fmr100, c.expected.fmr100);
        EXPECT_DOUBLE_EQ(r.fmr1000, c.expected.fmr1000);
        EXPECT_DOUBLE_EQ(r.zeroFmr, c.expected.zeroFmr);
        EXPECT_DOUBLE_EQ(r.genuineMedian, c.expected.genuineMedian);
        EXPECT_DOUBLE_EQ(r.impostorMedian, c.expected.impostorMedian);
    }
}

TEST(EvalMetrics, DetCurveRunsFromAcceptAllToRejectAll) {
    const auto curve = DetCurve({4, 6, 7, 8}, {1, 2, 4, 4});
    const int thresholds[] = {1, 2, 4, 6, 7, 8, 9};
    const double fmr[] = {1, 0.75, 0.5, 0, 0, 0, 0};
    const double fnmr[] = {0, 0, 0, 0.25, 0.5, 0.75, 1};
    ASSERT_EQ(curve.size(), 7u);
    for (size_t i = 0; i < curve.size(); ++i) {
        EXPECT_EQ(curve[i].threshold, thresholds[i]) << i;
        EXPECT_DOUBLE_EQ(curve[i].fmr, fmr[i]) << i;
        EXPECT_DOUBLE_EQ(curve[i].fnmr, fnmr[i]) << i;
    }
    EXPECT_TRUE(DetCurve({}, {1}).empty());
}

// Accepted at a threshold means a score at or above it; a rejection is below every threshold.
TEST(EvalMetrics, RatesAtOneThreshold) {
    struct Case {
        std::vector<int> genuine, impostor;
        int threshold;
        double fmr, fnmr;
    } const cases[] = {
        {{4, 6, 7, 8}, {1, 2, 4, 4}, 4, 0.5, 0},
        {{4, 6, 7, 8}, {1, 2, 4, 4}, 5, 0, 0.25},
        {{kRejectScore, 50, 60}, {kRejectScore, 10, 20}, 0, 2.0 / 3, 1.0 / 3},
        {{1, 2}, {}, 2, 0, 0.5},
        {{}, {3}, 3, 1, 0},
    };
    for (const Case& c : cases) {
        const revad::tooling::DetPoint p = revad::tooling::RatesAt(c.genuine, c.impostor, c.threshold);
        EXPECT_EQ(p.threshold, c.threshold);
        EXPECT_DOUBLE_EQ(p.fmr, c.fmr) << c.threshold;
        EXPECT_DOUBLE_EQ(p.fnmr, c.fnmr) << c.threshold;
    }
}

TEST(EvalMetrics, Median) {
    EXPECT_EQ(Median({}), 0);
    EXPECT_EQ(Median({4, 1, 9}), 4);
    EXPECT_EQ(Median({8, 1, 4, 2}), 3);
    EXPECT_EQ(Median({5, 5, 1, 6}), 5);
    EXPECT_EQ(Median({-3, 4}), 0.5);
}

}  // namespace
