/*
 * Runs the extract command: it plans the inputs, sends each one through loading, framing, the
 * character pipeline and quality measurement on a worker, and writes the chosen template files.
 * ProcessOne fills the InputOutcome at its job's index, and RunExtract tallies those slots into an
 * ExtractSummary after ParallelFor, then writes the optional CSV report and the summary. Console
 * guards all stderr output with a mutex so that worker messages and the progress bar don't
 * interleave. Each worker index owns one PipelineState, created on its first input and reused for
 * the rest.
 */
#include "batch/extract_job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/parallel_for.h"
#include "io/image_file.h"
#include "io/input_plan.h"
#include "batch/interrupt.h"
#include "formats/json_names.h"
#include "io/output_file.h"
#include "report/overlay.h"
#include "io/print_frame.h"

namespace revad::tooling {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Messages and the progress bar share stderr; the bar is erased before a
// message and drawn again after it.
class Console {
public:
    // The bar is off whenever quiet is set, and start_ is the baseline for the images-per-second
    // rate.
    Console(std::FILE* err, bool bar, int total, bool quiet)
        : err_(err), bar_(bar && !quiet), total_(total), quiet_(quiet), start_(Clock::now()) {}

    // The bar is erased before the line is printed, then redrawn with force so it reappears at
    // once despite the 100 ms throttle.
    void Message(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        Erase();
        std::fprintf(err_, "%s\n", line.c_str());
        Draw(true);
    }
    // What was done to an image to frame it: a line each in small batches, a count in big ones.
    void Note(const std::string& line) {
        // Notes are dropped under --quiet and in batches of more than kNoteLines inputs, where
        // SummaryText reports a count instead.
        if (quiet_ || total_ > kNoteLines) return;
        Message(line);
    }
    void Warn(const std::string& line) {
        if (!quiet_) Message(line);
    }
    // The final image forces a draw so that the complete bar is shown even inside the throttle
    // window.
    void Done() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        Draw(done_ == total_);
    }
    // Clears the bar so the summary starts on a clean line.
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        Erase();
    }

private:
    void Erase() {
        // Carriage return plus the ANSI erase-to-end-of-line sequence removes the bar in place.
        if (bar_ && drawn_) std::fputs("\r\033[K", err_);
        drawn_ = false;
    }
    void Draw(bool force) {
        if (!bar_) return;
        const auto now = Clock::now();
        // Redraws at most once per 100 ms unless forced or nothing is on screen yet.
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? done_ / seconds : 0;
        constexpr int kWidth = 30;
        // With 7 of 20 done, 7*30/20 = 10 '#' and 20 '.' are drawn. A total of 0 shows a full bar.
        const int filled = total_ > 0 ? done_ * kWidth / total_ : kWidth;
        std::string line = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
        char tail[96];
        if (done_ > 0 && rate > 0) {
            // Remaining time is (total - done) / rate, rounded. For example, 40 images left at 2.5
            // images/s gives 16 s, printed as "0:16 left".
            const int left = int((total_ - done_) / rate + 0.5);
            std::snprintf(tail, sizeof tail, "%d/%d  %.1f images/s  %d:%02d left", done_, total_, rate, left / 60,
                          left % 60);
        } else {
            std::snprintf(tail, sizeof tail, "%d/%d", done_, total_);
        }
        std::fprintf(err_, "%s%s\033[K", line.c_str(), tail);
        std::fflush(err_);
        drawn_ = true;
    }

    static constexpr int kNoteLines = 8;
    std::FILE* err_;
    bool bar_;
    int total_;
    bool quiet_;
    int done_ = 0;
    bool drawn_ = false;
    Clock::time_point start_, lastDraw_;
    std::mutex mutex_;
};

// The reason code and message of one quality fault, for the console.
std::string FeedbackLine(unsigned flag, const PrintQuality& q) {
    // Only the wrong-resolution fault appends the measured likely dpi.
    std::string line = QualityFlagName(flag);
    line += ": ";
    line += QualityFlagMessage(flag);
    if (flag == kQualityWrongResolution) line += " (it looks like about " + std::to_string(q.likelyDpi) + " dpi)";
    return line;
}

