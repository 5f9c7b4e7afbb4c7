// Thresholds by false-match rate: stricter for rarer false matches, the
// stricter of two formats when they differ, nothing for a rate not calibrated.
#include <gtest/gtest.h>

#include "match/fmr_thresholds.h"

namespace revad::match {
namespace {

TEST(FmrThresholds, RarerFalseMatchesNeedHigherScores) {
    const TemplateFormat formats[] = {TemplateFormat::CharFile, TemplateFormat::Iso, TemplateFormat::Ansi,
                                      TemplateFormat::Xyt};
    for (TemplateFormat f : formats) {
        EXPECT_LT(FmrThreshold(f, 1e-3), FmrThreshold(f, 1e-4)) << TemplateFormatName(f);
        EXPECT_LT(FmrThreshold(f, 1e-4), FmrThreshold(f, 1e-5)) << TemplateFormatName(f);
        // The default decision is about one false match in a thousand.
        EXPECT_NEAR(FmrThreshold(f, 0.001), kDefaultThreshold, f == TemplateFormat::Xyt ? 100 : 10);
        for (double unknown : {0.0, 1e-2, 2e-4, -1e-3}) EXPECT_EQ(FmrThreshold(f, unknown), -1);
    }
    EXPECT_EQ(FmrThreshold({TemplateFormat::CharFile, TemplateFormat::Xyt}, 1e-4),
              FmrThreshold(TemplateFormat::Xyt, 1e-4));
    EXPECT_EQ(FmrThreshold(std::vector<TemplateFormat>{}, 1e-4), -1);
    // Bytes of no format (an entry kept without them) take the strictest of all.
    EXPECT_EQ(FmrThreshold(FormatsOf({}), 1e-5), FmrThreshold(TemplateFormat::Xyt, 1e-5));
}

}  // namespace
}  // namespace revad::match
