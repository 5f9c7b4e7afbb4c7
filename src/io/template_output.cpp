/*
 * Turns a format list into Format bits, plans inputs through PlanBatch, and builds and writes the
 * files of one extraction. RunTemplate gives the CharTemplate of a run, TemplateFiles renders it
 * with the character file into (path, bytes) pairs named from a base, and WriteTemplateFiles
 * writes that list. WriteTemplateFiles creates the base's folder first, then writes each file
 * through WriteFileAtomically.
 */
#include "io/template_output.h"

#include <filesystem>
#include <sstream>

#include "io/output_file.h"

namespace revad::io {

namespace fs = std::filesystem;
using formats::CharTemplate;
using formats::SourceInfo;

namespace {

struct FormatEntry {
    const char* name;
    Format bit;
};
constexpr FormatEntry kFormats[] = {{"bin", kBin}, {"json", kJson}, {"xyt", kXyt}, {"iso", kIso}, {"ansi", kAnsi}};

}  // namespace

// Empty items are skipped and repeated names only set their bit again, so "json,,xyt,json" gives 2
// | 4 = 6. "all" sets every bit.
bool ParseFormats(const std::string& list, unsigned* formats, std::string* error) {
    *formats = 0;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        bool known = false;
        for (const FormatEntry& f : kFormats)
            if (item == f.name) {
                *formats |= f.bit;
                known = true;
            }
        if (item == "all") {
            *formats = kBin | kJson | kXyt | kIso | kAnsi;
            known = true;
        }
        if (!known) {
            *error = "unknown format '" + item + "' (choose from bin, json, xyt, iso, ansi, all)";
            return false;
        }
    }
    // A list of commas only, or an empty one, ends here with no bits.
    if (*formats == 0) {
        *error = "no format given";
        return false;
    }
    return true;
}

std::vector<PlannedInput> PlanInputs(const std::vector<std::string>& inputs, const std::string& outDir,
                                     std::vector<PlanError>* errors) {
    InputPlan plan = PlanBatch(inputs, outDir);
    // Appends, so errors already in *errors are kept.
    errors->insert(errors->end(), plan.errors.begin(), plan.errors.end());
    return std::move(plan.inputs);
}

TemplateFileList TemplateFiles(const std::string& base, unsigned formats, const uint8_t* charFile, int result,
                               const CharTemplate& t, const SourceInfo& source) {
    TemplateFileList files;
    // Copies the text's characters as bytes under base plus the extension.
    auto add = [&](const char* extension, const std::string& text) {
        files.push_back({base + extension, std::vector<uint8_t>(text.begin(), text.end())});
    };
    // A failed extraction has no template to export; its JSON says so.
    if (result == 1 && (formats & kBin)) files.push_back({base + ".bin", {charFile, charFile + kCharFileSize}});
    if (formats & kJson) add(".json", TemplateJson(t, result, &source, source.input));
    if (result == 1 && (formats & kXyt)) add(".xyt", TemplateXyt(t));
    if (result == 1 && (formats & kIso)) files.push_back({base + ".iso", IsoRecord(t)});
    if (result == 1 && (formats & kAnsi)) files.push_back({base + ".ansi", AnsiRecord(t)});
    return files;
}

bool EnsureFolder(const std::string& name, std::string* error) {
    // An empty name, as parent_path gives for a bare file name, needs no creating.
    if (name.empty()) return true;
    const fs::path folder(name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // is_directory is checked as well as ec, which also catches a name that exists as something
    // other than a folder.
    if (ec || !fs::is_directory(folder)) {
        *error = "cannot create folder " + folder.string() + (ec ? ": " + ec.message() : "");
        return false;
    }
    return true;
}

bool WriteTemplateFiles(const std::string& base, const TemplateFileList& files, std::string* error) {
    // An empty list creates no folder and succeeds. Files written before a failing one stay on
    // disk.
    if (!files.empty() && !EnsureFolder(fs::path(base).parent_path().string(), error)) return false;
    for (const auto& [path, bytes] : files)
        if (!WriteFileAtomically(path, bytes, error)) return false;
    return true;
}

CharTemplate RunTemplate(const uint8_t* charFile, int result, const PipelineState& state) {
    CharTemplate t;
    std::string error;
    const RefPoint& r = state.refPoint;
    if (result == 1) {
        // Any read error is ignored, and t keeps whatever was read.
        ReadCharTemplate(charFile, kCharFileSize, &t, &error);
    } else {
        // A core at (0, 0) counts as absent.
        if (r.core1X != 0 || r.core1Y != 0) t.cores.push_back({r.core1X, r.core1Y});
        // A delta equal to FALLBACK_MARK flags the first core as a fallback and drops the second
        // core.
        const bool fallback = r.deltaX == FALLBACK_MARK.x && r.deltaY == FALLBACK_MARK.y;
        t.fallbackCore = fallback;
        if (!fallback && (r.core2X != 0 || r.core2Y != 0)) t.cores.push_back({r.core2X, r.core2Y});
    }
    // For any result, the delta is added only when it is neither the fallback mark nor (0, 0).
    const bool fallback = r.deltaX == FALLBACK_MARK.x && r.deltaY == FALLBACK_MARK.y;
    if (!fallback && (r.deltaX != 0 || r.deltaY != 0)) t.deltas.push_back({r.deltaX, r.deltaY});
    return t;
}

}  // namespace revad::io