// Reason codes separated by spaces.
std::string FeedbackCodes(unsigned flags) {
    // Bits are visited from low to high, so flags 0b101 give the names of bit 0 and bit 2 in that
    // order.
    std::string codes;
    for (int bit = 0; bit < kQualityFlagCount; ++bit)
        if (flags & (1u << bit)) {
            if (!codes.empty()) codes += ' ';
            codes += QualityFlagName(1u << bit);
        }
    return codes;
}

// Fills *outcome for one job. An early return leaves milliseconds at 0, and an interrupted read
// leaves the status at NotRun.
void ProcessOne(const ExtractOptions& o, const io::PlannedInput& job, PipelineState& state, Console& console,
                InputOutcome* outcome) {
    const auto start = Clock::now();
    outcome->input = job.input;
    outcome->base = job.base;
    // Records the status and reason and always prints them, because Message ignores --quiet.
    auto refuse = [&](InputOutcome::Status status, const std::string& why) {
        outcome->status = status;
        outcome->message = why;
        console.Message("revad: " + job.input + ": " + why);
    };
    // Planning errors such as clashing output names mark the input Skipped without reading it.
    if (!job.error.empty()) return refuse(InputOutcome::Skipped, job.error);

    io::LoadedImage image;
    std::string error;
    // The callback lets the file reader poll the interrupt flag and give up part-way through.
    const io::ReadCancel onInterrupt{[](void*) { return Interrupted(); }, nullptr};
    if (!io::LoadImageFile(job.input, &image, &error, onInterrupt)) {
        // The status is left at NotRun, so this input counts as not run rather than unreadable.
        if (Interrupted()) return;  // the read was cut short by Ctrl-C: not run
        return refuse(InputOutcome::Unreadable, error);
    }
    auto frame = std::make_unique<io::PrintFrame>();
    io::FrameOptions frameOptions;
    frameOptions.declaredDpi = o.dpi;
    frameOptions.exact = o.exact;
    if (!io::FramePrint(image, frameOptions, frame.get(), &error)) return refuse(InputOutcome::Unreadable, error);
    outcome->framed = frame->changed;
    if (!frame->dpiNote.empty()) console.Warn("revad: " + job.input + ": " + frame->dpiNote);
    if (!frame->note.empty()) console.Note("revad: " + job.input + ": " + frame->note);

    // The pipeline gets its own copy, so frame->pixels stays as framed for MeasureQuality and the
    // overlay.
    std::vector<uint8_t> work(frame->pixels, frame->pixels + kImageSize);
    uint8_t charFile[kCharFileSize] = {};
    // A result of 1 means a template was made; any other value is reported as Failed.
    const int result = GenCharPipeline(work.data(), charFile, state);
    formats::CharTemplate t = io::RunTemplate(charFile, result, state);
    PrintQuality quality;
    MeasureQuality(frame->pixels, state, charFile, result, &quality);
    // The chained assignments put the same values in the template, for the JSON, and in the
    // outcome, for the CSV and summary.
    t.quality = outcome->quality = quality.score;
    t.qualityFlags = outcome->qualityFlags = quality.flags;
    t.likelyDpi = outcome->likelyDpi = quality.likelyDpi;
    for (int bit = 0; bit < kQualityFlagCount; ++bit)
        if (quality.flags & (1u << bit)) console.Note("revad: " + job.input + ": " + FeedbackLine(1u << bit, quality));
    outcome->minutiae = int(t.minutiae.size());
    outcome->imageScore = t.imageScore;
    outcome->cores = t.cores;
    outcome->status = result == 1 ? InputOutcome::Template : InputOutcome::Failed;
    std::string rejection;
    // The image-score test comes first, so a print below both limits is counted as not a
    // fingerprint. RunExtract tells quality rejections apart by the "quality " prefix of this
    // message.
    if (result == 1 && t.imageScore < o.minScore) {
        outcome->status = InputOutcome::Rejected;
        rejection = "image score " + std::to_string(t.imageScore) + " is below " + std::to_string(o.minScore) +
                    ": not taken for a fingerprint";
        outcome->message = rejection;
    } else if (result == 1 && quality.score < o.minQuality) {
        outcome->status = InputOutcome::Rejected;
        rejection = "quality " + std::to_string(quality.score) + " is below " + std::to_string(o.minQuality) +
                    ": capture the finger again";
        outcome->message = rejection;
    }
    const bool keep = outcome->status == InputOutcome::Template;

    if (o.toStdout) {
        // Nothing on standard output: say why, even when --quiet.
        if (!keep) console.Message("revad: " + job.input + ": no template written: " +
                                   (rejection.empty() ? "the extraction failed" : rejection));
        // A short write of the raw character file turns the input into a WriteError.
        if (keep && std::fwrite(charFile, 1, kCharFileSize, stdout) != size_t(kCharFileSize))
            return refuse(InputOutcome::WriteError, "cannot write to standard output");
    } else {
        formats::SourceInfo source{job.input,           frame->sourceWidth, frame->sourceHeight, frame->dpiX,
                          frame->dpiY,         frame->dpiSource,   frame->scaledWidth,  frame->scaledHeight,
                          frame->originX,      frame->originY};
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        auto add = [&](const char* extension, const std::string& text) {
            files.push_back({job.base + extension, std::vector<uint8_t>(text.begin(), text.end())});
        };
        // Only a kept template is exported; the JSON of the others says why there is none.
        if (keep && (o.formats & io::kBin)) files.push_back({job.base + ".bin", {charFile, charFile + kCharFileSize}});
        if (o.formats & io::kJson) {
            // Kept templates and pipeline failures export their real template. A rejected one gets
            // a blank CharTemplate that carries only its scores, flags and likely dpi, with result
            // 0 and the rejection text.
            if (keep || result != 1) {
                add(".json", formats::TemplateJson(t, result, &source, job.input));
            } else {
                formats::CharTemplate none;
                none.imageScore = t.imageScore;
                none.quality = t.quality;
                none.qualityFlags = t.qualityFlags;
                none.likelyDpi = t.likelyDpi;
                add(".json", formats::TemplateJson(none, 0, &source, job.input, rejection));
            }
        }
        if (keep && (o.formats & io::kXyt)) add(".xyt", formats::TemplateXyt(t));
        if (keep && (o.formats & io::kIso)) files.push_back({job.base + ".iso", formats::IsoRecord(t)});
        if (keep && (o.formats & io::kAnsi)) files.push_back({job.base + ".ansi", formats::AnsiRecord(t)});
        // The overlay is drawn for every input that reaches this point, kept or not, with the
        // rejection shown as its verdict.
        if (o.overlay) {
            const std::string verdict = rejection.empty() ? "" : "rejected: " + rejection;
            files.push_back({job.base + ".overlay.png",
                             DrawOverlay(frame->pixels, state.blockMask.data(), t, keep, verdict).EncodePng()});
        }

        // The folder is created only when there is something to write in it.
        if (!files.empty() && !io::EnsureFolder(fs::path(job.base).parent_path().string(), &error))
            return refuse(InputOutcome::WriteError, error);
        // Files are written in order. The first failure stops the rest, and files already written
        // remain.
        for (const auto& [path, bytes] : files)
            if (!io::WriteFileAtomically(path, bytes, &error)) return refuse(InputOutcome::WriteError, error);
    }
    outcome->milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Inputs that never ran are left out. For inputs that did not reach the pipeline, the minutiae,
// score, milliseconds, quality and feedback fields are empty.
std::string ReportCsv(const std::vector<InputOutcome>& outcomes) {
    // Indexed by the Status value, so this list must follow the enum's order.
    static const char* kStatus[] = {"template", "failed", "unreadable", "write error", "rejected", "skipped", ""};
    std::ostringstream o;
    o << "input,result,minutiae,image_score,core1_x,core1_y,core2_x,core2_y,milliseconds,message,quality,feedback\n";
    for (const InputOutcome& r : outcomes) {
        if (r.status == InputOutcome::NotRun) continue;
        o << formats::CsvNameField(r.input) << ',' << kStatus[r.status] << ',';
        const bool ran = r.status == InputOutcome::Template || r.status == InputOutcome::Failed ||
                         r.status == InputOutcome::Rejected;
        // The lone comma yields two empty fields, for minutiae and image_score.
        if (ran) o << r.minutiae << ',' << r.imageScore;
        else o << ',';
        // Two core columns are always written; missing cores become ",,".
        for (size_t i = 0; i < 2; ++i) {
            if (i < r.cores.size()) o << ',' << r.cores[i].x << ',' << r.cores[i].y;
            else o << ",,";
        }
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", r.milliseconds);
        o << ',' << (ran ? ms : "") << ',' << formats::CsvNameField(r.message) << ',';
        if (ran) o << r.quality << ',' << FeedbackCodes(r.qualityFlags);
        else o << ',';
        o << '\n';
    }
    return o.str();
}

std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The rate is computed over the inputs that actually ran, not over all files.
std::string SummaryText(const ExtractSummary& s, int workers, int done, const ExtractOptions& o) {
    const double rate = s.seconds > 0 ? done / s.seconds : 0;
    char head[160];
    std::snprintf(head, sizeof head, " in %.1f s (%.1f images/s, %s): ", s.seconds, rate,
                  Plural(workers, "job", "jobs").c_str());
    std::string text = Plural(s.files, "file", "files") + head + Plural(s.templates, "template", "templates") +
                       " written, " + Plural(s.failed, "failed extraction", "failed extractions") + ", " +
                       std::to_string(s.unreadable) + " unreadable";
    // The rejected count includes lowQuality, so the difference is the image-score rejections. For
    // example, 5 rejected with 2 of low quality gives 3 not fingerprints.
    if (s.rejected > s.lowQuality)
        text += ", " + std::to_string(s.rejected - s.lowQuality) + " rejected as not fingerprints (image score below " +
                std::to_string(o.minScore) + ")";
    if (s.lowQuality > 0)
        text += ", " + std::to_string(s.lowQuality) + " rejected for quality below " + std::to_string(o.minQuality);
    if (s.writeErrors > 0) text += ", " + std::to_string(s.writeErrors) + " not written";
    if (s.skipped > 0) text += ", " + std::to_string(s.skipped) + " skipped (outputs would overwrite others')";
    if (s.badInputs > 0) text += "; " + Plural(s.badInputs, "input", "inputs") + " missing or without images";
    if (!s.otherFiles.empty()) {
        text += "; " + Plural(int(s.otherFiles.size()), "file", "files") + " of a type not read (";
        constexpr size_t kNamed = 3;
        // Names at most the first three unread files, then adds an ellipsis.
        for (size_t i = 0; i < std::min(kNamed, s.otherFiles.size()); ++i)
            text += (i ? ", " : "") + s.otherFiles[i];
        if (s.otherFiles.size() > kNamed) text += ", ...";
        text += ")";
    }
    std::string faults;
    for (int bit = 0; bit < kQualityFlagCount; ++bit)
        if (s.flagged[bit] > 0) {
            if (!faults.empty()) faults += ", ";
            faults += std::to_string(s.flagged[bit]);
            faults += ' ';
            faults += QualityFlagName(1u << bit);
        }
    if (!faults.empty()) text += "; quality feedback: " + faults;
    if (s.interrupted) text += "; interrupted after " + std::to_string(done) + " of " + std::to_string(s.files);
    text += "\n";
    // This line appears only for more than 8 files, the batches where Console::Note suppressed the
    // per-image framing notes.
    if (s.framed > 0 && s.files > 8 && !o.exact)
        text += Plural(s.framed, "image was", "images were") +
                " resampled, cropped or padded to 256 x 288 (each JSON's \"source\" says how)\n";
    return text;
}

}  // namespace

