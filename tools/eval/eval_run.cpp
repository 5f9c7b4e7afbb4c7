/*
 * Evaluates a matcher over folders of prints named FINGER_IMPRESSION. Each folder is scanned into
 * a set, and one print kind is chosen for the whole run. The prints are loaded in parallel, then
 * every planned pair within each set is scored in parallel. Scores are split into genuine and
 * impostor lists per set and pooled across sets, and turned into error rates, DET curves and, when
 * every genuine pair's image qualities are known, error-versus-reject curves. A table goes to out,
 * and optional score TSV and HTML report files are written. A single Progress instance, guarded by
 * its mutex, carries messages and bars from all worker threads.
 */
#include "eval/eval_run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "report/html_report.h"
#include "io/image_file.h"
#include "io/output_file.h"

namespace revad::tooling {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// True for a non-empty string of ASCII digits only.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Numbers in numeric order (2 before 10), anything else as text.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Leading zeros are stripped, then the shorter number sorts first: "2" before "10". Equal
    // values such as "007" and "7" fall through to plain text order, where "007" comes first; a
    // string of zeros compares as the empty string.
    if (AllDigits(a) && AllDigits(b)) {
        const size_t za = a.find_first_not_of('0'), zb = b.find_first_not_of('0');
        const std::string ta = za == std::string::npos ? "" : a.substr(za);
        const std::string tb = zb == std::string::npos ? "" : b.substr(zb);
        if (ta.size() != tb.size()) return ta.size() < tb.size();
        if (ta != tb) return ta < tb;
    }
    return a < b;
}

// A folder's display name. "data/set1/" normalises to an empty file name, so its parent gives
// "set1"; "." falls back to the absolute path's last component.
std::string SetName(const std::string& dir) {
    fs::path p = fs::path(dir).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    const std::string name = p.filename().string();
    return name.empty() || name == "." ? fs::absolute(p).lexically_normal().filename().string() : name;
}

// The kinds of print file a run compares, in the order one is chosen when
// --format does not say: one kind for the whole run, so that no pair compares
// a template of one format with a template of another.
constexpr int kPrintKinds = 5;
// Indexed by the numbers KindOf returns and by the order of kFormats in ChooseKind; all three must
// stay aligned.
constexpr const char* kKindNames[kPrintKinds] = {"images", ".bin character files", ".iso templates",
                                                 ".ansi templates", ".xyt templates"};

int KindOf(const std::string& name) {
    // Image files whose name contains ".overlay." get -1, so they are never counted as prints.
    if (io::HasImageExtension(name)) return name.find(".overlay.") == std::string::npos ? 0 : -1;
    std::string e = fs::path(name).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e == ".bin") return 1;
    // ".ist" is counted with the ISO templates.
    if (e == ".iso" || e == ".ist") return 2;
    if (e == ".ansi") return 3;
    if (e == ".xyt") return 4;
    return -1;
}

// A set's print files by name without extension, each kind's file apart.
struct SetFiles {
    std::string dir;
    // Keyed by stem, so all kinds of one print share an entry; an empty path means that kind is
    // absent.
    std::map<std::string, std::array<fs::path, kPrintKinds>> prints;
    // Counts every matching file, including ones shadowed by a same-named file of the same kind.
    std::array<int, kPrintKinds> held{};  // files of each kind
};

bool ScanSet(const std::string& dir, SetFiles* files, std::vector<std::string>* messages) {
    files->dir = dir;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        messages->push_back(dir + ": not a folder");
        return false;
    }
    int shadowed = 0, misnamed = 0;
    // The iterator reports errors through ec, and the loop stops on the first one, which is
    // reported below as an unreadable folder.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& f = it->path();
        const int kind = KindOf(f.filename().string());
        if (!it->is_regular_file(ec) || kind < 0) continue;
        std::string finger, impression;
        if (!SplitPrintName(f.stem().string(), &finger, &impression)) {
            ++misnamed;
            continue;
        }
        // Two images of one print (1_1.png, 1_1.pgm): the first by name, whatever order the folder lists.
        fs::path& slot = files->prints[f.stem().string()][size_t(kind)];
        if (!slot.empty()) ++shadowed;
        // The smaller path wins, so 1_1.pgm is kept over 1_1.png whatever the listing order.
        if (slot.empty() || f < slot) slot = f;
        ++files->held[size_t(kind)];
    }
    if (ec) {
        messages->push_back(dir + ": cannot read folder: " + ec.message());
        return false;
    }
    if (misnamed > 0)
        messages->push_back(dir + ": " + std::to_string(misnamed) +
                            " files not named FINGER_IMPRESSION (as 101_1.pgm) left out");
    if (shadowed > 0)
        messages->push_back(dir + ": " + std::to_string(shadowed) +
                            " images share a name with another image; the first by name is used");
    // Only stems that passed SplitPrintName reach prints, so misnamed files alone leave the set
    // empty.
    if (files->prints.empty()) {
        messages->push_back(dir + ": no prints (images or templates named FINGER_IMPRESSION.ext)");
        return false;
    }
    return true;
}

