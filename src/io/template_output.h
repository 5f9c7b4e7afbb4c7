#pragma once
// The files of one extraction, as `revad extract` and Python's batch write
// them: the character file and its exports beside a base name.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "io/input_plan.h"
#include "quality/print_quality.h"
#include "template_formats.h"

namespace revad::io {

enum Format : unsigned { kBin = 1, kJson = 2, kXyt = 4, kIso = 8, kAnsi = 16 };

inline constexpr int kDefaultMinScore = kNotAPrintImageScore;

// "bin,json" to a set of Format bits; false with the bad name in *error.
bool ParseFormats(const std::string& list, unsigned* formats, std::string* error);

// Finds the image files of the inputs and names their outputs, under outDir
// (empty: beside each input), as PlanBatch does.
std::vector<PlannedInput> PlanInputs(const std::vector<std::string>& inputs, const std::string& outDir,
                                     std::vector<PlanError>* errors);

using TemplateFileList = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// What `revad extract` writes for one input that was read: (path, bytes) for
// each chosen format, named from base. A failed run (result 0) has a JSON only.
TemplateFileList TemplateFiles(const std::string& base, unsigned formats, const uint8_t* charFile, int result,
                               const formats::CharTemplate& t, const formats::SourceInfo& source);

// Creates a folder and its parents; an empty path is the current folder.
bool EnsureFolder(const std::string& folder, std::string* error);

// Creates base's folder and writes each file whole or not at all; false, with
// the reason, at the first that fails.
bool WriteTemplateFiles(const std::string& base, const TemplateFileList& files, std::string* error);

// The template of one pipeline run: the character file's content, plus the
// delta (and, for a failed run, the cores) that only the run knows.
formats::CharTemplate RunTemplate(const uint8_t* charFile, int result, const PipelineState& state);

}  // namespace revad::io
