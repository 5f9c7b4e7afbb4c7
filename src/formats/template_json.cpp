// The JSON form of a template, for the tool and the Python package (librevad has no JSON).
#include <nlohmann/json.hpp>

#include "formats/template_formats.h"
#include "formats/json_names.h"
#include "quality/print_quality.h"

namespace revad::formats {

namespace {

using Json = nlohmann::ordered_json;

const char* KindName(int kind) { return kind == 0 ? "ending" : "bifurcation"; }

bool SummaryCell(const CharTemplate& t, int row, int col) { return (t.maskSummary[row] >> (15 - col)) & 1; }

Json PointsJson(const std::vector<TemplatePoint>& points) {
    Json a = Json::array();
    for (const TemplatePoint& p : points) a.push_back({{"x", p.x}, {"y", p.y}});
    return a;
}

// A file name need not be UTF-8; its stray bytes become U+FFFD rather than stopping the write.
std::string Text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Top-level keys one per line, list entries one per line, the rest compact:
// easy to read and to diff.
std::string Layout(const Json& j) {
    std::string out = "{\n";
    size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        out += "  " + Text(Json(it.key())) + ": ";
        const Json& v = it.value();
        if (v.is_array() && !v.empty() && (v[0].is_object() || v[0].is_string())) {
            out += "[\n";
            for (size_t k = 0; k < v.size(); ++k) out += "    " + Text(v[k]) + (k + 1 < v.size() ? ",\n" : "\n");
            out += "  ]";
        } else {
            out += Text(v);
        }
        out += i + 1 < j.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

}  // namespace

std::string TemplateJson(const CharTemplate& t, int result, const SourceInfo* source, const std::string& input,
                         const std::string& rejected) {
    Json j;
    j["input"] = input;
    if (!IsValidUtf8(input)) j["input_base64"] = Base64(input);
    j["result"] = result;
    if (!rejected.empty()) j["rejected"] = rejected;
    j["image_score"] = t.imageScore;
    if (t.quality >= 0) {
        Json feedback = Json::array();
        for (int bit = 0; bit < kQualityFlagCount; ++bit) {
            const unsigned flag = 1u << bit;
            if (!(t.qualityFlags & flag)) continue;
            Json item = {{"code", QualityFlagName(flag)}, {"message", QualityFlagMessage(flag)}};
            if (flag == kQualityWrongResolution) item["likely_dpi"] = t.likelyDpi;
            feedback.push_back(item);
        }
        j["quality"] = t.quality;
        j["feedback"] = feedback;
    }
    j["minutia_count"] = t.minutiae.size();
    Json minutiae = Json::array();
    for (const TemplateMinutia& m : t.minutiae)
        minutiae.push_back({{"x", m.x},
                            {"y", m.y},
                            {"direction", m.direction},
                            {"quality", m.quality},
                            {"kind", KindName(m.kind)}});
    j["minutiae"] = minutiae;
    j["cores"] = PointsJson(t.cores);
    j["core_from_fallback"] = t.fallbackCore;
    if (source != nullptr) j["deltas"] = PointsJson(t.deltas);
    Json mask = Json::array();
    if (t.HasTemplate())
        for (int r = 0; r < 17; ++r) {
            std::string row;
            for (int c = 0; c < 15; ++c) row += SummaryCell(t, r, c) ? '1' : '0';
            mask.push_back(row);
        }
    j["mask_summary"] = mask;
    if (source != nullptr) {
        j["source"] = {{"width", source->width},
                       {"height", source->height},
                       {"dpi", {source->dpiX, source->dpiY}},
                       {"dpi_from", source->dpiSource},
                       {"resampled_size", {source->scaledWidth, source->scaledHeight}},
                       {"window_origin", {source->originX, source->originY}}};
    }
    return Layout(j);
}

}  // namespace revad::formats
