/*
 * Builds standalone SVG documents as strings for three chart kinds: DET curves on decade log axes,
 * FNMR against the share rejected on linear axes, and overlaid histograms with an optional clipped
 * last bin. Each public chart function first scans its series to size the axes. It then defines
 * px/py lambdas that map data values to pixels inside a plot box set by the margin constants.
 * Gridlines, frame, axis titles, data and legend are written in that order into one ostringstream,
 * so later elements paint over earlier ones. The helpers in the anonymous namespace write
 * coordinates with one decimal, escape every label through EscapeXml, and open each document with
 * a white background and a bold title.
 */
#include "report/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace revad::tooling {

namespace {

// Room around the plot for tick labels, axis titles and the legend.
constexpr int kLeft = 70, kRight = 20, kTop = 34, kBottom = 54;

// Coordinates and tick values are written with one decimal, e.g. 123.456 becomes "123.5", which
// keeps the SVG text short.
std::string Num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

// The label text is escaped, so it may contain & < > or quotes; `extra` is pasted raw into the tag
// and must already be attribute text starting with a space, as the callers' font and transform
// strings are.
void Text(std::ostringstream& s, double x, double y, const std::string& text, const char* anchor = "middle",
          const char* extra = "") {
    s << "<text x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" text-anchor=\"" << anchor << "\"" << extra << ">"
      << EscapeXml(text) << "</text>\n";
}

// `style` is written unescaped into the style attribute, so callers pass fixed CSS such as
// "stroke:#ddd".
void Line(std::ostringstream& s, double x0, double y0, double x1, double y1, const char* style) {
    s << "<line x1=\"" << Num(x0) << "\" y1=\"" << Num(y0) << "\" x2=\"" << Num(x1) << "\" y2=\"" << Num(y1)
      << "\" style=\"" << style << "\"/>\n";
}

// The viewBox equals the pixel size, so one user unit is one pixel. The title element names the
// picture, the white rect keeps the chart from being transparent, and the visible title at y = 20
// sits inside the 34-pixel top margin. The svg element is left open, so each chart function must
// close it with "</svg>".
void Open(std::ostringstream& s, int width, int height, const std::string& title) {
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height
      << "\" font-family=\"sans-serif\" font-size=\"12\" role=\"img\">\n<title>" << EscapeXml(title) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    Text(s, width / 2.0, 20, title, "middle", " font-size=\"14\" font-weight=\"bold\"");
}

// A step of 1, 2 or 5 times a power of ten giving at most `most` steps over span.
int RoundStep(double span, int most) {
    // Candidates are tried in rising order 1, 2, 5, 10, 20, 50, and so on. The first one giving
    // span / step <= most is returned. Example: span 37 with most 6 gives 1 → 37, 2 → 18.5, 5 →
    // 7.4 and 10 → 3.7, so the result is 10. A span of at most `most` returns 1 at once.
    for (int power = 1;; power *= 10)
        for (int m : {1, 2, 5})
            if (span / (m * power) <= most) return m * power;
}

}  // namespace

const char* SeriesColour(int index) {
    static const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                           "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
    // Colours repeat every eight entries, so index 9 gets the same colour as index 1.
    return kColours[index % 8];
}

std::string EscapeXml(const std::string& text) {
    std::string out;
    // Only the five characters with meaning in XML markup become entities. Every other byte,
    // including each byte of a UTF-8 sequence, is copied unchanged.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string PercentLabel(double rate) {
    char buffer[32];
    const double percent = rate * 100;
    // Rates of 1 % and above are shown as whole percents, e.g. 0.25 gives "25 %". Below 1 %, the
    // number of decimals is ceil(-log10(percent)), so the first significant digit shows: rate
    // 0.001 is 0.1 %, which gives 1 decimal and "0.1 %". Rate 0.0001 gives "0.01 %". The 1e-9
    // stops an exact power of ten whose log comes out a hair above the whole number from gaining
    // an extra decimal.
    if (percent >= 1) std::snprintf(buffer, sizeof buffer, "%.0f %%", percent);
    else std::snprintf(buffer, sizeof buffer, "%.*f %%", int(std::ceil(-std::log10(percent) - 1e-9)), percent);
    return buffer;
}

