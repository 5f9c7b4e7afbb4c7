// revad: the command-line face of the extractor.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/usable_cores.h"
#include "pipeline/gen_char_pipeline.h"
#include "common/cpu_features.h"
#include "batch/convert_image.h"
#include "eval/eval_run.h"
#include "batch/extract_job.h"
#include "report/html_report.h"
#include "io/image_file.h"
#include "gallery_cli.h"
#include "io/input_file.h"
#include "match_cli.h"
#include "io/output_file.h"
#include "report/overlay.h"
#include "io/pgm.h"
#include "io/print_frame.h"
#include "report/sample_print.h"
#include "report/stage_dump.h"
#include "batch/template_files.h"
#include "template_formats.h"
#include "batch/transaction_job.h"
#include "wsq/wsq_encoder.h"

#ifndef REVAD_VERSION
// This fallback is used in the help title and in --version when the build does not define
// REVAD_VERSION.
#define REVAD_VERSION "unknown"
#endif

using namespace revad;
using namespace revad::tooling;
namespace fs = std::filesystem;

namespace {

// A usage error: what is wrong on one line, then where to read more.
int UsageError(const std::string& command, const std::string& what) {
    // With a subcommand, the hint names it, as in "Run 'revad extract --help' for more." Exit code
    // 2 marks a usage error, apart from the 1 that Fail returns for a failed run.
    std::fprintf(stderr, "revad: %s\nRun 'revad %s--help' for more.\n", what.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return 2;
}

int Fail(const std::string& what, const std::string& why) {
    // Returns 1 so that callers can write `return Fail(path, why)`; the message reads "revad:
    // WHAT: WHY".
    std::fprintf(stderr, "revad: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

// The folder and any missing parents, as the commands' help promises ("created").
bool MakeDir(const std::string& dir, std::string* error) {
    // Missing parents are created with std::filesystem, which reports its error_code message. The
    // folder itself is made with mkdir, so that an existing path is accepted only when stat shows
    // it is a directory; a plain file there gives "exists and is not a folder". The 0777 mode is
    // then reduced by the process umask.
    const fs::path parent = fs::path(dir).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) {
            *error = ec.message();
            return false;
        }
    }
    if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        *error = "exists and is not a folder";
        return false;
    }
    *error = std::strerror(errno);
    return false;
}

// A print for the stage dumps, framed as extract frames it, so that the dumps
// show what extract ran on; its notes go to standard error as extract's do.
bool LoadPrint(const std::string& path, const io::FrameOptions& options, std::vector<uint8_t>* image,
               std::string* error) {
    // The print is loaded and framed with the same FramePrint options as extract. Exactly
    // kImageSize bytes of the framed window are copied out. The DPI note and the framing note are
    // each printed only when non-empty.
    io::LoadedImage loaded;
    if (!io::LoadImageFile(path, &loaded, error)) return false;
    auto frame = std::make_unique<io::PrintFrame>();
    if (!io::FramePrint(loaded, options, frame.get(), error)) return false;
    if (!frame->dpiNote.empty()) std::fprintf(stderr, "revad: %s: %s\n", path.c_str(), frame->dpiNote.c_str());
    if (!frame->note.empty()) std::fprintf(stderr, "revad: %s: %s\n", path.c_str(), frame->note.c_str());
    image->assign(frame->pixels, frame->pixels + kImageSize);
    return true;
}

// "00-input.pgm ... 13-result.json": the first and the last file of a dump folder.
std::string DumpFileSpan() {
    // `last` ends as the name of the last stage output that has a data file; outputs without one
    // are skipped, as in CmdDumpList.
    std::string last;
    for (const StageOutput& o : kStageOutputs)
        if (HasDataFile(o)) last = DumpFileName(o);
    return DumpFileName(kStageOutputs[0]) + " ... " + last;
}

// The caller's image is the window the pipeline runs on. The result is only passed to the dumpers,
// so a failed extraction still returns 0. A non-zero return means only that a dump file could not
// be written, and the text dumper's error is reported first.
int RunDump(std::vector<uint8_t>& image, const std::string& dir, bool png) {
    std::string error;
    if (!MakeDir(dir, &error)) return Fail(dir, error);
    auto state = std::make_unique<PipelineState>();
    StageDumper dumper(dir);
    PngStageDumper pictures(dir);
    // GenCharPipeline takes one observer, so Both forwards each step to the text dumper and, with
    // --png only, to the PNG dumper.
    struct Both : StageObserver {
        StageObserver* a;
        StageObserver* b;
        void OnStep(Step step, const uint8_t* img, const PipelineState& s) override {
            a->OnStep(step, img, s);
            if (b != nullptr) b->OnStep(step, img, s);
        }
    } both;
    both.a = &dumper;
    both.b = png ? &pictures : nullptr;
    // The window first: the picture every later step starts from.
    dumper.Input(image.data());
    if (png) pictures.Input(image.data());
    // The character file is zeroed before the run, so Finish always writes defined bytes.
    uint8_t charFile[kCharFileSize] = {};
    const int result = GenCharPipeline(image.data(), charFile, *state, &both);
    // Finish must come after the pipeline; the PNG dumper's Finish also reads the final state for
    // its pictures.
    dumper.Finish(charFile, result);
    if (png) pictures.Finish(charFile, result, *state);
    if (!dumper.ok()) return Fail(dir, dumper.firstError());
    if (png && !pictures.ok()) return Fail(dir, pictures.firstError());
    return 0;
}

int CmdDump(const std::string& image, const std::string& dir, bool png, const io::FrameOptions& options) {
    std::vector<uint8_t> pixels;
    std::string error;
    if (!LoadPrint(image, options, &pixels, &error)) return Fail(image, error);
    const int rc = RunDump(pixels, dir, png);
    if (rc != 0) return rc;
    std::printf("Stage outputs of %s: %s/ (%s)\n", image.c_str(), dir.c_str(), DumpFileSpan().c_str());
    if (png) {
        // The last entry of kStageOutputs is the overlay. Its name is printed with an explicit
        // length because it is held as data and size.
        const StageOutput& overlay = kStageOutputs[std::size(kStageOutputs) - 1];
        std::printf("Pictures: %s/NN-*.png, the result in %s/%.*s.png\n", dir.c_str(), dir.c_str(),
                    int(overlay.name.size()), overlay.name.data());
    }
    return 0;
}

// One line per file of a dump folder: its name, the kind of picture, the step that makes it.
int CmdDumpList() {
    // Each line holds three tab-separated fields: file name, picture kind, step number. Only
    // outputs with a data file are listed, the same filter as DumpFileSpan.
    for (const StageOutput& o : kStageOutputs)
        if (HasDataFile(o))
            std::printf("%s\t%.*s\t%d\n", DumpFileName(o).c_str(), int(PictureName(o.picture).size()),
                        PictureName(o.picture).data(), o.step);
    return 0;
}

int CmdSample(const std::string& dir) {
    // The sample print is generated at the full window size, so unlike dump it needs no framing.
    // It is never dumped as PNGs.
    std::vector<uint8_t> image(kImageSize);
    MakeSamplePrint(image.data());
    std::string error;
    if (!MakeDir(dir, &error)) return Fail(dir, error);
    const int rc = RunDump(image, dir, false);
    if (rc != 0) return rc;
    std::printf("Ran the pipeline on the embedded sample print.\nStage outputs: %s/ (%s)\n", dir.c_str(),
                DumpFileSpan().c_str());
    return 0;
}

int CmdSampleImage(const std::string& path) {
    std::vector<uint8_t> image(kImageSize);
    MakeSamplePrint(image.data());
    // The sample is written as 8-bit grey PGM, with a maximum value of 255, at the window's width
    // and height.
    if (!io::WritePgm(path, kImageWidth, kImageHeight, 255, image.data())) return Fail(path, "cannot write");
    return 0;
}

// Text: one block per file. JSON: one array of one object per file read.
int CmdDecode(const std::vector<std::string>& files, const std::string& format) {
    // A failing file is reported on standard error and skipped; the others still print, and the
    // exit code becomes 1. Records and .xyt files are recognised from their bytes before the
    // character-file reader is tried.
    int rc = 0;
    const bool json = format == "json";
    // `first` stays true until a JSON object has been written, so commas go only between objects.
    // A run where every file fails prints just "[\n]\n".
    bool first = true;
    if (json) std::fputs("[\n", stdout);
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        formats::CharTemplate t;
        std::string error, text;
        if (!ReadTemplateFile(path, &bytes, &error)) {
            rc = Fail(path, error);
            continue;
        }
        if (IsRecordOrXyt(bytes)) {
            if (!DecodeRecordOrXyt(bytes, path, json, &text, &error)) {
                rc = Fail(path, error);
                continue;
            }
        } else if (formats::ReadCharTemplate(bytes.data(), bytes.size(), &t, &error)) {
            text = json ? formats::TemplateJson(t, t.HasTemplate() ? 1 : 0, nullptr, path)
                        : formats::TemplateText(t, path);
        } else {
            rc = Fail(path, error);
            continue;
        }
        if (json && !first) std::fputs(",\n", stdout);
        std::fwrite(text.data(), 1, json ? text.size() - 1 : text.size(), stdout);  // JSON: without its last newline
        if (!json) continue;
        first = false;
    }
    if (json) std::fputs(first ? "]\n" : "\n]\n", stdout);
    return rc;
}

