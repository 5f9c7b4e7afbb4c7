#pragma once
// What the Python module hands out: a character file with its content read by
// the tool's template reader, and for a pipeline run also what only the run knows.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "common/image.h"
#include "template_formats.h"

namespace revad::python {

struct Template {
    bool ok = false;
    std::array<uint8_t, kCharFileSize> charFile{};
    formats::CharTemplate content;
    bool fromImage = false;  // the block mask and the delta are known
    std::array<uint8_t, kBlockCount> blockMask{};
    // Not part of the template's identity: where it came from and why it is not one.
    std::optional<formats::SourceInfo> source;  // a run of the pipeline on an input
    std::string rejected;  // the image score was too low for a fingerprint
    std::string error;     // the input could not be read or framed (extract_many)
};

bool SameMinutia(const formats::TemplateMinutia& a, const formats::TemplateMinutia& b);
bool operator==(const Template& a, const Template& b);

// Reads a character file; nullopt, with the reason, for bytes that are not one.
// A file of a failed extraction gives a template with ok false.
std::optional<Template> TemplateFromCharFile(const uint8_t* bytes, std::string* error);

// The template of one pipeline run.
Template TemplateFromRun(const uint8_t* charFile, int result, const PipelineState& state);

}  // namespace revad::python
