#pragma once
// Charts as inline SVG text for the HTML reports: a DET chart on log axes and
// histograms, each with axis ticks and labels a reader can read without help.
#include <string>
#include <vector>

#include "eval/eval_metrics.h"

namespace revad::tooling {

// A colour of the reports' palette, distinct for the first eight.
const char* SeriesColour(int index);

struct DetSeries {
    std::string label;
    std::vector<DetPoint> points;
    int impostors = 0;  // pairs behind the FMR values: the smallest rate shown is 1 / this
    int genuine = 0;
    bool emphasised = false;  // drawn thicker, e.g. the pooled curve
    bool marked = false;      // a dot at one operating point, e.g. the default threshold
    DetPoint mark;
};

// FNMR against FMR, both on decade log axes down to the finest rate any series
// can show; rates of 0 sit on the lowest gridline. A marked point is a dot on
// its curve, keyed "threshold T" in the legend.
std::string DetChartSvg(const std::vector<DetSeries>& series);

struct RejectSeries {
    std::string label;
    std::vector<RejectPoint> points;
    bool emphasised = false;
};

// Error against reject: FNMR (linear, from 0) against the share of genuine
// pairs dropped for low quality.
std::string RejectChartSvg(const std::vector<RejectSeries>& series);

struct HistogramSeries {
    std::string label;
    std::vector<int> values;
};

struct HistogramOptions {
    std::string title;
    std::string xLabel;
    bool shares = false;  // y in percent of each series (series of different sizes), else counts
    bool marker = false;  // a vertical line at markerValue, labelled
    int markerValue = 0;
    std::string markerLabel;
    // Values at or above this (rounded down to a bin) share the last bin, so
    // that a long tail does not squeeze the interesting part; 0 = no clip.
    int overflowAt = 0;
};

// Bars of whole-number values in bins of a round width (at most about 40
// bins), series overlaid in translucent colours, the clipped last bin
// labelled with a ">=".
std::string HistogramSvg(const std::vector<HistogramSeries>& series, const HistogramOptions& options);

// Text safe inside HTML and SVG.
std::string EscapeXml(const std::string& text);

// "1 %", "0.1 %", "100 %": a rate as a percentage for tick labels.
std::string PercentLabel(double rate);

}  // namespace revad::tooling