// The kind asked for, or the first every set holds, or failing that the first any set holds.
int ChooseKind(const std::string& format, const std::vector<SetFiles>& sets) {
    static const char* const kFormats[kPrintKinds] = {"image", "bin", "iso", "ansi", "xyt"};
    for (int k = 0; k < kPrintKinds; ++k)
        if (format == kFormats[k]) return k;
    // The first pass asks that every scanned set hold the kind, the second that any set does. An
    // unrecognised format name falls through to this choice. With no sets, all_of is vacuously
    // true and kind 0 is returned.
    for (bool everySet : {true, false})
        for (int k = 0; k < kPrintKinds; ++k) {
            const auto holds = [k](const SetFiles& s) { return s.held[size_t(k)] > 0; };
            if (everySet ? std::all_of(sets.begin(), sets.end(), holds) : std::any_of(sets.begin(), sets.end(), holds))
                return k;
        }
    return 0;
}

// The set's prints of the chosen kind; one line for files of other kinds left
// aside and one for prints without a file of this kind.
bool PickPrints(const SetFiles& files, int kind, std::vector<EvalPrint>* prints, std::vector<std::string>* messages) {
    int others = 0, missing = 0;
    std::string otherKinds;
    for (int k = 0; k < kPrintKinds; ++k)
        if (k != kind && files.held[size_t(k)] > 0) {
            others += files.held[size_t(k)];
            otherKinds += std::string(otherKinds.empty() ? "" : ", ") + kKindNames[k];
        }
    // The map iterates stems in text order; the sort below then reorders by finger and impression.
    for (const auto& [stem, paths] : files.prints) {
        if (paths[size_t(kind)].empty()) {
            ++missing;
            continue;
        }
        EvalPrint p;
        SplitPrintName(stem, &p.finger, &p.impression);
        p.print.path = paths[size_t(kind)].string();
        prints->push_back(std::move(p));
    }
    if (others > 0)
        messages->push_back(files.dir + ": comparing " + kKindNames[kind] + "; " + std::to_string(others) +
                            " files left aside (" + otherKinds + "; --format chooses)");
    // Missing prints are reported only when some were found; a set with none gets the single
    // message at the end.
    if (missing > 0 && !prints->empty())
        messages->push_back(files.dir + ": " + std::to_string(missing) + " prints without " + kKindNames[kind] +
                            " left out");
    // Grouping each finger's impressions together is required by PlanPairs and by the finger count
    // in RunEvaluate, which both compare neighbours.
    std::sort(prints->begin(), prints->end(), [](const EvalPrint& a, const EvalPrint& b) {
        if (a.finger != b.finger) return NaturalLess(a.finger, b.finger);
        return NaturalLess(a.impression, b.impression);
    });
    if (prints->empty()) {
        messages->push_back(files.dir + ": no prints as " + kKindNames[kind] + " (--format chooses)");
        return false;
    }
    return true;
}

// Draws a one-line progress bar on err when on; messages are printed whether or not it is on.
// Every public method takes the mutex, because worker threads call Step and Message concurrently.
class Progress {
public:
    Progress(std::FILE* err, bool on) : err_(err), on_(on), start_(Clock::now()) {}
    void Stage(const char* what, size_t total) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what, total_ = total, done_ = 0;
        start_ = Clock::now();
        Draw(true);
    }
    void Step() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        // The last step always draws, so the bar ends at its total despite throttling.
        Draw(done_ == total_);
    }
    void Message(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        // "\r\033[K" returns to the line start and clears it, so the message replaces the bar
        // instead of trailing it; the bar is redrawn after.
        if (on_ && drawn_) std::fputs("\r\033[K", err_);
        drawn_ = false;
        std::fprintf(err_, "revad: %s\n", line.c_str());
        Draw(true);
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (on_ && drawn_) std::fputs("\r\033[K", err_);
        drawn_ = false;
    }