namespace {
// The buffers of large images go back to the system as soon as they are freed: by
// default glibc raises its threshold for that after the first such buffer is freed,
// and each job's thread then keeps up to 32 MB of them, beyond the WSQ pixel budget.
void ReturnLargeBuffersAtOnce() {
#if defined(__GLIBC__)
    // The static local makes mallopt run once per process. 4 << 20 sets the threshold to 4 MiB.
    static const int once = mallopt(M_MMAP_THRESHOLD, 4 << 20);
    (void)once;
#endif
}
}  // namespace

// Planning errors go straight to err before any work starts, and they count as bad inputs in the
// exit code.
int RunExtract(const ExtractOptions& o, std::FILE* out, std::FILE* err, ExtractSummary* summaryOut) {
    const auto start = Clock::now();
    ReturnLargeBuffersAtOnce();
    // An empty output folder is passed when writing to stdout.
    const io::InputPlan plan = io::PlanBatch(o.inputs, o.toStdout ? std::string() : o.outDir);
    for (const io::PlanError& e : plan.errors) std::fprintf(err, "revad: %s: %s\n", e.argument.c_str(), e.why.c_str());
    const std::vector<io::PlannedInput>& jobs = plan.inputs;

    ExtractSummary summary;
    summary.files = int(jobs.size());
    summary.outcomes.resize(jobs.size());
    Console console(err, o.progress, int(jobs.size()), o.quiet);
    InterruptGuard interrupts;
    // The number of workers is clamped to the input count and to at least 1. For example, --jobs 8
    // with 3 inputs gives 3 workers, and 0 inputs gives 1.
    const int workers = std::max(1, std::min<int>(o.jobs, int(jobs.size())));
    // One pipeline state per worker, made with its first input: no two runs ever share one.
    std::vector<std::unique_ptr<PipelineState>> states(static_cast<size_t>(workers));
    ParallelFor(jobs.size(), workers, [&](size_t i, int worker) {
        // Inputs reached after an interrupt stay NotRun and do not advance the progress bar.
        if (Interrupted()) return;
        // Whatever goes wrong with one input is that input's outcome; the batch goes on.
        try {
            std::unique_ptr<PipelineState>& state = states[size_t(worker)];
            // Each state is created on its worker's first input and reused for that worker's later
            // inputs.
            if (!state) state = std::make_unique<PipelineState>();
            ProcessOne(o, jobs[i], *state, console, &summary.outcomes[i]);
        } catch (const std::exception& e) {
            summary.outcomes[i].status = InputOutcome::Unreadable;
            summary.outcomes[i].message = e.what();
            console.Message("revad: " + jobs[i].input + ": " + e.what());
        }
        console.Done();
    });
    console.Finish();
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    summary.interrupted = Interrupted();

    int done = 0;
    for (const InputOutcome& r : summary.outcomes) {
        // Every outcome except NotRun counts as done.
        done += r.status != InputOutcome::NotRun;
        summary.templates += r.status == InputOutcome::Template;
        summary.failed += r.status == InputOutcome::Failed;
        summary.unreadable += r.status == InputOutcome::Unreadable;
        summary.writeErrors += r.status == InputOutcome::WriteError;
        summary.rejected += r.status == InputOutcome::Rejected;
        // Quality rejections are recognised by the "quality " prefix of ProcessOne's message, so
        // rewording that message changes this count.
        summary.lowQuality += r.status == InputOutcome::Rejected && r.message.rfind("quality ", 0) == 0;
        for (int bit = 0; bit < kQualityFlagCount; ++bit) summary.flagged[bit] += (r.qualityFlags >> bit) & 1;
        summary.skipped += r.status == InputOutcome::Skipped;
        summary.framed += r.framed;
    }
    summary.badInputs = int(plan.errors.size());
    summary.otherFiles = plan.skipped;

    bool reportFailed = false;
    if (!o.reportPath.empty()) {
        std::string error;
        if (!io::WriteFileAtomically(o.reportPath, ReportCsv(summary.outcomes), &error)) {
            std::fprintf(err, "revad: %s\n", error.c_str());
            reportFailed = true;
        }
    }

    if (!o.quiet) std::fputs(SummaryText(summary, workers, done, o).c_str(), out);
    // Failed extractions and rejections alone still give 0. Unreadable inputs, bad arguments,
    // write errors, skipped inputs and a failed report give 1.
    int exitCode = summary.unreadable > 0 || summary.badInputs > 0 || summary.writeErrors > 0 || summary.skipped > 0 ||
                           reportFailed
                       ? 1
                       : 0;
    // A pipe reading the one character file must see that none came.
    if (o.toStdout && summary.templates == 0) exitCode = 1;
    // An interrupt overrides every other exit code.
    if (summary.interrupted) exitCode = 130;
    // The summary is moved only after the last use of it above.
    if (summaryOut != nullptr) *summaryOut = std::move(summary);
    return exitCode;
}

}  // namespace revad::tooling