int CmdDemo(const std::string& dir, const std::string& program) {
    std::string error;
    // The sample is written as a PNG into DIR and then run through the normal extract path with
    // all five formats and an overlay. This way the demo writes the same files a user's own images
    // would get.
    if (!MakeDir(dir, &error)) return Fail(dir, error);
    std::vector<uint8_t> image(kImageSize);
    MakeSamplePrint(image.data());
    const std::string input = dir + "/sample.png";
    if (!io::WriteFileAtomically(input, EncodeGreyPng(image.data(), kImageWidth, kImageHeight), &error))
        return Fail(input, error);
    ExtractOptions options;
    options.inputs = {input};
    options.formats = io::kBin | io::kJson | io::kXyt | io::kIso | io::kAnsi;
    options.overlay = true;
    ExtractSummary summary;
    std::printf("Extracting the embedded sample print %s:\n", input.c_str());
    const int rc = RunExtract(options, stdout, stderr, &summary);
    // A non-zero extract result is passed on. A run with no outcome returns that code too, which
    // may be 0, and prints nothing more.
    if (rc != 0 || summary.outcomes.empty()) return rc;
    const InputOutcome& r = summary.outcomes[0];
    const std::string base = r.base;
    if (r.status == InputOutcome::Template) {
        // The return value of this CmdDecode call is ignored; the summary lines below print
        // whatever it does. In both branches, the overlay path is printed afterwards.
        CmdDecode({base + ".bin"}, "text");  // the character file as written, decoded
        std::printf("Results:  %s.bin (character file), %s.json, %s.xyt, %s.iso, %s.ansi\n", base.c_str(),
                    base.c_str(), base.c_str(), base.c_str(), base.c_str());
    } else {
        std::printf("No template: the extraction failed (see %s.json).\n", base.c_str());
    }
    std::printf("Overlay:  %s.overlay.png\n", base.c_str());
    // `program` is argv[0], so the hint names the binary as it was invoked.
    std::printf("Your own images: %s extract YOUR_FOLDER --overlay -o results   (more: %s extract --help)\n",
                program.c_str(), program.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"revad " REVAD_VERSION ": fingerprint minutiae extraction.\n"
                 "Reads PGM, PNG, BMP, JPEG, TIFF, WSQ, ANSI/NIST-ITL transactions and 256 x 288 .raw images;\n"
                 "writes character files, JSON, NBIS .xyt, ISO/IEC 19794-2 and ANSI INCITS 378 templates and\n"
                 "overlay pictures.",
                 "revad"};
    app.set_version_flag("--version", "revad " REVAD_VERSION);
    // Exactly one subcommand must be given on each run. `--help` and `--version` do not need one.
    app.require_subcommand(1);
    app.failure_message(CLI::FailureMessage::simple);

    ExtractOptions ex;
    // The jobs default is set before the option is added, so it stays in place unless -j is given.
    // ev.jobs copies this value before parsing, so evaluate starts from the same core count.
    ex.jobs = UsableCores();
    std::string formats = "bin,json";
    CLI::App* extract = app.add_subcommand("extract", "Extract templates from image files and folders.");
    extract->add_option("INPUT", ex.inputs, "image files, folders searched recursively, or - for one image on standard input")
        ->required();
    extract->add_option("-o,--output", ex.outDir,
                        "write under this folder, mirroring the inputs, each input folder in a subfolder of its name "
                        "when there are several inputs (default: beside each input); - writes the one input's "
                        "character file to standard output");
    extract->add_option("-f,--format", formats, "comma-separated: bin, json, xyt, iso, ansi, or all")
        ->default_str("bin,json");
    extract->add_flag("--overlay", ex.overlay, "also write NAME.overlay.png showing what was found");
    extract->add_option("-j,--jobs", ex.jobs, "parallel workers (default: the cores this process may use)")
        ->check(CLI::Range(1, 1024));
    extract->add_option("--dpi", ex.dpi,
                        "scan resolution of every input; default: the file's own if between 250 and 1200, else 500")
        ->check(CLI::Range(io::kMinDeclaredDpi, io::kMaxDeclaredDpi));
    extract->add_flag("--exact", ex.exact,
                      "refuse images that are not 256 x 288 at 500 dpi (by the file or --dpi) instead of resampling, "
                      "cropping or padding them");
    extract->add_option("--report", ex.reportPath,
                        "FILE.csv: one line per input; FILE.html: a page with charts, failures and overlays");
    extract->add_option("--min-score", ex.minScore,
                        "reject templates whose image score is below N as not fingerprints; 0 keeps all")
        ->check(CLI::Range(0, 255))
        ->default_str(std::to_string(io::kDefaultMinScore));
    extract->add_option("--min-quality", ex.minQuality,
                        "enrolment: report templates whose quality (0..100) is below N and do not write them")
        ->check(CLI::Range(0, 100))
        ->default_str("0");
    // --no-reject is applied after parsing by setting minScore to 0, so it overrides any
    // --min-score.
    bool noReject = false;
    extract->add_flag("--no-reject", noReject, "keep every template, whatever its image score (--min-score 0)");
    extract->add_flag("-q,--quiet", ex.quiet, "print errors only: no notes, progress or summary");

    EvaluateOptions ev;
    ev.jobs = ex.jobs;
    std::string protocol = "all";
    CLI::App* evaluate = app.add_subcommand(
        "evaluate", "Score every genuine and impostor pair of sets of prints named FINGER_IMPRESSION.ext.");
    evaluate->add_option("SETDIR", ev.sets, "folders of images or templates, as 101_1.pgm (one set each)")->required();
    evaluate->add_option("--protocol", protocol, "impostor pairs: all = every pair of different fingers, "
                                                 "fvc = first impressions only")
        ->check(CLI::IsMember({"all", "fvc"}))
        ->default_str("all");
    evaluate->add_option("-f,--format", ev.format,
                         "compare these files of each print: image, bin, iso, ansi or xyt (default: the first of "
                         "these every set holds; one kind for the whole run)")
        ->check(CLI::IsMember({"image", "bin", "iso", "ansi", "xyt"}));
    evaluate->add_option("--report", ev.reportPath, "write an HTML page: table, DET curves, histograms, hardest pairs");
    evaluate->add_option("--scores", ev.scoresPath,
                         "write set, genuine|impostor, A, B, score per pair (tab-separated; -1 = no template)");
    evaluate->add_option("-j,--jobs", ev.jobs, "parallel workers (default: the cores this process may use)")
        ->check(CLI::Range(1, 1024));

    std::string showA, showB, showOut;
    CLI::App* show = app.add_subcommand("show", "Draw one comparison: both overlays, the paired minutiae joined.");
    show->add_option("A", showA, "an image or a template")->required();
    show->add_option("B", showB, "an image or a template")->required();
    show->add_option("-o,--output", showOut, "the picture to write (PNG)")->required();

    std::vector<std::string> decodeFiles;
    std::string decodeFormat = "text";
    CLI::App* decode = app.add_subcommand("decode", "Print the content of template files.");
    decode->add_option("FILE", decodeFiles, "character files (.bin), ISO or ANSI records, .xyt files")->required();
    decode->add_option("-f,--format", decodeFormat, "text, or json: one array with an object per file")
        ->check(CLI::IsMember({"text", "json"}))
        ->default_str("text");

    std::string dumpImage, dumpDir;
    bool dumpPng = false, dumpList = false;
    io::FrameOptions dumpFrame;
    CLI::App* dump = app.add_subcommand("dump", "Run one print and write every step's output into DIR.");
    CLI::Option* dumpImageOption =
        dump->add_option("IMAGE", dumpImage, "any image extract reads; framed to 256 x 288 at 500 dpi as extract does");
    CLI::Option* dumpDirOption =
        dump->add_option("DIR", dumpDir, "output folder (created); its first file is the framed window");
    // IMAGE and DIR are not marked required, so that --list can stand alone. Without --list, their
    // presence is checked after parsing.
    dump->add_flag("--list", dumpList, "print the files a dump writes, with their kind and step, and nothing else")
        ->excludes(dumpImageOption)
        ->excludes(dumpDirOption);
    dump->add_flag("--png", dumpPng, "also write viewable PNGs of every step and an overlay");
    dump->add_option("--dpi", dumpFrame.declaredDpi,
                     "scan resolution; default: the file's own if between 250 and 1200, else 500")
        ->check(CLI::Range(io::kMinDeclaredDpi, io::kMaxDeclaredDpi));
    dump->add_flag("--exact", dumpFrame.exact, "refuse an image that is not 256 x 288 at 500 dpi instead of framing it");

    std::string demoDir = "revad-demo";
    CLI::App* demo = app.add_subcommand("demo", "Extract the embedded sample print and show where the results are.");
    demo->add_option("DIR", demoDir, "output folder (default: revad-demo)");

    std::string convertInput, convertOutput;
    double convertBitrate = revad::wsq::kDefaultBitrate;
    CLI::App* convert =
        app.add_subcommand("convert", "Write an image's grey pixels as read, before any resampling or framing; "
                                      "or a template in another format.");
    convert->add_option("INPUT", convertInput, "any image the tool reads (PGM, PNG, BMP, JPEG, TIFF, WSQ, ANSI/NIST-ITL, .raw), "
                                               "or a template (character file, ISO or ANSI record, .xyt)")->required();
    convert->add_option("OUTPUT", convertOutput, "a .pgm, .png or .wsq file for an image; .iso, .ansi or .xyt for a template")->required();
    convert->add_option("--bitrate", convertBitrate, "bits per pixel of a .wsq output (default 0.75, about 15:1)");

    TransactionOptions tx;
    tx.header.bitrate = revad::wsq::kDefaultBitrate;
    CLI::App* transaction = app.add_subcommand(
        "transaction", "Write prints as one ANSI/NIST-ITL transaction: per print its image and its minutiae.");
    transaction->add_option("PRINT", tx.inputs, "image files, one Type-14 and one Type-9 record each")->required();
    transaction->add_option("-o,--output", tx.output, "the transaction file (.an2, .eft, .nist)")->required();
    transaction->add_flag("--png", tx.header.png, "store the images as PNG, losslessly, instead of WSQ");
    transaction->add_option("--bitrate", tx.header.bitrate, "bits per pixel of the WSQ images (default 0.75)");
    transaction->add_option("--dpi", tx.dpi, "scan resolution of every print; default: the file's own, else 500")
        ->check(CLI::Range(io::kMinDeclaredDpi, io::kMaxDeclaredDpi));
    transaction->add_option("--finger", tx.fingerPosition, "finger position of every print, 1..10 (default 0, unknown)")
        ->check(CLI::Range(0, 10));
    transaction->add_option("--date", tx.header.date, "date of the transaction and its images (default: today, UTC)");
    transaction->add_option("--tot", tx.header.type, "type of transaction (default MAP)");
    transaction->add_option("--dai", tx.header.destination, "destination agency (default NONE)");
    transaction->add_option("--ori", tx.header.origin, "originating agency, also the images' source (default REVAD)");
    transaction->add_option("--tcn", tx.header.control, "transaction control number (default: the date and 0001)");

    // Kept for scripts written against earlier versions.
    std::string sampleDir = "revad-sample", sampleImage;
    // An empty group name hides these two subcommands from the help listing, while they still
    // parse.
    CLI::App* sample = app.add_subcommand("sample", "Stage dumps of the embedded sample print.")->group("");
    sample->add_option("DIR", sampleDir);
    CLI::App* sampleImageCmd = app.add_subcommand("sample-image", "Write the embedded sample print.")->group("");
    sampleImageCmd->add_option("OUT", sampleImage)->required();

    MatchCli matching(app);
    GalleryCli galleries(app);

    try {
        // An exit code of 0 from the parse error means --help or --version; app.exit prints them
        // and returns 0. Real errors name the chosen subcommand, if any, so the hint points at its
        // own help.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        return UsageError(chosen.empty() ? "" : chosen.front()->get_name(), e.what());
    }

    ReportCpuOverrideOnce("revad: ");
    if (*extract) {
        std::string error;
        // The formats string is parsed only here, after the CLI, with "bin,json" as its default.
        if (!io::ParseFormats(formats, &ex.formats, &error)) return UsageError("extract", "--format: " + error);
        if (noReject) ex.minScore = 0;
        ex.toStdout = ex.outDir == "-";
        // "-o -" needs exactly one input. An explicit --format is refused; count() tells whether
        // it was given, since the string always has its default. outDir is then cleared so that
        // "-" is not taken as a folder, and only the character file is written.
        if (ex.toStdout) {
            if (ex.inputs.size() != 1 || extract->count("--format") > 0 || ex.overlay)
                return UsageError("extract", "-o - writes the character file of one input to standard output; "
                                             "it takes one input and no --format or --overlay");
            ex.outDir.clear();
            ex.formats = io::kBin;
        }
        // The progress display is on only when standard error is a terminal; evaluate makes the
        // same choice.
        ex.progress = isatty(fileno(stderr)) != 0;
        std::string htmlReport;
        // An HTML path is taken out of ex.reportPath, so RunExtract does not receive it. The page
        // is then built from the summary after the run, and if it cannot be written the exit code
        // becomes 1 even when extraction succeeded.
        if (IsHtmlPath(ex.reportPath)) std::swap(htmlReport, ex.reportPath);
        ExtractSummary summary;
        // With the character file on standard output, everything else goes to standard error.
        int rc = RunExtract(ex, ex.toStdout ? stderr : stdout, stderr, &summary);
        if (!htmlReport.empty() && !io::WriteFileAtomically(htmlReport, ExtractReportHtml(summary, ex), &error)) {
            std::fprintf(stderr, "revad: %s\n", error.c_str());
            rc = 1;
        }
        return rc;
    }
    if (*evaluate) {
        // The --protocol string, already limited to "all" or "fvc", is turned into the flag
        // RunEvaluate reads.
        ev.fvcProtocol = protocol == "fvc";
        ev.progress = isatty(fileno(stderr)) != 0;
        return RunEvaluate(ev, stdout, stderr);
    }
    // show takes no --dpi or --exact, so both prints are framed with default options.
    if (*show) return RunShow(showA, showB, showOut, io::FrameOptions(), stdout, stderr);
    if (*decode) return CmdDecode(decodeFiles, decodeFormat);
    if (*dump) {
        // --list is handled first because it runs without IMAGE and DIR.
        if (dumpList) return CmdDumpList();
        if (dumpImageOption->count() == 0) return UsageError("dump", "IMAGE is required");
        if (dumpDirOption->count() == 0) return UsageError("dump", "DIR is required");
        return CmdDump(dumpImage, dumpDir, dumpPng, dumpFrame);
    }
    if (*demo) return CmdDemo(demoDir, argv[0]);
    if (matching.Chosen()) return matching.Run();
    if (galleries.Chosen()) return galleries.Run();
    if (*convert) {
        std::string error;
        // A .bin output gets its own reason from ConvertFile: character files come from images only.
        if (IsTemplateOutput(convertOutput)) {
            if (convert->count("--bitrate") > 0) return UsageError("convert", "--bitrate applies to .wsq outputs only");
        } else if (!convertOutput.ends_with(".bin") && !(error = ConvertOutputProblem(convertOutput)).empty()) {
            return UsageError("convert", convertOutput + ": " + error + ", or .iso, .ansi or .xyt for a template");
        }
        if (ConvertFile(convertInput, convertOutput, convertBitrate, &error)) return 0;
        std::fprintf(stderr, "revad: %s\n", error.c_str());
        return 1;
    }
    if (*transaction) return RunTransaction(tx, stderr);
    if (*sample) return CmdSample(sampleDir);
    if (*sampleImageCmd) return CmdSampleImage(sampleImage);
    // Returns the usage-error code when no subcommand handled above was chosen.
    return 2;
}