std::string DetChartSvg(const std::vector<DetSeries>& series) {
    constexpr int kWidth = 640, kHeight = 520, kLegend = 150;
    // Each axis spans ceil(log10(pairs)) decades, at least one, and the series with the most pairs
    // decides. For example, 3000 impostor pairs gives log10 ≈ 3.48, so 4 decades, and the lowest
    // FMR tick is 0.01 %.
    int fmrDecades = 1, fnmrDecades = 1;
    for (const DetSeries& d : series) {
        fmrDecades = std::max(fmrDecades, int(std::ceil(std::log10(std::max(1, d.impostors)))));
        fnmrDecades = std::max(fnmrDecades, int(std::ceil(std::log10(std::max(1, d.genuine)))));
    }
    const double x0 = kLeft, x1 = kWidth - kRight - kLegend, y0 = kTop, y1 = kHeight - kBottom;
    // The rate is floored at 1e-12 to avoid log10(0), then its log is clamped at -fmrDecades, so a
    // rate of 0 lands on the left edge. The log runs from -fmrDecades to 0, which maps to x0
    // through x1, so 100 % is on the right edge.
    auto px = [&](double fmr) {
        const double l = std::max(std::log10(std::max(fmr, 1e-12)), -double(fmrDecades));
        return x1 + (x1 - x0) * l / fmrDecades;
    };
    // A log of 0 maps to y0 (top) and -fnmrDecades maps to y1 (bottom), so high error rates are up
    // and the finest rates are down, as in the title's "lower left is better".
    auto py = [&](double fnmr) {
        const double l = std::max(std::log10(std::max(fnmr, 1e-12)), -double(fnmrDecades));
        return y0 - (y1 - y0) * l / fnmrDecades;
    };
    std::ostringstream s;
    Open(s, kWidth, kHeight, "DET curves (lower left is better)");
    // There is one gridline and label per decade, from 100 % down to 10^-fmrDecades; fnmr gets the
    // same below.
    for (int d = 0; d <= fmrDecades; ++d) {
        const double rate = std::pow(10.0, -d), x = px(rate);
        Line(s, x, y0, x, y1, "stroke:#ddd");
        Text(s, x, y1 + 16, PercentLabel(rate));
    }
    for (int d = 0; d <= fnmrDecades; ++d) {
        const double rate = std::pow(10.0, -d), y = py(rate);
        Line(s, x0, y, x1, y, "stroke:#ddd");
        Text(s, x0 - 6, y + 4, PercentLabel(rate), "end");
    }
    // Where FMR equals FNMR; each curve meets it at its EER.
    const double lo = std::pow(10.0, -std::min(fmrDecades, fnmrDecades));
    // Both coordinates are linear in the log of the rate, so the FMR = FNMR locus is a straight
    // segment. It starts at the coarser of the two lowest decades so that both of its ends stay
    // inside the plot.
    Line(s, px(lo), py(lo), px(1), py(1), "stroke:#999;stroke-dasharray:4 4");
    // The frame is drawn after the gridlines so that its border covers their ends.
    s << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << x1 - x0 << "\" height=\"" << y1 - y0
      << "\" fill=\"none\" stroke=\"#333\"/>\n";
    Text(s, (x0 + x1) / 2, kHeight - 14, "False match rate (FMR, impostor pairs accepted)");
    Text(s, 16, (y0 + y1) / 2, "False non-match rate (FNMR, genuine pairs rejected)", "middle",
         (" transform=\"rotate(-90 16 " + Num((y0 + y1) / 2) + ")\"").c_str());
    // Curves are drawn in series order with their points as given. Legend rows are 18 px apart in
    // the 150 px column right of x1. An emphasised series is black and thicker, but it still uses
    // up its palette index, so every other series keeps the colour of its position.
    for (size_t i = 0; i < series.size(); ++i) {
        const DetSeries& d = series[i];
        const char* colour = d.emphasised ? "#000" : SeriesColour(int(i));
        s << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << (d.emphasised ? 2.5 : 1.5)
          << "\" points=\"";
        for (const DetPoint& p : d.points) s << Num(px(p.fmr)) << ',' << Num(py(p.fnmr)) << ' ';
        s << "\"/>\n";
        const double ly = y0 + 10 + 18 * double(i);
        Line(s, x1 + 12, ly, x1 + 32, ly,
             (std::string("stroke:") + colour + ";stroke-width:" + (d.emphasised ? "2.5" : "1.5")).c_str());
        Text(s, x1 + 36, ly + 4, d.label, "start");
    }
    // Dots come after all curves so that no later polyline hides them. Only the first marked
    // series adds a legend row, one row below the last series, and that row shows the first
    // series' threshold; `marks++ > 0` is true from the second marked series on.
    int marks = 0;
    for (size_t i = 0; i < series.size(); ++i) {
        const DetSeries& d = series[i];
        if (!d.marked) continue;
        s << "<circle cx=\"" << Num(px(d.mark.fmr)) << "\" cy=\"" << Num(py(d.mark.fnmr)) << "\" r=\"4.5\" fill=\""
          << (d.emphasised ? "#000" : SeriesColour(int(i))) << "\" stroke=\"#fff\"/>\n";
        if (marks++ > 0) continue;
        const double ly = y0 + 10 + 18 * double(series.size());
        s << "<circle cx=\"" << Num(x1 + 22) << "\" cy=\"" << Num(ly) << "\" r=\"4.5\" fill=\"#666\"/>\n";
        Text(s, x1 + 36, ly + 4, "threshold " + std::to_string(d.mark.threshold), "start");
    }
    s << "</svg>\n";
    return s.str();
}

