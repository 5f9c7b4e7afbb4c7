#include "extract_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "image_file.h"
#include "output_file.h"
#include "overlay.h"
#include "print_frame.h"

namespace revad::tooling {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct FormatEntry {
    const char* name;
    Format bit;
};
constexpr FormatEntry kFormats[] = {{"bin", kBin}, {"json", kJson}, {"xyt", kXyt}, {"iso", kIso}, {"ansi", kAnsi}};

std::string LowerExtension(const fs::path& p) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

bool IsOwnOutput(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.size() > 12 && name.compare(name.size() - 12, 12, ".overlay.png") == 0;
}

// Messages and the progress bar share stderr; the bar is erased before a
// message and drawn again after it.
class Console {
public:
    Console(std::FILE* err, bool bar, int total) : err_(err), bar_(bar), total_(total), start_(Clock::now()) {}

    void Message(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        Erase();
        std::fprintf(err_, "%s\n", line.c_str());
        Draw(true);
    }
    void Done() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        Draw(done_ == total_);
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        Erase();
    }

private:
    void Erase() {
        if (bar_ && drawn_) std::fputs("\r\033[K", err_);
        drawn_ = false;
    }
    void Draw(bool force) {
        if (!bar_) return;
        const auto now = Clock::now();
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? done_ / seconds : 0;
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? done_ * kWidth / total_ : kWidth;
        std::string line = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
        char tail[96];
        if (done_ > 0 && rate > 0) {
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

    std::FILE* err_;
    bool bar_;
    int total_;
    int done_ = 0;
    bool drawn_ = false;
    Clock::time_point start_, lastDraw_;
    std::mutex mutex_;
};

bool EnsureFolder(const fs::path& folder, std::string* error) {
    if (folder.empty()) return true;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        *error = "cannot create folder " + folder.string() + (ec ? ": " + ec.message() : "");
        return false;
    }
    return true;
}

void ProcessOne(const ExtractOptions& o, const PlannedInput& job, PipelineState& state, Console& console,
                InputOutcome* outcome) {
    const auto start = Clock::now();
    outcome->input = job.input;
    outcome->base = job.base;
    auto refuse = [&](InputOutcome::Status status, const std::string& why) {
        outcome->status = status;
        outcome->message = why;
        console.Message("revad: " + job.input + ": " + why);
    };
    if (!job.error.empty()) return refuse(InputOutcome::Unreadable, job.error);

    LoadedImage image;
    std::string error;
    if (!LoadImageFile(job.input, &image, &error)) return refuse(InputOutcome::Unreadable, error);
    auto frame = std::make_unique<PrintFrame>();
    FrameOptions frameOptions;
    frameOptions.declaredDpi = o.dpi;
    frameOptions.exact = o.exact;
    if (!FramePrint(image, frameOptions, frame.get(), &error)) return refuse(InputOutcome::Unreadable, error);
    if (!frame->note.empty()) console.Message("revad: " + job.input + ": " + frame->note);

    std::vector<uint8_t> work(frame->pixels, frame->pixels + kImageSize);
    uint8_t charFile[kCharFileSize] = {};
    const int result = GenCharPipeline(work.data(), charFile, state);
    const CharTemplate t = RunTemplate(charFile, result, state);

    SourceInfo source{job.input,           frame->sourceWidth, frame->sourceHeight, frame->dpiX,
                      frame->dpiY,         frame->dpiSource,   frame->scaledWidth,  frame->scaledHeight,
                      frame->originX,      frame->originY};
    auto files = TemplateFiles(job.base, o.formats, charFile, result, t, source);
    if (o.overlay)
        files.push_back({job.base + ".overlay.png", DrawOverlay(frame->pixels, state.blockMask, t, result == 1).EncodePng()});

    if (!WriteTemplateFiles(job.base, files, &error)) return refuse(InputOutcome::WriteError, error);

    outcome->status = result == 1 ? InputOutcome::Template : InputOutcome::Failed;
    outcome->minutiae = int(t.minutiae.size());
    outcome->imageScore = t.imageScore;
    outcome->cores = t.cores;
    outcome->milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string ReportCsv(const std::vector<InputOutcome>& outcomes) {
    static const char* kStatus[] = {"template", "failed", "unreadable", "write error"};
    std::ostringstream o;
    o << "input,result,minutiae,image_score,core1_x,core1_y,core2_x,core2_y,milliseconds,message\n";
    for (const InputOutcome& r : outcomes) {
        o << CsvField(r.input) << ',' << kStatus[r.status] << ',';
        const bool ran = r.status == InputOutcome::Template || r.status == InputOutcome::Failed;
        if (ran) o << r.minutiae << ',' << r.imageScore;
        else o << ',';
        for (size_t i = 0; i < 2; ++i) {
            if (i < r.cores.size()) o << ',' << r.cores[i].x << ',' << r.cores[i].y;
            else o << ",,";
        }
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", r.milliseconds);
        o << ',' << (ran ? ms : "") << ',' << CsvField(r.message) << '\n';
    }
    return o.str();
}

}  // namespace

std::vector<PlannedInput> PlanInputs(const std::vector<std::string>& inputs, const std::string& outDir,
                                     std::vector<PlanError>* errors) {
    // The outputs of earlier runs are not inputs.
    struct Found {
        fs::path file;
        fs::path rel;  // below the output folder
    };
    std::vector<Found> found;
    std::set<fs::path> seen;
    for (const std::string& arg : inputs) {
        std::error_code ec;
        const fs::path p(arg);
        const fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            errors->push_back({arg, "no such file or folder"});
            continue;
        }
        if (fs::is_directory(st)) {
            std::vector<fs::path> files;
            int tiffs = 0;
            for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (!it->is_regular_file(ec)) continue;
                const fs::path& f = it->path();
                if (HasImageExtension(f.filename().string()) && !IsOwnOutput(f)) files.push_back(f);
                const std::string ext = LowerExtension(f);
                tiffs += ext == ".tif" || ext == ".tiff";
            }
            if (ec) {
                errors->push_back({arg, "cannot read folder: " + ec.message()});
                continue;
            }
            if (files.empty()) {
                std::string why = "no images in this folder (looked for .pgm .png .bmp .jpg .jpeg .raw)";
                if (tiffs > 0) why += "; " + std::to_string(tiffs) + " TIFF files skipped, convert them to PNG";
                errors->push_back({arg, why});
                continue;
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& f : files) found.push_back({f, f.lexically_relative(p)});
        } else {
            found.push_back({p, p.filename()});
        }
    }

    std::vector<PlannedInput> jobs;
    std::vector<fs::path> folders;
    for (const Found& f : found) {
        const fs::path canonical = fs::weakly_canonical(f.file);
        if (!seen.insert(canonical).second) continue;
        jobs.push_back({f.file.string(), "", ""});
        folders.push_back(outDir.empty() ? f.file.parent_path() : fs::path(outDir) / f.rel.parent_path());
    }
    // Inputs sharing a stem in one output folder keep their extension in the name.
    std::map<std::pair<std::string, std::string>, int> stems;
    for (size_t i = 0; i < jobs.size(); ++i)
        ++stems[{folders[i].lexically_normal().string(), fs::path(jobs[i].input).stem().string()}];
    std::map<std::string, size_t> bases;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const fs::path in(jobs[i].input);
        const bool clash = stems[{folders[i].lexically_normal().string(), in.stem().string()}] > 1;
        jobs[i].base = (folders[i] / (clash ? in.filename() : in.stem())).string();
        const auto [it, fresh] = bases.emplace(fs::path(jobs[i].base).lexically_normal().string(), i);
        if (!fresh)
            jobs[i].error = "its outputs would overwrite those of " + jobs[it->second].input + "; skipped";
    }
    return jobs;
}

