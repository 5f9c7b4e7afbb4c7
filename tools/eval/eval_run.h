#pragma once
// `revad evaluate`: every genuine and impostor pair of one or more sets of
// prints scored by the matcher, with the accuracy figures per set and pooled.
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "common/parallel_for.h"
#include "eval/eval_metrics.h"
#include "eval/eval_prints.h"

namespace revad::tooling {

struct EvaluateOptions {
    std::vector<std::string> sets;  // folders of FINGER_IMPRESSION.ext files
    bool fvcProtocol = false;       // impostor pairs from first impressions only
    std::string format;             // image, bin, iso, ansi or xyt; empty: the first every set holds
    std::string reportPath;         // .html
    std::string scoresPath;         // .tsv
    int jobs = 1;
    bool progress = false;  // a progress bar on stderr
    io::FrameOptions frame;
    int galleryPairs = 12;  // hardest genuine and impostor pairs shown in the report, each
};

struct EvalPrint {
    std::string finger, impression;
    ComparedPrint print;
};

struct ScoredPair {
    int set = 0;
    int a = 0, b = 0;  // prints of the set
    bool genuine = false;
    int score = 0;  // kRejectScore when either print has no template
};

struct EvalSet {
    std::string name;  // the folder's name
    std::string dir;
    std::vector<EvalPrint> prints;  // by finger, then impression
    int fingers = 0;
    int failures = 0;  // prints without a template
    std::vector<int> genuine, impostor;
    ErrorRates rates;
    std::vector<DetPoint> det;
    // Error against reject at the threshold of FMR 0.1 %, at kRejectShares;
    // empty when a print's quality is not known (a template file).
    int rejectThreshold = 0;
    std::vector<RejectPoint> reject;
};

// Shares of genuine pairs dropped for the error-versus-reject curves: 0 to 30 % by 1 %.
inline constexpr int kRejectSteps = 31;
inline constexpr double kRejectStep = 0.01;

struct Evaluation {
    bool fvcProtocol = false;
    std::vector<EvalSet> sets;
    EvalSet pooled;  // every set's pairs together
    std::vector<ScoredPair> pairs;
    double seconds = 0;
    int jobs = 1;
};

// Runs work(i) for every i in [0, count) on up to `jobs` threads.
template <typename Work>
void ForEachParallel(size_t count, int jobs, Work work) {
    ParallelFor(count, jobs, work);
}

// Splits "101_3" into finger "101" and impression "3" at the last underscore.
bool SplitPrintName(const std::string& stem, std::string* finger, std::string* impression);

// The pairs of a set, prints indexed as in prints (sorted by finger):
// every unordered genuine pair; impostor pairs of all impressions, or with
// `fvc` of the first impression of each finger only.
std::vector<ScoredPair> PlanPairs(const std::vector<EvalPrint>& prints, bool fvc, int set);

// Runs the whole evaluation; lines about single files go to err, the table to
// out. Returns the exit code: 0 when every set was read and every output written.
int RunEvaluate(const EvaluateOptions& options, std::FILE* out, std::FILE* err, Evaluation* result = nullptr);

}  // namespace revad::tooling
