// Batches of image files for revad.dask: planned, extracted and written with the
// command-line tool's own rules, so a cluster run names and writes the same files.
// Nothing here raises for a bad input: each row carries its own error.
#include "batch.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "common/image.h"
#include "common/parallel_for.h"
#include "io/template_output.h"
#include "io/image_file.h"
#include "io/print_frame.h"
#include "template_formats.h"

namespace py = pybind11;

namespace revad::python {

namespace {

namespace fs = std::filesystem;
using formats::TemplatePoint;

// What became of one file; turned into Python objects once the GIL is back.
struct Row {
    // Unreadable is the default, so a row that ExtractOne leaves early, or that an exception
    // resets, reports as unreadable.
    enum Status { Template, Failed, Unreadable } status = Unreadable;
    std::string error;
    std::array<uint8_t, kCharFileSize> charFile{};
    formats::CharTemplate content;
    formats::SourceInfo source;
};

// Indexed by the enum value, so the names must stay in the order of Status.
const char* StatusName(Row::Status s) {
    static const char* kNames[] = {"template", "failed", "unreadable"};
    return kNames[s];
}

// Load or framing errors fill row->error and leave the status Unreadable; once a frame exists the
// row becomes Template or Failed, and quality is measured in both cases.
void ExtractOne(const std::string& path, int dpi, bool exact, PipelineState& state, Row* row) {
    io::LoadedImage image;
    auto frame = std::make_unique<io::PrintFrame>();
    io::FrameOptions options;
    options.declaredDpi = dpi;
    options.exact = exact;
    if (!io::LoadImageFile(path, &image, &row->error) ||
        !io::FramePrint(image, options, frame.get(), &row->error))
        return;
    // Source geometry is recorded before extraction, so failed rows still carry it.
    row->source = {path,           frame->sourceWidth, frame->sourceHeight,  frame->dpiX,         frame->dpiY,
                   frame->dpiSource, frame->scaledWidth, frame->scaledHeight, frame->originX, frame->originY};
    const std::vector<uint8_t> grey(frame->pixels, frame->pixels + kImageSize);  // the pipeline overwrites it
    // The pipeline fills charFile and leaves its results in state; RunTemplate and MeasureQuality
    // read that state, so both must follow this call with the same state.
    const int result = GenCharPipeline(frame->pixels, row->charFile.data(), state);
    row->content = io::RunTemplate(row->charFile.data(), result, state);
    PrintQuality quality;
    MeasureQuality(grey.data(), state, row->charFile.data(), result, &quality);
    row->content.quality = quality.score;
    row->content.qualityFlags = quality.flags;
    row->content.likelyDpi = quality.likelyDpi;
    // Only a result of 1 counts as a template; every other value is a failure.
    row->status = result == 1 ? Row::Template : Row::Failed;
    if (result != 1) row->error = "no template: the extraction failed";
}

// File names are bytes to the system; Python sees undecodable ones through surrogates.
py::str PathText(const std::string& s) {
    // reinterpret_steal takes over the new reference that the decoder returns.
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(s.data(), py::ssize_t(s.size())));
}

// Messages may quote a file name that is not UTF-8.
py::str MessageText(const std::string& s) {
    // "replace" turns invalid bytes into U+FFFD instead of failing.
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(s.data(), py::ssize_t(s.size()), "replace"));
}

py::list Points(const std::vector<TemplatePoint>& points) {
    py::list out;
    for (const TemplatePoint& p : points) out.append(py::make_tuple(p.x, p.y));
    return out;
}

// None gives no points; every item must cast to a pair of ints, or the cast raises.
std::vector<TemplatePoint> PointsFrom(const py::handle& obj) {
    std::vector<TemplatePoint> out;
    if (obj.is_none()) return out;
    for (py::handle p : obj) {
        const auto xy = p.cast<std::pair<int, int>>();
        out.push_back({xy.first, xy.second});
    }
    return out;
}