private:
    void Draw(bool force) {
        if (!on_ || total_ == 0) return;
        const auto now = Clock::now();
        // Unforced redraws are limited to one per 100 ms.
        if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        constexpr size_t kWidth = 30;
        // For example 45 of 90 done fills 15 of the 30 cells; the rate counts from the start of
        // the stage.
        const size_t filled = done_ * kWidth / total_;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(err_, "\r%s [%s%s] %zu/%zu  %.1f/s\033[K", what_, std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done_, total_, seconds > 0 ? done_ / seconds : 0.0);
        std::fflush(err_);
        drawn_ = true;
    }
    std::FILE* err_;
    bool on_;
    bool drawn_ = false;
    const char* what_ = "";
    size_t total_ = 0, done_ = 0;
    Clock::time_point start_, last_;
    std::mutex mutex_;
};

void Summarise(EvalSet* s) {
    s->rates = ComputeErrorRates(s->genuine, s->impostor);
    s->det = DetCurve(s->genuine, s->impostor);
}

// The error-versus-reject curve of a set from its genuine pairs with their prints' qualities.
void SummariseReject(const std::vector<QualifiedGenuine>& genuine, bool known, EvalSet* s) {
    // Needs every print's quality known across the whole run, and both genuine and impostor scores
    // in this set.
    if (!known || genuine.empty() || s->impostor.empty()) return;
    std::vector<double> shares;
    for (int k = 0; k < kRejectSteps; ++k) shares.push_back(k * kRejectStep);
    // The threshold comes from this set's own impostor scores at FMR 0.1 %, and the genuine pairs
    // are dropped by quality at that threshold.
    s->rejectThreshold = ThresholdForFmr(s->impostor, 0.001);
    s->reject = ErrorRejectCurve(genuine, s->rejectThreshold, shares);
}

// FNMR with 0, 5, 10 and 20 % of the genuine pairs of lowest quality dropped.
std::string RejectTable(const Evaluation& e) {
    std::ostringstream o;
    char line[256];
    o << "error against reject: genuine pairs ranked by the lower quality of their prints, the lowest dropped;\n"
         "FNMR at each set's threshold for FMR 0.1 %\n";
    std::snprintf(line, sizeof line, "%-20s %9s %8s %8s %8s %8s %10s\n", "set", "threshold", "FNMR", "drop 5%",
                  "drop 10%", "drop 20%", "cut at 10%");
    o << line;
    auto row = [&](const EvalSet& s) {
        // Entries 5, 10 and 20 are read as the 5, 10 and 20 % drops named in the header; sets
        // without a full curve get no row.
        if (s.reject.size() < size_t(kRejectSteps)) return;
        const double base = s.reject[0].fnmr, ten = s.reject[10].fnmr;
        std::snprintf(line, sizeof line, "%-20s %9d %7.2f%% %7.2f%% %7.2f%% %7.2f%% %9.0f%%\n", s.name.c_str(),
                      s.rejectThreshold, base * 100, s.reject[5].fnmr * 100, ten * 100, s.reject[20].fnmr * 100,
                      base > 0 ? (1 - ten / base) * 100 : 0.0);
        o << line;
    };
    for (const EvalSet& s : e.sets) row(s);
    if (e.sets.size() > 1) row(e.pooled);
    return o.str();
}

std::string Rate(const EvalSet& s, double rate) {
    // ComputeErrorRates returns zeros when a list is empty, which would read as a perfect rate, so
    // "-" is shown instead.
    if (s.genuine.empty() || s.impostor.empty()) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f%%", rate * 100);
    return buffer;
}

std::string Table(const Evaluation& e) {
    std::ostringstream o;
    char line[256];
    std::snprintf(line, sizeof line, "%-20s %6s %5s %8s %9s %8s %8s %8s %8s %10s %10s\n", "set", "prints", "FTE",
                  "genuine", "impostor", "EER", "FMR100", "FMR1000", "ZeroFMR", "gen.median", "imp.median");
    o << line;
    auto row = [&](const EvalSet& s) {
        std::snprintf(line, sizeof line, "%-20s %6zu %5d %8zu %9zu %8s %8s %8s %8s %10.1f %10.1f\n", s.name.c_str(),
                      s.prints.size(), s.failures, s.genuine.size(), s.impostor.size(), Rate(s, s.rates.eer).c_str(),
                      Rate(s, s.rates.fmr100).c_str(), Rate(s, s.rates.fmr1000).c_str(),
                      Rate(s, s.rates.zeroFmr).c_str(), s.rates.genuineMedian, s.rates.impostorMedian);
        o << line;
    };
    for (const EvalSet& s : e.sets) row(s);
    if (e.sets.size() > 1) row(e.pooled);
    return o.str();
}

