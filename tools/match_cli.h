#pragma once
// The command line of `revad match` and `revad identify`.
#include <CLI/CLI.hpp>

#include "batch/match_commands.h"

namespace revad::tooling {

// The help and the check of --fmr, shared by the commands that decide.
extern const char* const kFmrHelp;
CLI::Validator FmrTarget();

class MatchCli {
public:
    explicit MatchCli(CLI::App& app);
    // Whether one of the two commands was chosen, and running it: the exit code.
    bool Chosen() const { return *match_ || *identify_; }
    int Run();

private:
    MatchOptions matchOptions_;
    IdentifyOptions identifyOptions_;
    CLI::App* match_ = nullptr;
    CLI::App* identify_ = nullptr;
};

}  // namespace revad::tooling