// Columns of extract_rows(), in order.
py::dict Columns(const std::vector<Row>& rows) {
    // Names and values must keep the same count and order; c is sized from names.
    const char* names[] = {"ok",        "status", "error",     "image_score",       "minutiae",
                           "char_file", "cores",  "core_from_fallback", "delta",    "window_x",
                           "window_y",  "dpi_x",  "dpi_y",     "dpi_from",          "source_width",
                           "source_height", "resampled_width", "resampled_height", "quality",
                           "quality_flags", "likely_dpi"};
    std::vector<py::list> c(std::size(names));
    for (const Row& r : rows) {
        // Unreadable rows get None for the geometry and quality columns and empty bytes for
        // char_file; the other columns come from the default content.
        const bool read = r.status != Row::Unreadable;
        const formats::SourceInfo& s = r.source;
        auto number = [&](int v) -> py::object { return read ? py::object(py::int_(v)) : py::object(py::none()); };
        const py::object delta =
            r.content.deltas.empty() ? py::object(py::none())
                                     : py::object(py::make_tuple(r.content.deltas[0].x, r.content.deltas[0].y));
        const py::object values[] = {
            py::bool_(r.status == Row::Template),
            py::str(StatusName(r.status)),
            MessageText(r.error),
            py::int_(r.content.imageScore),
            py::int_(r.content.minutiae.size()),
            read ? py::bytes(reinterpret_cast<const char*>(r.charFile.data()), r.charFile.size()) : py::bytes(),
            Points(r.content.cores),
            py::bool_(r.content.fallbackCore),
            delta,
            number(s.originX),
            number(s.originY),
            number(s.dpiX),
            number(s.dpiY),
            py::str(s.dpiSource),
            number(s.width),
            number(s.height),
            number(s.scaledWidth),
            number(s.scaledHeight),
            number(r.content.quality),
            number(int(r.content.qualityFlags)),
            number(r.content.likelyDpi),
        };
        for (size_t i = 0; i < c.size(); ++i) c[i].append(values[i]);
    }
    py::dict out;
    for (size_t i = 0; i < c.size(); ++i) out[names[i]] = c[i];
    return out;
}

// The planning runs without the GIL; the Python tuples are built after it is taken back.
// lexically_relative(".") turns "./a/b" into "a/b".
py::tuple Plan(const std::vector<std::string>& inputs) {
    std::vector<io::PlanError> errors;
    std::vector<io::PlannedInput> planned;
    {
        py::gil_scoped_release release;
        // Planned into a stand-in folder, the names come out relative to any output folder.
        planned = io::PlanInputs(inputs, ".", &errors);
    }
    py::list rows, refused;
    for (const io::PlannedInput& p : planned)
        rows.append(py::make_tuple(PathText(p.input), PathText(fs::path(p.base).lexically_relative(".").generic_string()),
                                   MessageText(p.error)));
    for (const io::PlanError& e : errors) refused.append(py::make_tuple(PathText(e.argument), MessageText(e.why)));
    return py::make_tuple(rows, refused);
}

// Arguments are checked before the GIL is released, because raising needs it; an absent dpi is
// passed on as 0.
py::dict ExtractRows(const std::vector<std::string>& paths, int jobs, std::optional<int> dpi, bool exact) {
    if (jobs < 1) throw py::value_error("jobs must be at least 1");
    if (dpi && (*dpi < 100 || *dpi > 2400)) throw py::value_error("dpi must be between 100 and 2400");
    std::vector<Row> rows(paths.size());
    {
        py::gil_scoped_release release;
        // Never more workers than paths; with no paths workers is 0, and the max still gives the
        // vector one slot.
        const int workers = int(std::min<size_t>(size_t(jobs), paths.size()));
        // One pipeline state per worker, made with its first file: no two runs ever share one.
        std::vector<std::unique_ptr<PipelineState>> states(size_t(std::max(1, workers)));
        // States are indexed by the worker number and made the first time that worker runs, so
        // threads that do no work never allocate one.
        ParallelFor(paths.size(), workers, [&](size_t i, int worker) {
            try {
                std::unique_ptr<PipelineState>& state = states[size_t(worker)];
                if (!state) state = std::make_unique<PipelineState>();
                ExtractOne(paths[i], dpi.value_or(0), exact, *state, &rows[i]);
            } catch (const std::exception& e) {
                rows[i] = Row{};
                rows[i].error = e.what();
            }
        });
    }
    return Columns(rows);
}