// One line per planned pair, in plan order: set, genuine or impostor, both file names and the
// score, with kRejectScore where a print had no template.
std::string ScoresTsv(const Evaluation& e) {
    std::string out;
    for (const ScoredPair& p : e.pairs) {
        const EvalSet& s = e.sets[size_t(p.set)];
        out += s.name + '\t' + (p.genuine ? "genuine" : "impostor") + '\t' +
               fs::path(s.prints[size_t(p.a)].print.path).filename().string() + '\t' +
               fs::path(s.prints[size_t(p.b)].print.path).filename().string() + '\t' + std::to_string(p.score) + '\n';
    }
    return out;
}

}  // namespace

bool SplitPrintName(const std::string& stem, std::string* finger, std::string* impression) {
    // Splits at the last underscore, so "a_b_3" gives finger "a_b" and impression "3". A stem with
    // no underscore, or one at either end, is rejected.
    const size_t cut = stem.rfind('_');
    if (cut == std::string::npos || cut == 0 || cut + 1 == stem.size()) return false;
    *finger = stem.substr(0, cut);
    *impression = stem.substr(cut + 1);
    return true;
}

// Each unordered pair is planned once, with a before b. Every same-finger pair is genuine. With
// fvc, impostors are only the pairs of each finger's first impression: 2 fingers with 3
// impressions give 6 genuine and 1 impostor, against 9 impostors otherwise. This relies on prints
// being sorted by finger. The score starts at 0 and is filled in later.
std::vector<ScoredPair> PlanPairs(const std::vector<EvalPrint>& prints, bool fvc, int set) {
    std::vector<ScoredPair> pairs;
    std::vector<bool> first(prints.size(), false);
    for (size_t i = 0; i < prints.size(); ++i) first[i] = i == 0 || prints[i].finger != prints[i - 1].finger;
    for (size_t a = 0; a < prints.size(); ++a)
        for (size_t b = a + 1; b < prints.size(); ++b) {
            const bool genuine = prints[a].finger == prints[b].finger;
            if (!genuine && fvc && !(first[a] && first[b])) continue;
            pairs.push_back({set, int(a), int(b), genuine, 0});
        }
    return pairs;
}

