#pragma once
// Which files a `revad extract` run reads and where each one's outputs go.
#include <string>
#include <vector>

namespace revad::io {

// "-" as an input: one image read from standard input.
inline constexpr const char* kStdinInput = "-";

struct PlannedInput {
    std::string input;  // as the user will recognise it
    std::string base;   // output path without extension
    // Set when the input is not run: another input's outputs would land on the same names.
    std::string error;
};

// An argument that named nothing readable.
struct PlanError {
    std::string argument;
    std::string why;
};

struct InputPlan {
    std::vector<PlannedInput> inputs;
    std::vector<PlanError> errors;
    std::vector<std::string> skipped;  // files in the folders whose type is not read
};

// Folders are searched recursively; the tool's own outputs found in them are
// not inputs. With an output folder and more than one input, each input
// folder's outputs go into a subfolder named after it.
InputPlan PlanBatch(const std::vector<std::string>& arguments, const std::string& outDir);

// An overlay picture or a stage dump file that this tool writes.
bool IsOwnOutput(const std::string& fileName);

}  // namespace revad::io
