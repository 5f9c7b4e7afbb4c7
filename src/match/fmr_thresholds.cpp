// Thresholds by false-match rate. bench/calibrate_fmr.py regenerates the table
// from the corpus: for each set left out, the threshold for the target is
// chosen on the other sets' impostor scores; the table keeps the highest of
// those, so that it holds on prints of a sensor it was not chosen on.
#include "match/fmr_thresholds.h"

#include <algorithm>
#include <cmath>

namespace revad::match {

namespace {

// Rows by TemplateFormat, columns by kFmrTargets.
constexpr int kTable[4][3] = {
    {210, 304, 400},  // character file
    {215, 325, 398},  // ISO
    {212, 312, 398},  // ANSI
    {301, 430, 581},  // xyt: no kind, quality or print area to tell impostors apart
};

int Column(double fmr) {
    for (int c = 0; c < 3; ++c)
        if (std::fabs(fmr - kFmrTargets[c]) <= kFmrTargets[c] * 1e-6) return c;
    return -1;
}

}  // namespace

int FmrThreshold(TemplateFormat format, double fmr) {
    const int c = Column(fmr);
    return c < 0 ? -1 : kTable[int(format)][c];
}

int FmrThreshold(const std::vector<TemplateFormat>& formats, double fmr) {
    int t = -1;
    for (TemplateFormat f : formats) t = std::max(t, FmrThreshold(f, fmr));
    return t;
}

std::vector<TemplateFormat> FormatsOf(const std::vector<uint8_t>& bytes) {
    TemplateFormat f;
    if (DetectTemplateFormat(bytes.data(), bytes.size(), &f)) return {f};
    return {TemplateFormat::CharFile, TemplateFormat::Iso, TemplateFormat::Ansi, TemplateFormat::Xyt};
}

}  // namespace revad::match
