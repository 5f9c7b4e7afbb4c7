#pragma once
// `revad extract`: many image files through the pipeline, in parallel, into
// template files beside them or under an output folder.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "io/input_plan.h"
#include "io/template_output.h"
#include "quality/print_quality.h"
#include "template_formats.h"

namespace revad::tooling {

struct ExtractOptions {
    std::vector<std::string> inputs;
    std::string outDir;  // empty: beside each input
    unsigned formats = io::kBin | io::kJson;
    bool overlay = false;
    int jobs = 1;
    int dpi = 0;  // 0: from the file or 500
    bool exact = false;
    std::string reportPath;
    bool progress = false;  // draw a progress bar on stderr
    int minScore = io::kDefaultMinScore;  // 0: keep every template
    int minQuality = 0;                   // enrolment: below it a template is reported, not written
    bool quiet = false;                   // only errors on stderr, no summary
    bool toStdout = false;                // the one input's character file to out, nothing else written
};

// What became of one input; the report has a line of it.
struct InputOutcome {
    // Skipped: its outputs would overwrite another input's. NotRun: the run was interrupted first.
    enum Status { Template, Failed, Unreadable, WriteError, Rejected, Skipped, NotRun } status = NotRun;
    std::string input;
    std::string base;  // output path without extension
    int minutiae = 0;
    int imageScore = 0;
    int quality = -1;  // -1 when not run
    unsigned qualityFlags = 0;
    int likelyDpi = 0;
    std::vector<formats::TemplatePoint> cores;
    bool framed = false;  // resampled, cropped or padded to 256 x 288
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
    int rejected = 0;
    int lowQuality = 0;  // of the rejected: below --min-quality
    int flagged[kQualityFlagCount] = {};  // prints with each quality fault, by bit
    int skipped = 0;    // name clashes
    int framed = 0;     // resampled, cropped or padded
    std::vector<std::string> otherFiles;  // in the folders, of types not read
    bool interrupted = false;
    double seconds = 0;
    std::vector<InputOutcome> outcomes;
};

// Runs the whole job; messages about single files go to err, the summary to
// out. Returns the exit code: 0 when every input was read and written, else 1;
// 130 when interrupted. An interrupt (SIGINT, SIGTERM) stops it taking new
// inputs; those running finish, and the summary and report of what was done
// are written.
int RunExtract(const ExtractOptions& options, std::FILE* out, std::FILE* err, ExtractSummary* summary = nullptr);

}  // namespace revad::tooling