int RunEvaluate(const EvaluateOptions& o, std::FILE* out, std::FILE* err, Evaluation* result) {
    const auto start = Clock::now();
    Progress progress(err, o.progress);
    Evaluation e;
    e.fvcProtocol = o.fvcProtocol;
    e.jobs = std::max(1, o.jobs);
    // A failing set clears ok but the run goes on with the others; only no set at all stops it
    // early.
    bool ok = true;
    std::vector<SetFiles> scanned;
    for (const std::string& dir : o.sets) {
        std::vector<std::string> messages;
        SetFiles files;
        if (ScanSet(dir, &files, &messages)) scanned.push_back(std::move(files));
        else ok = false;
        for (const std::string& m : messages) progress.Message(m);
    }
    const int kind = ChooseKind(o.format, scanned);
    for (const SetFiles& files : scanned) {
        EvalSet s;
        s.dir = files.dir;
        s.name = SetName(files.dir);
        std::vector<std::string> messages;
        const bool found = PickPrints(files, kind, &s.prints, &messages);
        for (const std::string& m : messages) progress.Message(m);
        if (!found) {
            ok = false;
            continue;
        }
        for (size_t i = 0; i < s.prints.size(); ++i)
            s.fingers += i == 0 || s.prints[i].finger != s.prints[i - 1].finger;
        e.sets.push_back(std::move(s));
    }
    if (e.sets.empty()) {
        std::fprintf(err, "revad: no set to evaluate\n");
        return 1;
    }

    // Pointers are taken only after e.sets stops growing, so the vectors holding the prints do not
    // reallocate under them.
    std::vector<EvalPrint*> all;
    for (EvalSet& s : e.sets)
        for (EvalPrint& p : s.prints) all.push_back(&p);
    progress.Stage("reading prints", all.size());
    ForEachParallel(all.size(), e.jobs, [&](size_t i) {
        // One PipelineState per worker thread, as LoadComparedPrint requires.
        thread_local std::unique_ptr<PipelineState> state = std::make_unique<PipelineState>();
        // The whole ComparedPrint is replaced, its path passed in from the old value.
        all[i]->print = LoadComparedPrint(all[i]->print.path, o.frame, *state);
        if (!all[i]->print.usable) progress.Message(all[i]->print.path + ": " + all[i]->print.error);
        progress.Step();
    });

    for (size_t k = 0; k < e.sets.size(); ++k) {
        const std::vector<ScoredPair> pairs = PlanPairs(e.sets[k].prints, o.fvcProtocol, int(k));
        e.pairs.insert(e.pairs.end(), pairs.begin(), pairs.end());
    }
    progress.Stage("comparing", e.pairs.size());
    // Each task writes only its own pair and reads prints from the finished reading stage.
    ForEachParallel(e.pairs.size(), e.jobs, [&](size_t i) {
        ScoredPair& p = e.pairs[i];
        const EvalSet& s = e.sets[size_t(p.set)];
        const ComparedPrint& a = s.prints[size_t(p.a)].print;
        const ComparedPrint& b = s.prints[size_t(p.b)].print;
        p.score = a.usable && b.usable ? match::Score(a.prepared, b.prepared) : kRejectScore;
        progress.Step();
    });
    progress.Finish();

    e.pooled.name = "pooled";
    for (EvalSet& s : e.sets)
        for (const EvalPrint& p : s.prints) s.failures += !p.print.usable;
    // Scores are sorted into the genuine and impostor lists of their own set, in plan order.
    for (const ScoredPair& p : e.pairs) (p.genuine ? e.sets[size_t(p.set)].genuine : e.sets[size_t(p.set)].impostor).push_back(p.score);
    for (EvalSet& s : e.sets) {
        Summarise(&s);
        e.pooled.fingers += s.fingers;
        e.pooled.failures += s.failures;
        e.pooled.genuine.insert(e.pooled.genuine.end(), s.genuine.begin(), s.genuine.end());
        e.pooled.impostor.insert(e.pooled.impostor.end(), s.impostor.begin(), s.impostor.end());
        // The pooled set gets copies of the prints, used for its print count.
        e.pooled.prints.insert(e.pooled.prints.end(), s.prints.begin(), s.prints.end());
    }
    Summarise(&e.pooled);
    std::vector<std::vector<QualifiedGenuine>> qualified(e.sets.size());
    std::vector<QualifiedGenuine> pooledQualified;
    bool known = true;
    for (const ScoredPair& p : e.pairs) {
        if (!p.genuine) continue;
        const EvalSet& s = e.sets[size_t(p.set)];
        const int qa = s.prints[size_t(p.a)].print.quality, qb = s.prints[size_t(p.b)].print.quality;
        // A single print with quality -1, such as any template file, turns off reject curves for
        // every set and for the pool.
        known = known && qa >= 0 && qb >= 0;
        qualified[size_t(p.set)].push_back({p.score, std::min(qa, qb), std::max(qa, qb)});
        pooledQualified.push_back(qualified[size_t(p.set)].back());
    }
    for (size_t k = 0; k < e.sets.size(); ++k) SummariseReject(qualified[k], known, &e.sets[k]);
    SummariseReject(pooledQualified, known, &e.pooled);
    e.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::fputs(Table(e).c_str(), out);
    // Printed only when the pooled curve was computed.
    if (!e.pooled.reject.empty()) std::fputs(RejectTable(e).c_str(), out);
    std::fprintf(out, "%zu prints (%s), %zu comparisons (%s protocol) in %.1f s, %d job%s\n",
                 e.pooled.prints.size(), kKindNames[kind], e.pairs.size(), o.fvcProtocol ? "fvc" : "all", e.seconds, e.jobs, e.jobs == 1 ? "" : "s");

    std::string error;
    if (!o.scoresPath.empty() && !io::WriteFileAtomically(o.scoresPath, ScoresTsv(e), &error)) {
        std::fprintf(err, "revad: %s\n", error.c_str());
        ok = false;
    }
    // Both outputs are attempted independently; the same error string is reused for each.
    if (!o.reportPath.empty() &&
        !io::WriteFileAtomically(o.reportPath, EvaluationReportHtml(e, o), &error)) {
        std::fprintf(err, "revad: %s\n", error.c_str());
        ok = false;
    }
    // The evaluation is handed back even when ok is false, so a caller can use partial results.
    if (result != nullptr) *result = std::move(e);
    return ok ? 0 : 1;
}

}  // namespace revad::tooling