std::string RejectChartSvg(const std::vector<RejectSeries>& series) {
    constexpr int kWidth = 640, kHeight = 420, kLegend = 150;
    // Starting at 1 % and 0.1 % keeps both axes non-zero even for empty or all-zero input, so px
    // and py never divide by zero.
    double highestShare = 0.01, highestFnmr = 0.001;
    for (const RejectSeries& r : series)
        for (const RejectPoint& p : r.points) {
            highestShare = std::max(highestShare, p.rejected);
            highestFnmr = std::max(highestFnmr, p.fnmr);
        }
    // Ticks at whole percents: a round step, the axis ending on one.
    const int shareStep = RoundStep(highestShare * 100, 6), fnmrStep = RoundStep(std::ceil(highestFnmr * 100), 6);
    // Example: a highest share of 0.23 gives a span of 23, and RoundStep(23, 6) = 5 because 23 / 5
    // = 4.6, so shareTop = ceil(4.6) × 5 / 100 = 0.25. A highest FNMR of 0.004 is rounded up to 1
    // %, so the step is 1 and fnmrTop = 0.01. The 1e-9 stops a top that is already a whole number
    // of steps, such as 25.0000001 / 5, from gaining one more step.
    const double shareTop = std::ceil(highestShare * 100 / shareStep - 1e-9) * shareStep / 100;
    const double fnmrTop = std::ceil(highestFnmr * 100 / fnmrStep) * fnmrStep / 100;
    const double x0 = kLeft, x1 = kWidth - kRight - kLegend, y0 = kTop, y1 = kHeight - kBottom;
    auto px = [&](double share) { return x0 + (x1 - x0) * share / shareTop; };
    auto py = [&](double fnmr) { return y1 - (y1 - y0) * fnmr / fnmrTop; };
    std::ostringstream s;
    Open(s, kWidth, kHeight, "Error against reject (falling is better)");
    // The loop counts whole percents; adding 0.5 before truncating turns, for example, 24.999999
    // back into 25, so the top tick is still drawn.
    for (int t = 0; t <= int(shareTop * 100 + 0.5); t += shareStep) {
        Line(s, px(t / 100.0), y0, px(t / 100.0), y1, "stroke:#ddd");
        Text(s, px(t / 100.0), y1 + 16, std::to_string(t) + " %");
    }
    for (int t = 0; t <= int(fnmrTop * 100 + 0.5); t += fnmrStep) {
        Line(s, x0, py(t / 100.0), x1, py(t / 100.0), "stroke:#ddd");
        Text(s, x0 - 6, py(t / 100.0) + 4, std::to_string(t) + " %", "end");
    }
    s << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << x1 - x0 << "\" height=\"" << y1 - y0
      << "\" fill=\"none\" stroke=\"#333\"/>\n";
    Text(s, (x0 + x1) / 2, kHeight - 14, "Genuine pairs dropped, lowest quality first");
    Text(s, 16, (y0 + y1) / 2, "FNMR of the rest (at FMR 0.1 %)", "middle",
         (" transform=\"rotate(-90 16 " + Num((y0 + y1) / 2) + ")\"").c_str());
    for (size_t i = 0; i < series.size(); ++i) {
        const RejectSeries& r = series[i];
        const char* colour = r.emphasised ? "#000" : SeriesColour(int(i));
        s << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << (r.emphasised ? 2.5 : 1.5)
          << "\" points=\"";
        for (const RejectPoint& p : r.points) s << Num(px(p.rejected)) << ',' << Num(py(p.fnmr)) << ' ';
        s << "\"/>\n";
        const double ly = y0 + 10 + 18 * double(i);
        Line(s, x1 + 12, ly, x1 + 32, ly,
             (std::string("stroke:") + colour + ";stroke-width:" + (r.emphasised ? "2.5" : "1.5")).c_str());
        Text(s, x1 + 36, ly + 4, r.label, "start");
    }
    s << "</svg>\n";
    return s.str();
}

