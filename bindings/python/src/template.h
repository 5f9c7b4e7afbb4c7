#pragma once
// What the Python module hands out: a template read from a character file, and
// for a pipeline run also what only the run knows.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/gen_char_pipeline.h"
#include "common/image.h"

namespace revad::python {

using Point = std::pair<int, int>;

struct Minutia {
    int x = 0, y = 0;
    int direction = 0;  // whole degrees clockwise from east, 0..360
    int quality = 0;    // 0..15
    int kind = 0;       // 0 ridge ending, 1 bifurcation
    bool operator==(const Minutia&) const = default;
};

struct Template {
    bool ok = false;
    std::array<uint8_t, kCharFileSize> charFile{};
    int imageScore = 0;
    std::vector<Minutia> minutiae;  // in the order of the file
    std::vector<Point> cores;
    bool coreFromFallback = false;
    // Known only when the template comes from a run of the pipeline.
    bool fromImage = false;
    std::optional<Point> delta;
    std::array<uint8_t, kBlockCount> blockMask{};
    bool operator==(const Template&) const = default;
};

// Reads a character file; nullopt, with the reason, for bytes that are not one.
// A file of a failed extraction gives a template with ok false.
std::optional<Template> TemplateFromCharFile(const uint8_t* bytes, std::string* error);

// The template of one pipeline run.
Template TemplateFromRun(const uint8_t* charFile, int result, const PipelineState& state);

// The exports of a template with ok set, byte for byte as the command-line tool writes them.
std::vector<uint8_t> ExportIso(const Template& t);
std::vector<uint8_t> ExportAnsi(const Template& t);
std::vector<uint8_t> ExportXyt(const Template& t);

}  // namespace revad::python
