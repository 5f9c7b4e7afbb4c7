#pragma once
// Which files a `revad extract` run reads and where each one's outputs go.
#include <string>
#include <vector>

namespace revad::tooling {

// "-" as an input: one image read from standard input.
inline constexpr const char* kStdinInput = "-";

struct PlannedInput {
    std::string input;  // as the user will recognise it
    std::string base;   // output path without extension
    // Another input's outputs would land on the same names: this one is not run.
    std::string clashesWith;
};

struct InputPlan {
    std::vector<PlannedInput> inputs;
    std::vector<std::string> errors;   // arguments that named nothing readable, one line each
    std::vector<std::string> skipped;  // files in the folders whose type is not read
};

// Folders are searched recursively; the tool's own outputs found in them are
// not inputs. With an output folder and more than one input, each input
// folder's outputs go into a subfolder named after it.
InputPlan PlanInputs(const std::vector<std::string>& arguments, const std::string& outDir);

// An overlay picture or a stage dump file that this tool writes.
bool IsOwnOutput(const std::string& fileName);

}  // namespace revad::tooling
