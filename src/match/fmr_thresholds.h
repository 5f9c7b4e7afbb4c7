#pragma once
// Score thresholds for target false-match rates, one table per template format
// (a format that carries less about each minutia scores impostors higher).
#include <cstdint>
#include <vector>

#include "match/matcher.h"

namespace revad::match {

// The false-match rates a threshold is calibrated for.
inline constexpr double kFmrTargets[] = {1e-3, 1e-4, 1e-5};

// The threshold for a target rate with templates of `format`; -1 when `fmr` is
// not one of kFmrTargets. Formats[] lists the formats compared; two different
// ones take the stricter threshold.
int FmrThreshold(TemplateFormat format, double fmr);
int FmrThreshold(const std::vector<TemplateFormat>& formats, double fmr);

// The format of template bytes, or the strictest when they are none (an entry
// kept without its template bytes).
std::vector<TemplateFormat> FormatsOf(const std::vector<uint8_t>& bytes);

}  // namespace revad::match