std::string HistogramSvg(const std::vector<HistogramSeries>& series, const HistogramOptions& o) {
    constexpr int kWidth = 640, kHeight = 300;
    // Both bounds start from the first value seen (`any` is still false), so negative values work.
    // With no values and no marker, the range stays 0..1.
    int lowest = 0, highest = 1;
    bool any = false;
    for (const HistogramSeries& h : series)
        for (int v : h.values) {
            lowest = any ? std::min(lowest, v) : v;
            highest = any ? std::max(highest, v) : v;
            any = true;
        }
    // The marker value widens the range so that its line always falls inside the bars' axis.
    if (o.marker) {
        lowest = any ? std::min(lowest, o.markerValue) : o.markerValue;
        highest = any ? std::max(highest, o.markerValue) : o.markerValue;
    }
    // A clip applies only when overflowAt lies strictly inside the data range. overflowAt = 0 with
    // no negative values never clips, because 0 > lowest fails.
    const bool clipped = o.overflowAt > lowest && highest > o.overflowAt;
    if (clipped) highest = o.overflowAt;
    // The bin width gives at most 40 bins over the whole values covered, and `first` is lowest
    // floored to a multiple of it; floor also handles negatives, e.g. -3 with step 5 becomes -5.
    // Example: values 3..120 span 118, so step 5 (118 / 5 = 23.6), first 0, bins = 120 / 5 + 1 =
    // 25, and lastStart = 120.
    const int step = RoundStep(double(highest - lowest + 1), 40);
    const int first = int(std::floor(double(lowest) / step)) * step;
    const int bins = (highest - first) / step + 1;
    // With a clip, the last bin holds every value from its start up.
    const int lastStart = first + (bins - 1) * step;
    std::vector<std::vector<double>> heights(series.size(), std::vector<double>(size_t(bins), 0));
    double top = 0;
    for (size_t i = 0; i < series.size(); ++i) {
        // In share mode, each value adds 100 / n, so one series' bars sum to 100 whatever its
        // size; an empty series adds nothing.
        const double unit = o.shares && !series[i].values.empty() ? 100.0 / double(series[i].values.size()) : 1;
        // With a clip, values are capped at lastStart before binning, so 500 lands in the bin
        // starting at 120 in the example above. v - first is never negative, because first <=
        // lowest.
        for (int v : series[i].values) heights[i][size_t((std::min(v, clipped ? lastStart : v) - first) / step)] += unit;
        for (double h : heights[i]) top = std::max(top, h);
    }
    // The y step gives at most 5 gridlines over the tallest bar, treated as at least 1 so an empty
    // chart still has a scale. yTop is rounded up to whole steps: a top of 37.5 gives step 10 and
    // yTop 40.
    const int yStep = RoundStep(std::max(top, 1.0), 5);
    const double yTop = std::max(1.0, std::ceil(top / yStep)) * yStep;
    const double x0 = kLeft, x1 = kWidth - kRight, y0 = kTop + 8, y1 = kHeight - kBottom;
    auto px = [&](double value) { return x0 + (x1 - x0) * (value - first) / (double(bins) * step); };
    auto py = [&](double h) { return y1 - (y1 - y0) * h / yTop; };

    std::ostringstream s;
    Open(s, kWidth, kHeight, o.title);
    // yStep is whole, so in share mode Num(v) always ends in ".0", and cutting its last two
    // characters turns "20.0" into "20 %".
    for (double v = 0; v <= yTop + 1e-9; v += yStep) {
        Line(s, x0, py(v), x1, py(v), "stroke:#e4e4e4");
        Text(s, x0 - 6, py(v) + 4, o.shares ? Num(v).substr(0, Num(v).size() - 2) + " %" : std::to_string(int(v)),
             "end");
    }
    // The x labels get a round step for about 10 labels over the bins' full width. They start at
    // the first multiple of that step at or above `first`.
    const int xStep = RoundStep(double(bins) * step, 10);
    for (int v = int(std::ceil(double(first) / xStep)) * xStep; v < first + bins * step; v += xStep) {
        // In the break below, 30 px is the room held clear so a tick label does not run into the
        // "≥" label of the clipped bin.
        if (clipped && px(v + 0.5) > px(lastStart) - 30) break;  // room for the clip's own label
        // Bars span value - 1/2 to value + 1/2, so a tick sits mid-bar.
        const double x = px(v + 0.5);
        Line(s, x, y1, x, y1 + 4, "stroke:#333");
        Text(s, x, y1 + 17, std::to_string(v));
    }
    // Series are layered in order with 0.55 opacity, so overlapping bars stay visible. Empty bins
    // are skipped. Each bar is shifted right by 0.5 px and shortened by 1 px, with a minimum width
    // of 1 px, so neighbouring bars show a gap.
    for (size_t i = 0; i < series.size(); ++i)
        for (int b = 0; b < bins; ++b) {
            if (heights[i][size_t(b)] == 0) continue;
            const double bx = px(first + b * step), bw = px(first + (b + 1) * step) - bx;
            s << "<rect x=\"" << Num(bx + 0.5) << "\" y=\"" << Num(py(heights[i][size_t(b)])) << "\" width=\""
              << Num(std::max(1.0, bw - 1)) << "\" height=\"" << Num(y1 - py(heights[i][size_t(b)]))
              << "\" fill=\"" << SeriesColour(int(i)) << "\" fill-opacity=\"0.55\"/>\n";
        }
    // The clipped bin is labelled "≥N" (U+2265) at its centre, in the space the tick loop kept
    // clear.
    if (clipped) Text(s, px(lastStart + step / 2.0), y1 + 17, "\u2265" + std::to_string(lastStart));
    Line(s, x0, y1, x1, y1, "stroke:#333");
    Line(s, x0, y0, x0, y1, "stroke:#333");
    Text(s, (x0 + x1) / 2, kHeight - 14, o.xLabel + (step > 1 ? " (bins of " + std::to_string(step) + ")" : ""));
    const std::string yLabel = o.shares ? "share of pairs" : "count";
    Text(s, 16, (y0 + y1) / 2, yLabel, "middle", (" transform=\"rotate(-90 16 " + Num((y0 + y1) / 2) + ")\"").c_str());
    // The marker is drawn after the bars so it stays on top. It starts 4 px above the plot, and
    // its label goes to the right of the line.
    if (o.marker) {
        const double mx = px(o.markerValue);
        Line(s, mx, y0 - 4, mx, y1, "stroke:#000;stroke-width:1.5;stroke-dasharray:5 3");
        Text(s, mx + 4, y0 + 4, o.markerLabel, "start", " font-weight=\"bold\"");
    }
    // The legend is laid out right to left from the last series, each entry's width estimated at 7
    // px per character plus 24 px for the swatch and the gap. This way the entries read in series
    // order and end 10 px from the right edge. Each label carries its series' count of values.
    double lx = x1 - 10;
    for (size_t i = series.size(); i-- > 0;) {
        const std::string label = series[i].label + " (" + std::to_string(series[i].values.size()) + ")";
        lx -= 7.0 * double(label.size()) + 24;
        s << "<rect x=\"" << Num(lx) << "\" y=\"" << Num(y0 - 2) << "\" width=\"12\" height=\"12\" fill=\""
          << SeriesColour(int(i)) << "\" fill-opacity=\"0.55\"/>\n";
        Text(s, lx + 16, y0 + 8, label, "start");
    }
    s << "</svg>\n";
    return s.str();
}

}  // namespace revad::tooling
