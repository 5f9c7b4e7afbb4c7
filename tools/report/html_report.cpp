#include "report/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "report/svg_chart.h"

namespace revad::tooling {

namespace {

namespace fs = std::filesystem;

constexpr int kPairThumbWidth = 720;
constexpr int kPrintThumbWidth = 256;
constexpr int kJpegQuality = 75;

constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:24px auto;max-width:1560px;padding:0 16px;color:#222;background:#fff}
h1{font-size:24px;margin-bottom:4px}h2{font-size:19px;margin-top:32px;border-bottom:1px solid #ccc}
p.meta{color:#555;margin-top:0}
table{border-collapse:collapse;margin:8px 0}th,td{padding:4px 10px;border-bottom:1px solid #ddd;text-align:right}
th{background:#f2f2f2}td:first-child,th:first-child{text-align:left}tr.pooled td{font-weight:bold;border-top:2px solid #999}
.charts{display:flex;flex-wrap:wrap;gap:12px}.charts svg{border:1px solid #ddd}
.gallery{display:flex;flex-wrap:wrap;gap:14px}figure{margin:0;border:1px solid #ccc;padding:6px;background:#fafafa}
figure img{display:block}figcaption{font-size:13px;margin-top:4px;max-width:720px}
figcaption code{font-size:12px;color:#444;word-break:break-all}
dl{font-size:14px}dt{font-weight:bold;float:left;width:150px}dd{margin-left:160px;margin-bottom:4px}
.note{color:#555;font-style:italic}
)";

std::string DataUri(const std::vector<uint8_t>& jpeg) { return "data:image/jpeg;base64," + Base64(jpeg); }

std::string Page(const std::string& title, const std::string& body) {
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (gmtime_r(&now, &tm) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &tm);
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeXml(title) +
           "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" + EscapeXml(title) +
           "</h1>\n<p class=\"meta\">Written by revad on " + when + ".</p>\n" + body + "</body>\n</html>\n";
}

std::string Percent(double rate) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f %%", rate * 100);
    return buffer;
}

std::string Fixed(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

// Each input's path below the folder all of them share: two 110_3.pgm of two
// set folders keep their folder names, and one folder's files are plain names.
std::vector<std::string> NamesBelowSharedFolder(const std::vector<std::string>& paths) {
    std::vector<fs::path> normal;
    for (const std::string& p : paths) normal.push_back(fs::path(p).lexically_normal());
    fs::path shared;
    bool first = true;
    for (const fs::path& p : normal) {
        const fs::path folder = p.parent_path();
        if (first) {
            shared = folder;
            first = false;
            continue;
        }
        fs::path common;
        for (auto a = shared.begin(), b = folder.begin(); a != shared.end() && b != folder.end() && *a == *b; ++a, ++b)
            common /= *a;
        shared = common;
    }
    std::vector<std::string> names;
    for (const fs::path& p : normal) names.push_back(shared.empty() ? p.string() : p.lexically_relative(shared).string());
    return names;
}

std::string ShellWord(const std::string& s) {
    if (s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./+=:,") ==
        std::string::npos)
        return s;
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string AccuracyTable(const Evaluation& e) {
    std::ostringstream o;
    o << "<table>\n<tr><th>set</th><th>prints</th><th>fingers</th><th>failures to extract</th><th>genuine pairs</th>"
         "<th>impostor pairs</th><th>EER</th><th>FMR100</th><th>FMR1000</th><th>ZeroFMR</th>"
         "<th>FMR at "
      << match::kDefaultThreshold << "</th><th>FNMR at " << match::kDefaultThreshold
      << "</th><th>genuine median</th><th>impostor median</th></tr>\n";
    auto row = [&](const EvalSet& s, bool pooled) {
        const bool rated = !s.genuine.empty() && !s.impostor.empty();
        auto rate = [&](double r) { return rated ? Percent(r) : std::string("-"); };
        const DetPoint deployed = RatesAt(s.genuine, s.impostor, match::kDefaultThreshold);
        o << (pooled ? "<tr class=\"pooled\">" : "<tr>") << "<td>" << EscapeXml(s.name) << "</td><td>"
          << s.prints.size() << "</td><td>" << s.fingers << "</td><td>" << s.failures << "</td><td>"
          << s.genuine.size() << "</td><td>" << s.impostor.size() << "</td><td>" << rate(s.rates.eer) << "</td><td>"
          << rate(s.rates.fmr100) << "</td><td>" << rate(s.rates.fmr1000) << "</td><td>" << rate(s.rates.zeroFmr)
          << "</td><td>" << rate(deployed.fmr) << "</td><td>" << rate(deployed.fnmr) << "</td><td>" << Fixed(s.rates.genuineMedian) << "</td><td>" << Fixed(s.rates.impostorMedian)
          << "</td></tr>\n";
    };
    for (const EvalSet& s : e.sets) row(s, false);
    if (e.sets.size() > 1) row(e.pooled, true);
    o << "</table>\n";
    return o.str();
}

constexpr const char* kTerms = R"(<dl>
<dt>genuine pair</dt><dd>two impressions of the same finger; it should score high</dd>
<dt>impostor pair</dt><dd>impressions of two different fingers; it should score low</dd>
<dt>FMR / FNMR</dt><dd>false match rate (impostor pairs at or above a threshold) and false non-match rate (genuine pairs below it)</dd>
<dt>EER</dt><dd>equal error rate: where FMR and FNMR are equal, between two thresholds interpolated on a straight line</dd>
<dt>FMR100, FMR1000</dt><dd>the lowest FNMR at any threshold with FMR at most 1 % and at most 0.1 %</dd>
<dt>ZeroFMR</dt><dd>the lowest FNMR at any threshold with no false match at all</dd>
<dt>FMR, FNMR at T</dt><dd>the two rates at the default threshold T, where the revad tool decides "same finger": what a deployment that keeps the default gets</dd>
<dt>failure to extract</dt><dd>a print that gave no template; each of its pairs counts as a rejection, below every real score</dd>
</dl>
)";

struct GalleryItem {
    const ScoredPair* pair;
    std::string picture;  // data: URI
    int paired = 0;
};

std::string PairCaption(const Evaluation& e, const ScoredPair& p) {
    const EvalSet& s = e.sets[size_t(p.set)];
    const std::string a = Name(s.prints[size_t(p.a)].print.path), b = Name(s.prints[size_t(p.b)].print.path);
    std::string decision = p.score >= match::kDefaultThreshold ? "accepted" : "rejected";
    if (p.score == kRejectScore) decision = "rejected, no template";
    return s.name + ": " + a + " x " + b + ", score " + (p.score == kRejectScore ? "-" : std::to_string(p.score)) +
           " (" + decision + ")";
}

std::string Gallery(const Evaluation& e, const EvaluateOptions& o, bool genuine) {
    std::vector<const ScoredPair*> chosen;
    for (const ScoredPair& p : e.pairs)
        if (p.genuine == genuine) chosen.push_back(&p);
    std::stable_sort(chosen.begin(), chosen.end(), [&](const ScoredPair* a, const ScoredPair* b) {
        return genuine ? a->score < b->score : a->score > b->score;
    });
    const size_t total = chosen.size();
    chosen.resize(std::min(chosen.size(), size_t(std::max(0, o.galleryPairs))));
    std::vector<GalleryItem> items(chosen.size());
    ForEachParallel(chosen.size(), o.jobs, [&](size_t i) {
        thread_local std::unique_ptr<PipelineState> state = std::make_unique<PipelineState>();
        const ScoredPair& p = *chosen[i];
        const EvalSet& s = e.sets[size_t(p.set)];
        const ComparedPrint& a = s.prints[size_t(p.a)].print;
        const ComparedPrint& b = s.prints[size_t(p.b)].print;
        match::Comparison c;
        if (a.usable && b.usable) c = match::Compare(*a.prepared, *b.prepared);
        const Canvas picture = DrawComparison(a.path, b.path, c, PairCaption(e, p), o.frame, *state);
        items[i] = {&p, DataUri(EncodeJpeg(Shrink(picture, kPairThumbWidth), kJpegQuality)), int(c.pairs.size())};
    });
    std::ostringstream h;
    h << "<p class=\"note\">The " << items.size() << (genuine ? " lowest-scoring genuine" : " highest-scoring impostor")
      << " pairs of " << total << ", over all sets. Lines join the minutiae the matcher paired. "
      << (genuine ? "Rejected" : "Accepted") << " at the default threshold of " << match::kDefaultThreshold
      << " when the score is " << (genuine ? "below" : "at or above") << " it.</p>\n<div class=\"gallery\">\n";
    for (const GalleryItem& item : items) {
        const ScoredPair& p = *item.pair;
        const EvalSet& s = e.sets[size_t(p.set)];
        const std::string& a = s.prints[size_t(p.a)].print.path;
        const std::string& b = s.prints[size_t(p.b)].print.path;
        h << "<figure><img src=\"" << item.picture << "\" width=\"" << kPairThumbWidth << "\" alt=\""
          << EscapeXml(PairCaption(e, p)) << "\"><figcaption><b>" << EscapeXml(PairCaption(e, p)) << "</b>, "
          << item.paired << " minutiae paired";
        for (const int k : {p.a, p.b}) {
            const ComparedPrint& print = s.prints[size_t(k)].print;
            if (!print.usable) h << "; " << EscapeXml(Name(print.path)) << ": " << EscapeXml(print.error);
        }
        h << "<br><code>revad show " << EscapeXml(ShellWord(a)) << ' ' << EscapeXml(ShellWord(b))
          << " -o pair.png</code></figcaption></figure>\n";
    }
    h << "</div>\n";
    return h.str();
}

std::string ScoreHistogram(const EvalSet& s) {
    HistogramSeries g{"genuine", {}}, i{"impostor", {}};
    for (int v : s.genuine)
        if (v != kRejectScore) g.values.push_back(v);
    for (int v : s.impostor)
        if (v != kRejectScore) i.values.push_back(v);
    HistogramOptions o;
    o.title = "Scores: " + s.name;
    o.xLabel = "score";
    o.shares = true;
    o.marker = true;
    o.markerValue = match::kDefaultThreshold;
    o.markerLabel = "threshold " + std::to_string(match::kDefaultThreshold);
    // Genuine scores run far above the threshold; what decides is near it.
    o.overflowAt = 4 * match::kDefaultThreshold;
    return HistogramSvg({g, i}, o);
}

const char* StatusName(InputOutcome::Status status) {
    switch (status) {
        case InputOutcome::Template: return "template";
        case InputOutcome::Failed: return "failed extraction";
        case InputOutcome::Unreadable: return "unreadable";
        case InputOutcome::WriteError: return "not written";
        case InputOutcome::Rejected: return "rejected";
        case InputOutcome::Skipped: return "skipped";
        case InputOutcome::NotRun: return "not run (interrupted)";
        default: return "not extracted";
    }
}

}  // namespace

std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (n > 1) v |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) v |= bytes[i + 2];
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

bool IsHtmlPath(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e == ".html" || e == ".htm";
}

std::string EvaluationReportHtml(const Evaluation& e, const EvaluateOptions& o) {
    std::ostringstream b;
    b << "<p>" << e.sets.size() << " set" << (e.sets.size() == 1 ? "" : "s") << ", " << e.pooled.prints.size()
      << " prints, " << e.pairs.size() << " comparisons; impostor pairs: "
      << (e.fvcProtocol ? "first impressions of different fingers only" : "every pair of different fingers")
      << ". Default threshold " << match::kDefaultThreshold << ".</p>\n";
    b << "<p><a href=\"#accuracy\">Accuracy</a> &middot; <a href=\"#det\">DET curves</a> &middot; "
         "<a href=\"#scores\">Score distributions</a> &middot; <a href=\"#genuine\">Hardest genuine pairs</a> "
         "&middot; <a href=\"#impostor\">Hardest impostor pairs</a></p>\n";
    b << "<h2 id=\"accuracy\">Accuracy</h2>\n" << AccuracyTable(e) << kTerms;
    b << "<h2 id=\"det\">DET curves</h2>\n<p class=\"note\">Each curve is the set's false non-match rate against its false match "
         "rate over every threshold; the dashed line is where both are equal; the dot on each curve is the default threshold "
         "of " << match::kDefaultThreshold << ".</p>\n<div class=\"charts\">\n";
    std::vector<DetSeries> det;
    auto series = [&](const std::string& label, const EvalSet& s, bool pooled) {
        det.push_back({label, s.det, int(s.impostor.size()), int(s.genuine.size()), pooled, !s.det.empty(),
                       RatesAt(s.genuine, s.impostor, match::kDefaultThreshold)});
    };
    for (const EvalSet& s : e.sets) series(s.name, s, false);
    if (e.sets.size() > 1) series("pooled", e.pooled, true);
    b << DetChartSvg(det) << "</div>\n";
    if (!e.pooled.reject.empty()) {
        b << "<h2 id=\"reject\">Error against reject</h2>\n<p class=\"note\">Genuine pairs ranked by the lower capture "
             "quality of their two prints; the curve is the false non-match rate of those left after dropping the "
             "lowest share, at each set's threshold for 0.1 % false matches.</p>\n<div class=\"charts\">\n";
        std::vector<RejectSeries> reject;
        for (const EvalSet& s : e.sets) reject.push_back({s.name, s.reject, false});
        if (e.sets.size() > 1) reject.push_back({"pooled", e.pooled.reject, true});
        b << RejectChartSvg(reject) << "</div>\n";
    }
    b << "<h2 id=\"scores\">Score distributions</h2>\n<p class=\"note\">Share of each kind of pair per score bin; rejections "
         "(prints without a template) are left out.</p>\n<div class=\"charts\">\n";
    if (e.sets.size() > 1) b << ScoreHistogram(e.pooled);
    for (const EvalSet& s : e.sets) b << ScoreHistogram(s);
    b << "</div>\n";
    b << "<h2 id=\"genuine\">Hardest genuine pairs</h2>\n" << Gallery(e, o, true);
    b << "<h2 id=\"impostor\">Hardest impostor pairs</h2>\n" << Gallery(e, o, false);
    return Page("revad accuracy evaluation", b.str());
}

std::string ExtractReportHtml(const ExtractSummary& summary, const ExtractOptions& options) {
    std::ostringstream b;
    HistogramSeries minutiae{"templates", {}}, scores{"prints", {}}, qualities{"prints", {}};
    std::vector<const InputOutcome*> ran, problems;
    for (const InputOutcome& r : summary.outcomes) {
        if (r.status == InputOutcome::Template) minutiae.values.push_back(r.minutiae);
        // Rejected prints ran too: their low image scores are why they were rejected.
        if (r.status == InputOutcome::Template || r.status == InputOutcome::Failed ||
            r.status == InputOutcome::Rejected) {
            scores.values.push_back(r.imageScore);
            qualities.values.push_back(r.quality);
            ran.push_back(&r);
        }
        if (r.status != InputOutcome::Template) problems.push_back(&r);
    }
    b << "<h2>Summary</h2>\n<table>\n";
    auto line = [&](const char* what, int n) { b << "<tr><td>" << what << "</td><td>" << n << "</td></tr>\n"; };
    line("files", summary.files);
    line("templates written", summary.templates);
    line("failed extractions", summary.failed);
    line("rejected as not fingerprints", summary.rejected - summary.lowQuality);
    if (summary.lowQuality > 0) line("rejected for low quality", summary.lowQuality);
    for (int bit = 0; bit < kQualityFlagCount; ++bit)
        if (summary.flagged[bit] > 0)
            line((std::string("quality feedback: ") + QualityFlagName(1u << bit)).c_str(), summary.flagged[bit]);
    line("unreadable", summary.unreadable);
    if (summary.skipped > 0) line("skipped (name clashes)", summary.skipped);
    if (summary.writeErrors > 0) line("not written", summary.writeErrors);
    if (summary.badInputs > 0) line("inputs missing or without images", summary.badInputs);
    b << "</table>\n<p>" << Fixed(summary.seconds) << " s in all"
      << (summary.interrupted ? "; interrupted before every input was run" : "") << ".</p>\n";
    b << "<h2>Distributions</h2>\n<div class=\"charts\">\n";
    HistogramOptions mo;
    mo.title = "Minutiae per template";
    mo.xLabel = "minutiae";
    b << HistogramSvg({minutiae}, mo);
    HistogramOptions so;
    so.title = "Image scores";
    so.xLabel = "image score";
    b << HistogramSvg({scores}, so);
    HistogramOptions qo;
    qo.title = "Capture quality";
    qo.xLabel = "quality (0..100)";
    b << HistogramSvg({qualities}, qo) << "</div>\n";

    b << "<h2>Failures and rejects</h2>\n";
    if (problems.empty()) {
        b << "<p>None: every input gave a template.</p>\n";
    } else {
        b << "<table>\n<tr><th>input</th><th>result</th><th>reason</th></tr>\n";
        for (const InputOutcome* r : problems)
            b << "<tr><td>" << EscapeXml(r->input) << "</td><td>" << StatusName(r->status) << "</td><td>"
              << EscapeXml(r->message.empty() && r->status == InputOutcome::Failed ? "too few usable minutiae"
                                                                                    : r->message)
              << "</td></tr>\n";
        b << "</table>\n";
    }

    std::stable_sort(ran.begin(), ran.end(),
                     [](const InputOutcome* a, const InputOutcome* c) { return a->imageScore < c->imageScore; });
    const size_t shown = std::min(ran.size(), size_t(kExtractGalleryCap));
    std::vector<std::string> pictures(shown);
    io::FrameOptions frame;
    frame.declaredDpi = options.dpi;
    frame.exact = options.exact;
    ForEachParallel(shown, options.jobs, [&](size_t i) {
        thread_local std::unique_ptr<PipelineState> state = std::make_unique<PipelineState>();
        match::Template parsed;
        const Canvas overlay = DrawPrintOverlay(ran[i]->input, frame, *state, &parsed);
        pictures[i] = DataUri(EncodeJpeg(Shrink(overlay, kPrintThumbWidth), kJpegQuality));
    });
    std::vector<std::string> inputs;
    for (size_t i = 0; i < shown; ++i) inputs.push_back(ran[i]->input);
    const std::vector<std::string> names = NamesBelowSharedFolder(inputs);
    b << "<h2>Lowest image scores</h2>\n<p class=\"note\">";
    if (shown < ran.size())
        b << "The " << shown << " lowest-scoring of " << ran.size() << " prints; the rest are left out to keep "
          << "this page small (all of them: <code>--overlay</code>).";
    else
        b << "All " << shown << " prints, lowest image score first.";
    b << " Grey marks are minutiae at the edge of the fingerprint area, where a ridge meeting the outline can pass "
         "for one.</p>\n<div class=\"gallery\">\n";
    for (size_t i = 0; i < shown; ++i) {
        const InputOutcome& r = *ran[i];
        b << "<figure><img src=\"" << pictures[i] << "\" width=\"" << kPrintThumbWidth << "\" alt=\""
          << EscapeXml(names[i]) << "\"><figcaption><b>" << EscapeXml(names[i]) << "</b><br>image score "
          << r.imageScore << ", quality " << r.quality << ", "
          << (r.status == InputOutcome::Template   ? std::to_string(r.minutiae) + " minutiae"
              : r.status == InputOutcome::Rejected ? "rejected"
                                                   : "no template")
          << "</figcaption></figure>\n";
    }
    b << "</div>\n";
    return Page("revad extraction report", b.str());
}

}  // namespace revad::tooling
