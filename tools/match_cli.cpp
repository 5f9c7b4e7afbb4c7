// The command line of `revad match` and `revad identify`.
#include "common/usable_cores.h"
#include "match_cli.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "match/fmr_thresholds.h"

namespace revad::tooling {

namespace {

// A score threshold: a whole number, 0 or more. (CLI11's own bound would print
// its upper limit, the largest double, in full.)
const CLI::Validator kScoreThreshold(
    [](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE || value < 0 || value > INT_MAX)
            return "a score threshold is a whole number from 0 to " + std::to_string(INT_MAX) + ", not " + text;
        return {};
    },
    "SCORE");

int UsageError(const char* command, const char* what) {
    std::fprintf(stderr, "revad: %s: %s\nRun 'revad %s --help' for more.\n", command, what, command);
    return 2;
}

}  // namespace

const char* const kFmrHelp = "instead of --threshold: the threshold for this false-match rate (1e-3, 1e-4 or 1e-5), "
                             "calibrated for the template formats compared";

CLI::Validator FmrTarget() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            double v = 0;
            try {
                v = std::stod(s);
            } catch (const std::exception&) {
                return "not a number";
            }
            return match::FmrThreshold(match::TemplateFormat::CharFile, v) < 0 ? "must be 1e-3, 1e-4 or 1e-5" : "";
        },
        "1e-3|1e-4|1e-5");
}

MatchCli::MatchCli(CLI::App& app) {
    const int cores = UsableCores();
    matchOptions_.jobs = identifyOptions_.jobs = cores;
    const std::string thresholdHelp =
        "decide \"same finger\" from this score (default " + std::to_string(match::kDefaultThreshold) + ")";

    match_ = app.add_subcommand("match", "Compare templates or images: A against each other file, or listed pairs.\n"
                                         "Exit status: 0 when some pair matched, 1 when none did, 3 on any error.");
    match_->add_option("FILE", matchOptions_.files,
                       "A B [C ...]: template files (.bin, ISO, ANSI, .xyt) or images, one of them - for standard "
                       "input; prints A, B, the score and the decision");
    match_->add_option("--pairs", matchOptions_.pairsFile,
                       "read lines A<TAB>B (or A B) from this file ('-': stdin); writes A<TAB>B<TAB>SCORE in input "
                       "order, SCORE -1 and a column 'error' for a pair with an unreadable side");
    match_->add_option("-j,--jobs", matchOptions_.jobs, "parallel workers (default: the cores this process may use)")
        ->check(CLI::Range(1, 1024));
    auto* matchThreshold = match_->add_option("--threshold", matchOptions_.threshold, thresholdHelp)->check(kScoreThreshold);
    match_->add_option("--fmr", matchOptions_.fmr, kFmrHelp)->check(FmrTarget())->excludes(matchThreshold);

    identify_ = app.add_subcommand("identify", "Search a gallery for the best candidates of each probe.\n"
                                               "Exit status: 0 when some probe has a candidate, 1 when none has, "
                                               "3 on any error.");
    identify_->add_option("PROBE", identifyOptions_.probes, "template files or images; - reads one from standard input")
        ->required();
    identify_->add_option("-g,--gallery", identifyOptions_.gallery,
                          "a gallery file (answers by subject), a folder (searched recursively; one file per print) or a file "
                          "listing one path a line")
        ->required();
    identify_->add_option("-k,--top", identifyOptions_.top, "candidates per probe (default 1)")
        ->check(CLI::Range(1, 1000000));
    identify_->add_option("-j,--jobs", identifyOptions_.jobs, "parallel workers (default: the cores this process may use)")
        ->check(CLI::Range(1, 1024));
    identify_->add_option("--threshold", identifyOptions_.threshold,
                          "list only candidates scoring at least this (default " +
                              std::to_string(match::kDefaultThreshold) + "; 0 lists the best whatever their score)")
        ->check(kScoreThreshold);
    identify_->add_option("--fmr", identifyOptions_.fmr,
                          std::string(kFmrHelp) + "; against N entries a probe of no one enrolled is falsely "
                                                  "identified about N x FMR of the time")
        ->check(FmrTarget())
        ->excludes("--threshold");
}

int MatchCli::Run() {
    if (*identify_) {
        const auto& probes = identifyOptions_.probes;
        if (identifyOptions_.gallery == "-" && std::find(probes.begin(), probes.end(), "-") != probes.end())
            return UsageError("identify", "standard input can hold the gallery list or a probe, not both");
        return RunIdentify(identifyOptions_, stdout, stderr);
    }
    const bool pairs = !matchOptions_.pairsFile.empty();
    if (pairs == !matchOptions_.files.empty() || (!pairs && matchOptions_.files.size() < 2))
        return UsageError("match", "give either two or more files or --pairs FILE");
    return RunMatch(matchOptions_, stdout, stderr);
}

}  // namespace revad::tooling