TemplateFileList TemplateFiles(const std::string& base, unsigned formats, const uint8_t* charFile, int result,
                               const CharTemplate& t, const SourceInfo& source) {
    TemplateFileList files;
    auto add = [&](const char* extension, const std::string& text) {
        files.push_back({base + extension, std::vector<uint8_t>(text.begin(), text.end())});
    };
    // A failed extraction has no template to export; its JSON says so.
    if (result == 1 && (formats & kBin)) files.push_back({base + ".bin", {charFile, charFile + kCharFileSize}});
    if (formats & kJson) add(".json", TemplateJson(t, result, &source, source.input));
    if (result == 1 && (formats & kXyt)) add(".xyt", TemplateXyt(t));
    if (result == 1 && (formats & kIso)) files.push_back({base + ".iso", IsoRecord(t)});
    if (result == 1 && (formats & kAnsi)) files.push_back({base + ".ansi", AnsiRecord(t)});
    return files;
}

bool WriteTemplateFiles(const std::string& base, const TemplateFileList& files, std::string* error) {
    if (!files.empty() && !EnsureFolder(fs::path(base).parent_path(), error)) return false;
    for (const auto& [path, bytes] : files)
        if (!WriteFileAtomically(path, bytes, error)) return false;
    return true;
}

bool ParseFormats(const std::string& list, unsigned* formats, std::string* error) {
    *formats = 0;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        bool known = false;
        for (const FormatEntry& f : kFormats)
            if (item == f.name) {
                *formats |= f.bit;
                known = true;
            }
        if (item == "all") {
            *formats = kBin | kJson | kXyt | kIso | kAnsi;
            known = true;
        }
        if (!known) {
            *error = "unknown format '" + item + "' (choose from bin, json, xyt, iso, ansi, all)";
            return false;
        }
    }
    if (*formats == 0) {
        *error = "no format given";
        return false;
    }
    return true;
}

