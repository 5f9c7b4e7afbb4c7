#pragma once
// `revad extract`: many image files through the pipeline, in parallel, into
// template files beside them or under an output folder.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "api/gen_char_pipeline.h"
#include "template_formats.h"

namespace revad::tooling {

enum Format : unsigned { kBin = 1, kJson = 2, kXyt = 4, kIso = 8, kAnsi = 16 };

// "bin,json" to a set of Format bits; false with the bad name in *error.
bool ParseFormats(const std::string& list, unsigned* formats, std::string* error);

struct ExtractOptions {
    std::vector<std::string> inputs;
    std::string outDir;  // empty: beside each input
    unsigned formats = kBin | kJson;
    bool overlay = false;
    int jobs = 1;
    int dpi = 0;  // 0: from the file or 500
    bool exact = false;
    std::string reportPath;
    bool progress = false;  // draw a progress bar on stderr
};

// What became of one input; the report has a line of it.
struct InputOutcome {
    enum Status { Template, Failed, Unreadable, WriteError } status = Unreadable;
    std::string input;
    std::string base;  // output path without extension
    int minutiae = 0;
    int imageScore = 0;
    std::vector<TemplatePoint> cores;
    double milliseconds = 0;
    std::string message;
};

struct ExtractSummary {
    int files = 0;
    int templates = 0;
    int failed = 0;
    int unreadable = 0;
    int writeErrors = 0;
    int badInputs = 0;  // arguments that named nothing readable
    double seconds = 0;
    std::vector<InputOutcome> outcomes;
};

// One input of a job and the path its outputs are named from.
struct PlannedInput {
    std::string input;  // as the user will recognise it
    std::string base;   // output path without extension
    std::string error;  // set when the input is refused before it is read
};

// An argument that named nothing to extract.
struct PlanError {
    std::string argument;
    std::string why;
};

// Finds the image files of the inputs and names their outputs, under outDir
// (empty: beside each input). Folders are searched recursively, in name order.
std::vector<PlannedInput> PlanInputs(const std::vector<std::string>& inputs, const std::string& outDir,
                                     std::vector<PlanError>* errors);

using TemplateFileList = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// What `revad extract` writes for one input that was read: (path, bytes) for
// each chosen format, named from base. A failed run (result 0) has a JSON only.
TemplateFileList TemplateFiles(const std::string& base, unsigned formats, const uint8_t* charFile, int result,
                               const CharTemplate& t, const SourceInfo& source);

// Creates base's folder and writes each file whole or not at all; false, with
// the reason, at the first that fails.
bool WriteTemplateFiles(const std::string& base, const TemplateFileList& files, std::string* error);

// Runs the whole job; messages about single files go to err, the summary to
// out. Returns the exit code: 0 when every input was read and written, else 1.
int RunExtract(const ExtractOptions& options, std::FILE* out, std::FILE* err, ExtractSummary* summary = nullptr);

// The template of one pipeline run: the character file's content, plus the
// delta (and, for a failed run, the cores) that only the run knows.
CharTemplate RunTemplate(const uint8_t* charFile, int result, const PipelineState& state);

}  // namespace revad::tooling