unsigned FormatBits(const std::string& formats) {
    unsigned bits = 0;
    std::string error;
    // A bad format list becomes a Python ValueError.
    if (!io::ParseFormats(formats, &bits, &error)) throw py::value_error(error);
    return bits;
}

// The row of a file that was read, back to what the run knew, then to the tool's files.
py::tuple WriteRow(const std::string& base, const std::string& formats, const py::dict& row) {
    // Formats are checked first, so a bad list raises even for an unreadable row.
    const unsigned bits = FormatBits(formats);
    const std::string status = row["status"].cast<std::string>();
    // An unreadable row writes nothing and reports no error.
    if (status == "unreadable") return py::make_tuple(py::list(), "");
    const std::string charFile = row["char_file"].cast<std::string>();
    if (charFile.size() != size_t(kCharFileSize))
        return py::make_tuple(py::list(), MessageText("a character file has 256 bytes, got " +
                                                      std::to_string(charFile.size())));
    const auto* bytes = reinterpret_cast<const uint8_t*>(charFile.data());
    // Success rebuilds the template from the character file; a failed row takes its cores and
    // fallback flag from the row itself.
    const int result = status == "template" ? 1 : 0;
    formats::CharTemplate t;
    std::string error;
    if (result == 1) {
        if (!formats::ReadCharTemplate(bytes, kCharFileSize, &t, &error))
            return py::make_tuple(py::list(), MessageText(error));
    } else {
        t.cores = PointsFrom(row["cores"]);
        t.fallbackCore = row["core_from_fallback"].cast<bool>();
    }
    // The delta comes from the row in both cases.
    if (!row["delta"].is_none()) {
        const auto d = row["delta"].cast<std::pair<int, int>>();
        t.deltas.push_back({d.first, d.second});
    }
    // Each key must hold an int; the None values of unreadable rows never reach here, as those
    // rows returned earlier.
    auto number = [&](const char* key) { return row[key].cast<int>(); };
    t.quality = number("quality");
    t.qualityFlags = unsigned(number("quality_flags"));
    t.likelyDpi = number("likely_dpi");
    // The path comes as bytes (os.fsencode), any file name included.
    const formats::SourceInfo source{row["path"].cast<std::string>(), number("source_width"),
                                     number("source_height"),        number("dpi_x"),
                                     number("dpi_y"),                row["dpi_from"].cast<std::string>(),
                                     number("resampled_width"),      number("resampled_height"),
                                     number("window_x"),             number("window_y")};
    bool written;
    io::TemplateFileList files;
    {
        py::gil_scoped_release release;
        // The writing runs without the GIL; bytes points into charFile, which lives until the
        // function returns.
        files = io::TemplateFiles(base, bits, bytes, result, t, source);
        written = io::WriteTemplateFiles(base, files, &error);
    }
    py::list paths;
    // Paths go back as bytes, so any file name survives; on failure the list is empty and the
    // error is set.
    if (written)
        for (const auto& f : files) paths.append(py::bytes(f.first));
    return py::make_tuple(paths, MessageText(written ? "" : error));
}

}  // namespace

// Registers the four functions under leading-underscore names on the given module.
void AddBatchFunctions(py::module_& m) {
    m.def("_plan_inputs", &Plan, "Image files of files and folders, with output names relative to the output folder.",
          py::arg("inputs"));
    m.def("_extract_rows", &ExtractRows, "Extracts files on `jobs` threads; columns of per-file outcomes.",
          py::arg("paths"), py::arg("jobs"), py::arg("dpi") = py::none(), py::arg("exact") = false);
    m.def("_format_bits", &FormatBits, "Checks a list of output formats such as 'bin,json'.", py::arg("formats"));
    m.def("_write_row", &WriteRow, "Writes the template files of one extracted row; (paths as bytes, error).",
          py::arg("base"), py::arg("formats"), py::arg("row"));
}

}  // namespace revad::python