CharTemplate RunTemplate(const uint8_t* charFile, int result, const PipelineState& state) {
    CharTemplate t;
    std::string error;
    const RefPoint& r = state.refPoint;
    if (result == 1) {
        ReadCharTemplate(charFile, kCharFileSize, &t, &error);
    } else {
        if (r.core1X != 0 || r.core1Y != 0) t.cores.push_back({r.core1X, r.core1Y});
        const bool fallback = r.deltaX == FALLBACK_MARK.x && r.deltaY == FALLBACK_MARK.y;
        t.fallbackCore = fallback;
        if (!fallback && (r.core2X != 0 || r.core2Y != 0)) t.cores.push_back({r.core2X, r.core2Y});
    }
    const bool fallback = r.deltaX == FALLBACK_MARK.x && r.deltaY == FALLBACK_MARK.y;
    if (!fallback && (r.deltaX != 0 || r.deltaY != 0)) t.deltas.push_back({r.deltaX, r.deltaY});
    return t;
}

int RunExtract(const ExtractOptions& o, std::FILE* out, std::FILE* err, ExtractSummary* summaryOut) {
    const auto start = Clock::now();
    std::vector<PlanError> planErrors;
    const std::vector<PlannedInput> jobs = PlanInputs(o.inputs, o.outDir, &planErrors);
    for (const PlanError& e : planErrors) std::fprintf(err, "revad: %s: %s\n", e.argument.c_str(), e.why.c_str());

    ExtractSummary summary;
    summary.files = int(jobs.size());
    summary.outcomes.resize(jobs.size());
    Console console(err, o.progress, int(jobs.size()));
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // One pipeline state per worker: no two runs ever share one.
        auto state = std::make_unique<PipelineState>();
        for (size_t i = next++; i < jobs.size(); i = next++) {
            ProcessOne(o, jobs[i], *state, console, &summary.outcomes[i]);
            console.Done();
        }
    };
    const int workers = std::max(1, std::min<int>(o.jobs, int(jobs.size())));
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    console.Finish();
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    for (const InputOutcome& r : summary.outcomes) {
        summary.templates += r.status == InputOutcome::Template;
        summary.failed += r.status == InputOutcome::Failed;
        summary.unreadable += r.status == InputOutcome::Unreadable;
        summary.writeErrors += r.status == InputOutcome::WriteError;
    }
    summary.badInputs = int(planErrors.size());

    bool reportFailed = false;
    if (!o.reportPath.empty()) {
        std::string error;
        if (!WriteFileAtomically(o.reportPath, ReportCsv(summary.outcomes), &error)) {
            std::fprintf(err, "revad: %s\n", error.c_str());
            reportFailed = true;
        }
    }

    const double rate = summary.seconds > 0 ? summary.files / summary.seconds : 0;
    std::fprintf(out, "%d file%s in %.1f s (%.1f images/s, %d job%s): %d template%s written, %d failed extraction%s, %d unreadable",
                 summary.files, summary.files == 1 ? "" : "s", summary.seconds, rate, workers, workers == 1 ? "" : "s",
                 summary.templates, summary.templates == 1 ? "" : "s", summary.failed, summary.failed == 1 ? "" : "s",
                 summary.unreadable);
    if (summary.writeErrors > 0) std::fprintf(out, ", %d not written", summary.writeErrors);
    if (summary.badInputs > 0)
        std::fprintf(out, "; %d input%s missing or without images", summary.badInputs, summary.badInputs == 1 ? "" : "s");
    std::fprintf(out, "\n");
    const int exitCode = summary.unreadable > 0 || summary.badInputs > 0 || summary.writeErrors > 0 || reportFailed ? 1 : 0;
    if (summaryOut != nullptr) *summaryOut = std::move(summary);
    return exitCode;
}

}  // namespace revad::tooling
