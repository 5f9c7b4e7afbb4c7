/*
 * Reads template files with checks on their type and size, converts them to the format the
 * output's extension names, decides for `revad convert` whether an input goes to template or image
 * conversion, and prints a parsed ISO, ANSI or .xyt template as aligned text or as JSON.
 * ConvertFile routes the request: a template extension goes to ConvertTemplateFile, which reads
 * the file through ReadTemplateFile, detects the format, converts it and writes it atomically. Any
 * other output is passed to image conversion, after a look at the input's first bytes.
 * DecodeRecordOrXyt parses once and hands the template to Text or JsonText, which share KindName
 * and StoredAngle so both outputs describe each minutia alike.
 */
#include "batch/template_files.h"

#include "io/input_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "batch/convert_image.h"
#include "formats/json_names.h"
#include "match/matcher.h"
#include "formats/template_convert.h"
#include "io/output_file.h"

namespace revad::tooling {

namespace {

using Json = nlohmann::ordered_json;

// The lowercased text after the last dot of the final path component, or empty. A dot before the
// last slash belongs to a folder, so "dir.v2/file" gives "", and "file." also gives "".
std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The value of the JSON "format" key; an enum value outside the four cases gives "".
const char* FormatCode(match::TemplateFormat f) {
    switch (f) {
        case match::TemplateFormat::CharFile: return "charfile";
        case match::TemplateFormat::Iso: return "iso";
        case match::TemplateFormat::Ansi: return "ansi";
        case match::TemplateFormat::Xyt: return "xyt";
    }
    return "";
}

// .xyt records no kinds at all; a record's type 00 is the standards' "other".
const char* KindName(const match::Template& t, match::MinutiaKind kind) {
    // Every .xyt minutia prints as "unknown" whatever its kind field holds, since the file stores
    // no kinds.
    if (t.format == match::TemplateFormat::Xyt) return "unknown";
    switch (kind) {
        case match::MinutiaKind::Ending: return "ending";
        case match::MinutiaKind::Bifurcation: return "bifurcation";
        case match::MinutiaKind::Other: break;
    }
    return "other";
}

// Explains the "angle" column. ISO and ANSI keep their own stored units; every other format falls
// to the .xyt note.
const char* AngleNote(match::TemplateFormat f) {
    switch (f) {
        case match::TemplateFormat::Iso: return "angle: as stored, units of 360/256 degrees counter-clockwise";
        case match::TemplateFormat::Ansi: return "angle: as stored, units of 2 degrees counter-clockwise";
        default: break;
    }
    return "angle: theta as stored, degrees counter-clockwise, turned half a turn; y as stored = height - y";
}

// One line per point, numbered from 1, or the single line "no core" or "no delta" when there are
// none.
std::string PointsText(const std::vector<match::TemplatePoint>& points, const char* what) {
    if (points.empty()) return std::string("no ") + what + "\n";
    std::string out;
    char line[80];
    for (size_t i = 0; i < points.size(); ++i) {
        std::snprintf(line, sizeof line, "%s %zu: x %d, y %d\n", what, i + 1, points[i].x, points[i].y);
        out += line;
    }
    return out;
}

std::string Text(const match::Template& t, const std::string& input) {
    const bool record = t.format != match::TemplateFormat::Xyt;
    std::string out;
    char line[240];
    // snprintf cuts anything past 239 characters, so a very long input path shortens the header
    // line rather than overflowing it.
    std::snprintf(line, sizeof line, "%s: %s, %zu minutiae", input.c_str(), match::TemplateFormatName(t.format),
                  t.minutiae.size());
    out += line;
    if (record) {
        std::snprintf(line, sizeof line, ", finger quality %d\n", t.record.fingerQuality);
        out += line;
        // viewImpression packs the view in its high nibble and the impression type in its low one:
        // 0x12 prints view 1, impression type 2.
        std::snprintf(line, sizeof line,
                      "image %d x %d pixels at %d x %d pixels/cm; finger position %d, view %d, impression type %d, "
                      "equipment 0x%04X",
                      t.width, t.height, t.resolutionX, t.resolutionY, t.record.fingerPosition,
                      t.record.viewImpression >> 4, t.record.viewImpression & 15, unsigned(t.record.equipment));
        out += line;
        if (t.format == match::TemplateFormat::Ansi) {
            std::snprintf(line, sizeof line, ", product id 0x%08X", unsigned(t.record.productId));
            out += line;
        }
        if (t.record.views > 1) {
            std::snprintf(line, sizeof line, "; the first of %d finger views", t.record.views);
            out += line;
        }
        out += "\n" + PointsText(t.cores, "core") + PointsText(t.deltas, "delta");
    } else {
        // .xyt has no record header, so only the height is shown, which its bottom-up y values
        // need.
        out += " (no kinds; y counted from the bottom of a " + std::to_string(t.height) + "-row image)\n";
    }
    out += "   #    x    y  dir  qual  kind         angle\n";
    for (size_t i = 0; i < t.minutiae.size(); ++i) {
        const match::Minutia& m = t.minutiae[i];
        std::snprintf(line, sizeof line, "%4zu  %3d  %3d  %3d  %4d  %-11s  %3d\n", i + 1, m.x, m.y, m.direction,
                      m.quality, KindName(t, m.kind), formats::StoredAngle(t.format, m.direction));
        out += line;
    }
    out += "x, y from the top left; dir: degrees clockwise from east as displayed, as in a character file;\n";
    out += std::string(AngleNote(t.format)) + "\n";
    return out;
}

Json PointsJson(const std::vector<match::TemplatePoint>& points) {
    Json a = Json::array();
    for (const match::TemplatePoint& p : points) a.push_back({{"x", p.x}, {"y", p.y}});
    return a;
}

// One-line dump whose invalid UTF-8 is replaced instead of throwing, which is why JsonText adds
// input_base64.
std::string Dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The layout of the character file's JSON: top-level keys and list entries one per line.
std::string Layout(const Json& j) {
    std::string out = "{\n";
    size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        out += "  " + Dump(Json(it.key())) + ": ";
        const Json& v = it.value();
        if (v.is_array() && !v.empty() && v[0].is_object()) {
            out += "[\n";
            for (size_t k = 0; k < v.size(); ++k) out += "    " + Dump(v[k]) + (k + 1 < v.size() ? ",\n" : "\n");
            out += "  ]";
        } else {
            out += Dump(v);
        }
        out += i + 1 < j.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

std::string JsonText(const match::Template& t, const std::string& input) {
    Json j;
    j["input"] = input;
    // A path that is not valid UTF-8 comes out of Dump with replacement characters, so its exact
    // bytes are carried as base64 too.
    if (!formats::IsValidUtf8(input)) j["input_base64"] = formats::Base64(input);
    j["format"] = FormatCode(t.format);
    if (t.format != match::TemplateFormat::Xyt) {
        j["width"] = t.width;
        j["height"] = t.height;
        j["resolution"] = {t.resolutionX, t.resolutionY};
        j["finger_views"] = t.record.views;
        j["finger_position"] = t.record.fingerPosition;
        j["view"] = t.record.viewImpression >> 4;
        j["impression"] = t.record.viewImpression & 15;
        j["finger_quality"] = t.record.fingerQuality;
        j["equipment"] = t.record.equipment;
        if (t.format == match::TemplateFormat::Ansi) j["product_id"] = t.record.productId;
    } else {
        // As in Text, .xyt carries only the height, for reading its y values from the bottom.
        j["height"] = t.height;
    }
    j["minutia_count"] = t.minutiae.size();
    Json minutiae = Json::array();
    for (const match::Minutia& m : t.minutiae)
        minutiae.push_back({{"x", m.x},
                            {"y", m.y},
                            {"direction", m.direction},
                            {"quality", m.quality},
                            {"kind", KindName(t, m.kind)},
                            {"angle", formats::StoredAngle(t.format, m.direction)}});
    j["minutiae"] = minutiae;
    if (t.format != match::TemplateFormat::Xyt) {
        j["cores"] = PointsJson(t.cores);
        j["deltas"] = PointsJson(t.deltas);
    }
    return Layout(j);
}

}  // namespace

// Only the name is checked; the target found is discarded.
bool IsTemplateOutput(const std::string& path) {
    formats::ConvertTarget target;
    return formats::ConvertTargetFromName(Extension(path), &target);
}

// stat comes before fopen, so a folder, device or FIFO is refused without being opened, and the
// size limit is checked before any allocation.
bool ReadTemplateFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = io::FileErrorText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "is a folder";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    if (size_t(st.st_size) > kMaxTemplateFileBytes) {
        *error = std::to_string(st.st_size) + " bytes: larger than any template";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open file: " + io::FileErrorText(errno);
        return false;
    }
    bytes->resize(size_t(st.st_size));
    // Reading exactly st_size bytes and then hitting EOF rejects a file that shrank or grew since
    // stat. On failure bytes keeps its resized contents.
    const bool ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size() && std::fgetc(f) == EOF;
    std::fclose(f);
    if (!ok) *error = "cannot read file";
    return ok;
}

bool ConvertTemplateFile(const std::string& input, const std::string& output, std::string* error) {
    formats::ConvertTarget target;
    if (!formats::ConvertTargetFromName(Extension(output), &target)) {
        *error = output + ": a template output must end in .iso, .ansi or .xyt";
        return false;
    }
    std::vector<uint8_t> in, out;
    std::string why;
    if (!ReadTemplateFile(input, &in, &why)) {
        *error = input + ": " + why;
        return false;
    }
    // ReadTemplateFile accepts an empty regular file, so emptiness is refused here.
    if (in.empty()) {
        *error = input + ": empty file";
        return false;
    }
    match::TemplateFormat format;
    // Detection before conversion gives input that is not a template a message pointing to extract
    // instead of a parse error.
    if (!match::DetectTemplateFormat(in.data(), in.size(), &format)) {
        *error = input + ": not a template (a character file, an ISO/ANSI record or .xyt text); "
                         "revad extract makes templates from images";
        return false;
    }
    if (!formats::ConvertTemplateBytes(in.data(), in.size(), target, &out, &why)) {
        *error = input + ": " + why;
        return false;
    }
    if (!io::WriteFileAtomically(output, out, &why)) {
        *error = output + ": " + why;
        return false;
    }
    return true;
}

bool ConvertFile(const std::string& input, const std::string& output, double bitrate, std::string* error) {
    // The order matters: a template extension wins first, then .bin is refused, and only then is
    // the input sniffed as a possible template.
    if (IsTemplateOutput(output)) return ConvertTemplateFile(input, output, error);
    if (Extension(output) == "bin") {
        *error = output + ": character files come from images only (revad extract): the other formats lack its "
                          "mask summary and cores";
        return false;
    }
    // A template's first bytes, to say what to do with it rather than fail as an unknown image.
    uint8_t head[8] = {};
    struct stat st;
    // The sniff runs only for a regular file that opens; otherwise nothing is said here and
    // ConvertImage reports the problem.
    if (std::FILE* f = stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::fopen(input.c_str(), "rb") : nullptr) {
        const size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        // A record needs all 8 bytes read and the "FMR\0" magic; a character file is exactly 256
        // bytes beginning 0x03 0x01.
        const bool record = n == sizeof head && std::memcmp(head, "FMR\0", 4) == 0;
        const bool charFile = st.st_size == 256 && head[0] == 0x03 && head[1] == 0x01;
        if (record || charFile) {
            *error = input + ": a template, not an image: convert writes templates as .iso, .ansi or .xyt";
            return false;
        }
    }
    return ConvertImage(input, output, bitrate, error);
}

bool IsRecordOrXyt(const std::vector<uint8_t>& bytes) {
    match::TemplateFormat format;
    // Empty input is refused before detection runs.
    return !bytes.empty() && match::DetectTemplateFormat(bytes.data(), bytes.size(), &format) &&
           format != match::TemplateFormat::CharFile;
}

bool DecodeRecordOrXyt(const std::vector<uint8_t>& bytes, const std::string& input, bool json, std::string* out,
                       std::string* error) {
    match::Template t;
    // On failure error holds ParseTemplate's reason and out is left as it was.
    if (!match::ParseTemplate(bytes.data(), bytes.size(), &t, error)) return false;
    *out = json ? JsonText(t, input) : Text(t, input);
    return true;
}

}  // namespace revad::tooling
