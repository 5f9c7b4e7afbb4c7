#pragma once
// Runs the built revad program with a shell command line and keeps its exit status and output.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"

namespace revad::testing {

struct ToolRun {
    int status;
    std::string err;
    std::string out;
};

// args is appended to the program's path as written: quote what the shell must not split.
inline ToolRun Revad(const std::string& args) {
    namespace fs = std::filesystem;
    const std::string tag = std::to_string(getpid());
    const fs::path errFile = fs::temp_directory_path() / ("revad-err-" + tag);
    const fs::path outFile = fs::temp_directory_path() / ("revad-out-" + tag);
    const std::string cmd = std::string(REVAD_TOOL) + " " + args + " >" + outFile.string() + " 2>" + errFile.string();
    const int raw = std::system(cmd.c_str());
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(errFile), Slurp(outFile)};
    fs::remove(errFile);
    fs::remove(outFile);
    return r;
}

}  // namespace revad::testing
