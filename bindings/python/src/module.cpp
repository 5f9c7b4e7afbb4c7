// The Python face of the extractor: numpy arrays or image files in, templates and
// stage outputs out. Every call runs on its own PipelineState with the GIL released,
// so Python threads may call in at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/usable_cores.h"
#include "pipeline/gen_char_pipeline.h"
#include "pipeline/stage_outputs.h"
#include "batch.h"
#include "common/cpu_features.h"
#include "common/image.h"
#include "common/parallel_for.h"
#include "io/template_output.h"
#include "io/image_file.h"
#include "match.h"
#include "print_input.h"
#include "quality/print_quality.h"
#include "template.h"
#include "template_formats.h"
#include "wsq/wsq_encoder.h"

namespace py = pybind11;

namespace revad::python {

namespace {

// ---- inputs ----------------------------------------------------------------

struct FrameRequest {
    // A dpi of 0 means no override; Request maps a dpi of None to 0.
    int dpi = 0;
    bool exact = false;
};

// One input, taken from Python while the GIL is held and framed later without it.
struct Input {
    // Path inputs are read from the file system, Array holds width by height grey pixels row by
    // row, and Encoded holds the bytes of an image file.
    enum Kind { Path, Array, Encoded } kind = Path;
    std::string path;           // a file input, as bytes
    std::string display;        // the path as Python shows it, for messages
    std::vector<uint8_t> data;  // an array's pixels or an image file's bytes
    int width = 0, height = 0;
    // Filled by PrepareInput; its pixels are the framed image that the pipeline runs on.
    FramedPrint frame;  // once prepared
};

// An error found without the GIL, raised as a Python exception once it is back.
struct Failure {
    // Raise turns Os, Value and Type into OSError, ValueError and TypeError; None means that the
    // input has no error.
    enum Kind { None, Os, Value, Type } kind = None;
    int errnum = 0;
    std::string message;
    std::string filename;
    // The text a failed input of a batch carries.
    std::string Text() const {
        // An Os failure names the file and the system's text for its error number, for example
        // "scan.png: No such file or directory".
        if (kind == Os) return filename + ": " + std::strerror(errnum);
        return message;
    }
};

// Must be called with the GIL held. For Os, errno is restored and the file name is decoded with
// os.fsdecode, so that Python picks the OSError subclass that matches the error number
// (FileNotFoundError for ENOENT) and carries the name.
[[noreturn]] void Raise(const Failure& f) {
    if (f.kind == Failure::Os) {
        errno = f.errnum;
        const py::object name = py::module_::import("os").attr("fsdecode")(py::bytes(f.filename));
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
        throw py::error_already_set();
    }
    if (f.kind == Failure::Type) throw py::type_error(f.message);
    throw py::value_error(f.message);
}

// Writes the shape as Python writes a tuple: (5,) for one dimension, (2, 3, 4) for three.
std::string ShapeText(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// str and os.PathLike are paths; their bytes come from os.fsencode, so names
// that are not UTF-8 reach the file system as they are.
std::optional<std::string> PathOf(const py::handle& obj) {
    // Bytes objects are not paths here: TakeInput checks this first, and bytes fall through to be
    // read as encoded image data.
    const bool pathLike = py::isinstance<py::str>(obj) || py::hasattr(obj, "__fspath__");
    if (!pathLike) return std::nullopt;
    return py::module_::import("os").attr("fsencode")(obj).cast<std::string>();
}

std::string TypeName(const py::handle& obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// The checks run in order: dimensions, then dtype, then emptiness. ensure gives a C-contiguous
// array, copying when needed, so the row-by-row copy of width times height bytes is also correct
// for sliced or transposed arrays.
Input FromArray(const py::array& a) {
    if (a.ndim() != 2)
        throw py::value_error("image must be a 2-D grey array (height, width), got shape " + ShapeText(a));
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
        throw py::type_error("image must have dtype uint8, got " + std::string(py::str(a.dtype())) +
                             " (scale to 0..255 and use .astype(numpy.uint8))");
    const int height = int(a.shape(0)), width = int(a.shape(1));
    if (height == 0 || width == 0) throw py::value_error("image is empty: shape " + ShapeText(a));
    auto c = py::array_t<uint8_t, py::array::c_style>::ensure(a);
    Input in;
    in.kind = Input::Array;
    in.data.assign(c.data(), c.data() + size_t(width) * height);
    in.width = width;
    in.height = height;
    return in;
}

// A PIL image of 16-bit samples (mode I;16 and its byte orders, or mode I as
// PIL opens 16-bit files), brought to 8 bits as the file readers bring them.
Input FromDeepImage(const py::handle& image, const std::string& mode) {
    using Samples = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
    // numpy.asarray followed by forcecast to int64 accepts any integer sample type; a result that
    // is not 2-D raises ValueError.
    const Samples a = Samples::ensure(py::module_::import("numpy").attr("asarray")(image));
    if (!a || a.ndim() != 2) throw py::value_error("PIL image of mode " + mode + " is not a 2-D grey image");
    const int height = int(a.shape(0)), width = int(a.shape(1));
    if (height == 0 || width == 0) throw py::value_error("image is empty: shape " + ShapeText(a));
    Input in;
    in.kind = Input::Array;
    in.width = width;
    in.height = height;
    in.data.resize(size_t(width) * height);
    const int64_t* v = a.data();
    for (size_t i = 0; i < in.data.size(); ++i) {
        if (v[i] < 0 || v[i] > 65535)
            throw py::value_error("PIL image of mode " + mode + " holds " + std::to_string(v[i]) +
                                  "; 16-bit samples run from 0 to 65535");
        // Each sample is brought to 8 bits by io::DeepSampleTo8Bits, one by one in row order.
        in.data[i] = io::DeepSampleTo8Bits(uint32_t(v[i]));
    }
    return in;
}

py::bytes EncodeWsq(const py::handle& image, int ppi, double bitrate) {
    // Only numpy arrays are accepted here, unlike extract. FromArray then applies its own shape
    // and dtype checks before encoding starts without the GIL.
    if (!py::isinstance<py::array>(image))
        throw py::type_error("image must be a 2-D uint8 numpy array, got " + TypeName(image));
    const Input in = FromArray(py::reinterpret_borrow<py::array>(image));
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = revad::wsq::EncodeWsq(in.data.data(), in.width, in.height, ppi, bitrate, &bytes, &error);
    }
    if (!ok) throw py::value_error(error);
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The kinds are tried in a fixed order: path, bytes-like object, PIL image, numpy array. A str is
// therefore always a path, never image data.
Input TakeInput(const py::handle& obj) {
    Input in;
    if (auto path = PathOf(obj)) {
        in.path = *path;
        // Messages are text: a name that is not UTF-8 shows its stray bytes as \xNN.
        const py::object name = py::module_::import("os").attr("fsdecode")(obj);
        in.display = name.attr("encode")("utf-8", "backslashreplace").cast<std::string>();
        return in;
    }
    if (py::isinstance<py::bytes>(obj) || py::isinstance<py::bytearray>(obj) || py::isinstance<py::memoryview>(obj)) {
        // The total length is size times itemsize, so a memoryview of wider items is still copied
        // in full as bytes.
        const py::buffer_info info = py::reinterpret_borrow<py::buffer>(obj).request();
        const auto* bytes = static_cast<const uint8_t*>(info.ptr);
        in.kind = Input::Encoded;
        in.data.assign(bytes, bytes + size_t(info.size * info.itemsize));
        // Messages name the input by its kind and length, for example "<bytes of 1024 bytes>".
        in.display = "<" + TypeName(obj) + " of " + std::to_string(in.data.size()) + " bytes>";
        return in;
    }
    // A PIL image: its grey form, as an array.
    if (py::hasattr(obj, "getbands") && py::hasattr(obj, "convert")) {
        const std::string mode = obj.attr("mode").cast<std::string>();
        if (mode == "I" || mode.starts_with("I;16")) return FromDeepImage(obj, mode);
        // PIL would clip these to 8 bits, which is no scaling at all.
        if (mode == "F" || mode.starts_with("I;"))
            throw py::value_error("PIL image mode " + mode +
                                  " is not read: give 8-bit (mode L) or 16-bit (mode I;16) grey samples");
        // A mode L image is used as it is; other modes, such as RGB, are converted to grey by PIL
        // first.
        py::object grey = mode == "L" ? py::reinterpret_borrow<py::object>(obj) : obj.attr("convert")("L");
        // The grey image is read as a uint8 array, so FromArray's shape and emptiness checks apply
        // to it too.
        return FromArray(py::module_::import("numpy").attr("asarray")(grey, py::dtype::of<uint8_t>()));
    }
    if (!py::isinstance<py::array>(obj))
        throw py::type_error("image must be a numpy array, a PIL image, image bytes or a file path, got " +
                             TypeName(obj));
    return FromArray(py::reinterpret_borrow<py::array>(obj));
}

// Reads and frames one input; runs without the GIL.
bool PrepareInput(Input& in, const FrameRequest& request, Failure* failure) {
    // Arrays are framed from their pixels and Encoded inputs from their bytes. Only Encoded
    // messages are prefixed with the input's display text, since an array has no name to show.
    if (in.kind != Input::Path) {
        const bool framed =
            in.kind == Input::Array
                ? FrameArray(in.data.data(), in.width, in.height, request.dpi, request.exact, &in.frame,
                             &failure->message)
                : FrameBytes(in.data.data(), in.data.size(), request.dpi, request.exact, &in.frame, &failure->message);
        if (!framed) {
            failure->kind = Failure::Value;
            if (in.kind == Input::Encoded) failure->message = in.display + ": " + failure->message;
        }
        // The input data is freed whether framing succeeded or not, because only in.frame is used
        // from here on; swapping with an empty vector releases its memory, where clear would keep
        // it.
        std::vector<uint8_t>().swap(in.data);
        return framed;
    }
    // Missing, unreadable and folder paths become the matching OSError subclasses.
    std::FILE* f = std::fopen(in.path.c_str(), "rb");
    // Opening the file and reading one byte sorts out the common failures before decoding. If
    // fopen fails, errno comes from fopen. If fgetc hits end of file, the file is empty and the
    // failure is a ValueError. If fgetc hits a read error, such as a folder path on systems that
    // open folders, the failure is an OSError with that errno.
    if (f == nullptr || std::fgetc(f) == EOF) {
        // errno is saved before fclose, which could change it.
        const int errnum = errno;
        if (f != nullptr) {
            const bool empty = std::feof(f);
            std::fclose(f);
            if (empty) {
                *failure = {Failure::Value, 0, in.display + ": the file is empty", in.path};
                return false;
            }
        }
        *failure = {Failure::Os, errnum, "", in.path};
        return false;
    }
    std::fclose(f);
    std::string error;
    // The probe handle is closed, and FrameFile opens the path again on its own to read and frame
    // the image.
    if (!FrameFile(in.path, request.dpi, request.exact, &in.frame, &error)) {
        *failure = {Failure::Value, 0, in.display + ": " + error, in.path};
        return false;
    }
    return true;
}

// dpi must be None or a value from 100 to 2400; None becomes 0, which means no override.
FrameRequest Request(std::optional<int> dpi, bool exact) {
    if (dpi && (*dpi < 100 || *dpi > 2400)) throw py::value_error("dpi must be between 100 and 2400");
    return {dpi.value_or(0), exact};
}

// Only min_score values from 0 to 255 pass; the check raises before any input is taken.
int MinScore(int minScore) {
    if (minScore < 0 || minScore > 255) throw py::value_error("min_score must be between 0 and 255");
    return minScore;
}

// ---- extraction ------------------------------------------------------------

Template Run(Input& in, PipelineState& state, int minScore) {
    // Zeroed so that bytes the pipeline does not write stay 0.
    uint8_t charFile[kCharFileSize] = {};
    // MeasureQuality below needs the framed pixels as they were before the run.
    const std::vector<uint8_t> grey(in.frame.pixels.begin(), in.frame.pixels.end());  // the pipeline overwrites it
    const int result = GenCharPipeline(in.frame.pixels.data(), charFile, state);
    Template t = TemplateFromRun(charFile, result, state);
    PrintQuality quality;
    // The quality is measured from the untouched grey copy together with the run's state,
    // character file and result, then stored in the template's content.
    MeasureQuality(grey.data(), state, charFile, result, &quality);
    t.content.quality = quality.score;
    t.content.qualityFlags = quality.flags;
    t.content.likelyDpi = quality.likelyDpi;
    t.source = in.frame.source;
    // The source records the display form of the input, so that a file with a name that is not
    // UTF-8 still shows as text.
    t.source->input = in.display;
    // Only a template that succeeded can be rejected. With min_score 20 and an image score of 12,
    // ok becomes False and rejected reads "image score 12 is below 20: not taken for a
    // fingerprint"; a failed run keeps its own state.
    if (t.ok && t.content.imageScore < minScore) {
        t.ok = false;
        t.rejected = "image score " + std::to_string(t.content.imageScore) + " is below " + std::to_string(minScore) +
                     ": not taken for a fingerprint";
    }
    return t;
}

Template Extract(const py::object& image, std::optional<int> dpi, bool exact, int minScore) {
    // Arguments are checked before the image is taken, so a bad dpi or min_score raises without
    // reading anything.
    const FrameRequest request = Request(dpi, exact);
    MinScore(minScore);
    Input in = TakeInput(image);
    Failure failure;
    std::optional<Template> t;
    {
        py::gil_scoped_release release;
        if (PrepareInput(in, request, &failure)) {
            // Each call makes its own pipeline state, so concurrent calls from Python threads
            // share none.
            auto state = std::make_unique<PipelineState>();
            t = Run(in, *state, minScore);
        }
    }
    // t stays empty only when PrepareInput failed, and then failure holds the reason.
    if (!t) Raise(failure);
    return *t;
}

std::vector<Template> ExtractMany(const py::iterable& images, std::optional<int> jobs, std::optional<int> dpi,
                                  bool exact, int minScore, bool raiseErrors) {
    const FrameRequest request = Request(dpi, exact);
    MinScore(minScore);
    // jobs must be None or at least 1; None means the number of usable cores.
    if (jobs && *jobs < 1) throw py::value_error("jobs must be at least 1");
    std::vector<Input> inputs;
    std::vector<Failure> failures;
    // Every item gets exactly one slot in inputs and one in failures, so the two stay aligned by
    // index. A slot whose failure kind is None has a usable input.
    for (py::handle h : images) {
        // An input of the wrong kind is that input's error, like a file that cannot be read.
        try {
            inputs.push_back(TakeInput(h));
            failures.emplace_back();
        } catch (const py::type_error& e) {
            inputs.emplace_back();
            failures.push_back({Failure::Type, 0, e.what(), ""});
        } catch (const py::value_error& e) {
            inputs.emplace_back();
            failures.push_back({Failure::Value, 0, e.what(), ""});
        }
    }
    std::vector<std::optional<Template>> results(inputs.size());
    {
        py::gil_scoped_release release;
        const int cores = UsableCores();
        // With 8 usable cores and 3 inputs, 3 workers run; with no inputs, workers is 0, and the
        // max below still makes room for one state.
        const int workers = int(std::min<size_t>(size_t(jobs.value_or(cores)), inputs.size()));
        // One pipeline state per worker, made with its first input.
        std::vector<std::unique_ptr<PipelineState>> states(size_t(std::max(1, workers)));
        ParallelFor(inputs.size(), workers, [&](size_t i, int worker) {
            // Inputs that could not be taken keep the error recorded for them under the GIL and
            // are skipped.
            if (failures[i].kind != Failure::None) return;
            // An exception must not leave a worker thread: it becomes this input's error.
            try {
                std::unique_ptr<PipelineState>& state = states[size_t(worker)];
                if (!state) state = std::make_unique<PipelineState>();
                // results[i] is set only on success; otherwise PrepareInput has already filled
                // failures[i].
                if (PrepareInput(inputs[i], request, &failures[i])) results[i] = Run(inputs[i], *state, minScore);
            } catch (const std::exception& e) {
                // The path is kept for the record, but a Value failure's text is only its message.
                failures[i] = {Failure::Value, 0, e.what(), inputs[i].path};
            }
            // The pixels are not needed again: free them as the batch goes.
            std::vector<uint8_t>().swap(inputs[i].frame.pixels);
        });
    }
    std::vector<Template> out;
    out.reserve(results.size());
    // Results are gathered in input order. With raiseErrors, the first failure in input order is
    // raised, but only after every input has been processed.
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i]) {
            out.push_back(std::move(*results[i]));
            continue;
        }
        if (raiseErrors) Raise(failures[i]);
        // A failed input becomes a default Template whose error holds the failure's text, so the
        // output keeps one item per input.
        Template failed;
        failed.error = failures[i].Text();
        out.push_back(std::move(failed));
    }
    return out;
}

Template Decode(const py::bytes& data) {
    // Exactly kCharFileSize bytes are accepted; any other length raises before the bytes are
    // parsed.
    const std::string bytes = data;
    if (bytes.size() != size_t(kCharFileSize))
        throw py::value_error("a character file has 256 bytes, got " + std::to_string(bytes.size()));
    std::string error;
    // TemplateFromCharFile returns nothing for bytes that are not a character file, with the
    // reason in error.
    auto t = TemplateFromCharFile(reinterpret_cast<const uint8_t*>(bytes.data()), &error);
    if (!t) throw py::value_error(error);
    return *t;
}

// ---- stage dumps -----------------------------------------------------------

// Copies what each step leaves behind; Python objects are made from it once the GIL is back.
class StageRecorder : public StageObserver {
public:
    // Called by the pipeline after each step. For each output that the step produces, it copies
    // the data that the output's source names: the step's image, a block map of the state, or one
    // of the records.
    void OnStep(Step step, const uint8_t* image, const PipelineState& s) override {
        for (const StageOutput& o : OutputsOf(step)) {
            switch (o.source) {
                case Source::Image: Keep(o, image, kImageSize); break;
                case Source::BlockMask: Keep(o, s.blockMask.cells, kBlockCount); break;
                case Source::OrientMap: Keep(o, s.orientMap.cells, kBlockCount); break;
                case Source::PeriodMap: Keep(o, s.periodMap.cells, kBlockCount); break;
                // The order centroidX, centroidY, percent is the order in which Dump reads segment
                // back.
                case Source::Segment: segment = {s.centroidX, s.centroidY, s.segmentPercent}; break;
                case Source::RefPoint:
                    refPoint = s.refPoint;
                    coreCount = s.coreCount;
                    break;
                case Source::Minutiae: minutiae = s.minutiae; break;
                // The input is kept before the run, the result after it.
                case Source::Input:
                case Source::CharFile:
                case Source::Result: break;
            }
        }
    }

    // One vector per row of kStageOutputs; rows whose source is not copied by Keep stay empty.
    std::array<std::vector<uint8_t>, std::size(kStageOutputs)> kept;  // by table row
    std::array<int, 3> segment{};
    RefPoint refPoint;
    int coreCount = 0;
    MinutiaeReport minutiae;

private:
    void Keep(const StageOutput& o, const uint8_t* data, int size) {
        // The index is o's position in kStageOutputs, so o must refer to an element of that table
        // itself, not to a copy of one.
        kept[size_t(&o - kStageOutputs)].assign(data, data + size);
    }
};

// Makes a new rows by cols array and copies rows times cols bytes into it, so data must hold at
// least that many.
py::array_t<uint8_t> ToArray(const uint8_t* data, int rows, int cols) {
    py::array_t<uint8_t> a({rows, cols});
    std::memcpy(a.mutable_data(), data, size_t(rows) * cols);
    return a;
}

template <typename T, typename F>
py::array_t<int> Table(const T* items, int n, int columns, F fields) {
    py::array_t<int> a({n, columns});
    auto m = a.mutable_unchecked<2>();
    for (int i = 0; i < n; ++i) {
        const std::array<int, 5> v = fields(items[i]);
        for (int c = 0; c < columns; ++c) m(i, c) = v[c];
    }
    return a;
}

py::dict MinutiaeDict(const MinutiaeReport& r) {
    const MinutiaLists& l = r.lists;
    // The unused trailing values of the five are zero, and Table drops them.
    auto point = [](const MinutiaPoint& p) { return std::array<int, 5>{p.x, p.y}; };
    auto record = [](const MinutiaRecord& p) { return std::array<int, 5>{p.x, p.y, p.direction}; };
    py::dict d;
    // Each group of keys appears only when the report says that its stage filled it, so a dict may
    // hold some, all or none of the lists.
    if (r.haveCandidates) {
        d["ending_candidates"] = Table(l.endingCandidates, l.endingCandidateCount, 2, point);
        d["bifurcation_candidates"] = Table(l.bifurcationCandidates, l.bifurcationCandidateCount, 2, point);
    }
    if (r.haveRecords) {
        d["endings"] = Table(l.endings, l.endingCount, 3, record);
        d["bifurcations"] = Table(l.bifurcations, l.bifurcationCount, 3, record);
    }
    if (r.haveChosen) {
        d["chosen"] = Table(r.chosen, r.chosenCount, 5, [](const ScoredMinutia& m) {
            return std::array<int, 5>{m.x, m.y, m.direction, m.quality, m.kind};
        });
    }
    return d;
}

// Frames the input as Extract does, then runs the pipeline with a StageRecorder attached, and
// builds one dict entry per row of kStageOutputs once the GIL is back.
py::dict Dump(const py::object& image, std::optional<int> dpi, bool exact) {
    const FrameRequest request = Request(dpi, exact);
    Input in = TakeInput(image);
    Failure failure;
    auto recorder = std::make_unique<StageRecorder>();
    std::vector<uint8_t> input;
    std::array<uint8_t, kCharFileSize> charFile{};
    int result = 0;
    bool loaded;
    {
        py::gil_scoped_release release;
        loaded = PrepareInput(in, request, &failure);
        if (loaded) {
            // The framed pixels are copied before the run because the pipeline overwrites them;
            // this copy is the Input image.
            input = in.frame.pixels;
            auto state = std::make_unique<PipelineState>();
            result = GenCharPipeline(in.frame.pixels.data(), charFile.data(), *state, recorder.get());
        }
    }
    // The failure is raised only after the GIL is back; when loading succeeded, the recorder holds
    // what every step left behind.
    if (!loaded) Raise(failure);

    py::dict d;
    const StageRecorder& r = *recorder;
    for (const StageOutput& o : kStageOutputs) {
        const py::str key(o.name.data(), o.name.size());
        // The data is taken by row position in the table, the same index that StageRecorder::Keep
        // stored it under.
        const std::vector<uint8_t>& data = r.kept[size_t(&o - kStageOutputs)];
        switch (o.source) {
            case Source::Input: d[key] = ToArray(input.data(), kImageHeight, kImageWidth); break;
            case Source::Image: d[key] = ToArray(data.data(), kImageHeight, kImageWidth); break;
            case Source::BlockMask:
            case Source::OrientMap:
            case Source::PeriodMap: d[key] = ToArray(data.data(), kBlockRows, kBlockCols); break;
            case Source::Segment: {
                py::dict seg;
                seg["centroid_x"] = r.segment[0];
                seg["centroid_y"] = r.segment[1];
                seg["percent"] = r.segment[2];
                d[key] = seg;
                break;
            }
            case Source::RefPoint: {
                const RefPoint& p = r.refPoint;
                py::dict ref;
                ref["core1"] = py::make_tuple(p.core1X, p.core1Y);
                ref["core2"] = py::make_tuple(p.core2X, p.core2Y);
                ref["delta"] = py::make_tuple(p.deltaX, p.deltaY);
                ref["cores"] = r.coreCount;
                d[key] = ref;
                break;
            }
            case Source::Minutiae: d[key] = MinutiaeDict(r.minutiae); break;
            case Source::CharFile:
                // The overlay is a drawing of the character file, not data.
                if (HasDataFile(o)) d[key] = py::bytes(reinterpret_cast<const char*>(charFile.data()), charFile.size());
                break;
            case Source::Result: d[key] = result; break;
        }
    }
    return d;
}

// ---- Python objects --------------------------------------------------------

using formats::TemplateMinutia;
using formats::TemplatePoint;

// Formats a minutia as its constructor call, for example "Minutia(x=10, y=20, direction=90,
// quality=12, kind=0)".
std::string Repr(const TemplateMinutia& m) {
    return "Minutia(x=" + std::to_string(m.x) + ", y=" + std::to_string(m.y) + ", direction=" +
           std::to_string(m.direction) + ", quality=" + std::to_string(m.quality) + ", kind=" +
           std::to_string(m.kind) + ")";
}

py::tuple Pair(const TemplatePoint& p) { return py::make_tuple(p.x, p.y); }

py::list Pairs(const std::vector<TemplatePoint>& points) {
    py::list out;
    for (const TemplatePoint& p : points) out.append(Pair(p));
    return out;
}

std::string Repr(const Template& t) {
    // A Template from a failed batch input shows only its error; any other Template shows ok,
    // minutiae count, image score and cores, for example "Template(ok=True, minutiae=31,
    // image_score=80, cores=[(120, 140)])".
    if (!t.error.empty()) return "Template(ok=False, error=" + std::string(py::repr(py::str(t.error))) + ")";
    return "Template(ok=" + std::string(t.ok ? "True" : "False") +
           ", minutiae=" + std::to_string(t.content.minutiae.size()) +
           ", image_score=" + std::to_string(t.content.imageScore) + ", cores=" +
           std::string(py::repr(Pairs(t.content.cores))) + ")";
}

py::bytes Bytes(const std::vector<uint8_t>& v) { return py::bytes(reinterpret_cast<const char*>(v.data()), v.size()); }
py::bytes Bytes(const std::string& s) { return py::bytes(s); }

// The checks run in order (batch error, rejection, failed run), so the most specific reason is the
// one raised; the same Template is returned unchanged.
const Template& Exportable(const Template& t) {
    if (!t.error.empty()) throw py::value_error("no template to export: " + t.error);
    if (!t.rejected.empty()) throw py::value_error("no template to export: rejected, " + t.rejected);
    if (!t.ok) throw py::value_error("no template to export: the extraction failed");
    return t;
}

py::object SourceDict(const Template& t) {
    // Returns None when the template has no source information; otherwise returns a dict of the
    // input's size, dpi and its origin, the resampled size and the window origin.
    if (!t.source) return py::none();
    const formats::SourceInfo& s = *t.source;
    py::dict d;
    d["width"] = s.width;
    d["height"] = s.height;
    d["dpi"] = py::make_tuple(s.dpiX, s.dpiY);
    d["dpi_from"] = s.dpiSource;
    d["resampled_size"] = py::make_tuple(s.scaledWidth, s.scaledHeight);
    d["window_origin"] = py::make_tuple(s.originX, s.originY);
    return d;
}

// An empty string becomes None, so that rejected and error read None when nothing is wrong.
py::object TextOrNone(const std::string& s) { return s.empty() ? py::none() : py::object(py::str(s)); }

const char kExtractDoc[] = R"(Extracts the template of one fingerprint image.

image: a numpy uint8 array of shape (288, 256), another 2-D uint8 grey array
    (brought to 500 dpi and cropped or padded around the print to 256 x 288,
    as the command-line tool does), a PIL image, the bytes (bytes, bytearray,
    memoryview) of a PNG, JPEG, BMP, PGM, TIFF or WSQ file, of an ANSI/NIST-ITL
    transaction (its first fingerprint image) or of 256 x 288 raw pixels, or
    the path of an image file (str or os.PathLike).
dpi: the scan resolution, overriding the file header (default: the header's
    plausible value, else 500).
exact: refuse inputs that would need resampling, cropping or padding.
min_score: a template whose image score is below this is not taken for a
    fingerprint: ``ok`` is False and ``rejected`` says why. 0 keeps all.

Returns a Template; its ``ok`` is False when the image yields too few usable
minutiae or is rejected; its ``source`` says where the 256 x 288 window lies
in the input. Raises TypeError or ValueError for a wrong dtype or shape,
OSError for a file that cannot be opened and ValueError for one that cannot
be decoded. The GIL is released while the pipeline runs.)";

const char kExtractManyDoc[] = R"(Extracts the templates of many images in parallel.

images: an iterable of anything extract() takes.
jobs: worker threads, default the number of CPUs; each worker owns its own
    pipeline state.
raise_errors: raise, once the batch is done, the error of the first input
    that could not be read, instead of returning it.

Returns one Template per input, in input order. An input that cannot be
taken, read or framed gives a Template with ``ok`` False and its reason in
``error``; the other inputs are not affected.)";

const char kDumpDoc[] = R"(Runs the pipeline on one image and returns every step's output.

One key per data output of STAGE_OUTPUTS, in step order: the files of
`revad dump` without their extensions. By kind: grey and binary (0/1) images,
288 x 256 uint8; block maps, 36 x 32 uint8; records as dicts (the
segmentation's centroid_x, centroid_y and percent; the reference points'
core1, core2, delta and cores); the minutiae lists as a dict of int arrays
(candidates x, y; kept records x, y, direction; chosen minutiae x, y,
direction, quality, kind); the character file as bytes and the result as an
int. Takes the same arguments as extract() and frames the image as it does:
the first image is the 256 x 288 window at 500 dpi that the pipeline ran on,
the first file of `revad dump`.)";

}  // namespace

PYBIND11_MODULE(_revad, m) {
    m.doc() = "Fingerprint feature extraction: one grey image in, a 256-byte minutiae template out.";
    // The CPU override warning goes through Python's warnings module. If the warning filters turn
    // it into an error, PyErr_WarnEx returns nonzero and the import fails with that exception.
    if (!CpuOverrideWarning().empty() && PyErr_WarnEx(PyExc_RuntimeWarning, CpuOverrideWarning().c_str(), 1) != 0)
        throw py::error_already_set();
    m.attr("IMAGE_WIDTH") = kImageWidth;
    m.attr("IMAGE_HEIGHT") = kImageHeight;
    m.attr("CHAR_FILE_BYTES") = kCharFileSize;
    // (key, dump file name, kind, step) of every data output of a run, in step order.
    py::list stages;
    // Only outputs with a data file are listed. The file name is the output's name plus the
    // extension of its picture kind, and each entry also carries the picture kind's name and the
    // step.
    for (const StageOutput& o : kStageOutputs) {
        if (!HasDataFile(o)) continue;
        std::string file(o.name);
        file.append(FileExtension(o.picture));
        stages.append(py::make_tuple(py::str(o.name.data(), o.name.size()), file,
                                     py::str(PictureName(o.picture).data(), PictureName(o.picture).size()), o.step));
    }
    m.attr("STAGE_OUTPUTS") = py::tuple(stages);
    m.attr("DEFAULT_MIN_SCORE") = io::kDefaultMinScore;
    // These match the kind values of Minutia: 0 for a ridge ending, 1 for a bifurcation.
    m.attr("ENDING") = 0;
    m.attr("BIFURCATION") = 1;

    py::class_<TemplateMinutia>(m, "Minutia", "One minutia of a template, in pixels of the 256 x 288 image.")
        .def(py::init([](int x, int y, int direction, int quality, int kind) {
                 return TemplateMinutia{x, y, direction, quality, kind};
             }),
             py::arg("x"), py::arg("y"), py::arg("direction"), py::arg("quality"), py::arg("kind"))
        .def_readonly("x", &TemplateMinutia::x)
        .def_readonly("y", &TemplateMinutia::y)
        .def_readonly("direction", &TemplateMinutia::direction, "Whole degrees clockwise from east, 0..360.")
        .def_readonly("quality", &TemplateMinutia::quality, "0 (worst) .. 15 (best).")
        .def_readonly("kind", &TemplateMinutia::kind, "0 ridge ending (ENDING), 1 bifurcation (BIFURCATION).")
        .def("__eq__", &SameMinutia, py::is_operator())
        .def("__hash__", [](const TemplateMinutia& a) {
            // The hash is taken over the tuple of all five fields, the same values that __iter__
            // yields.
            return py::hash(py::make_tuple(a.x, a.y, a.direction, a.quality, a.kind));
        })
        .def("__iter__", [](const TemplateMinutia& a) {
            // Yields x, y, direction, quality and kind in that order, so x, y, d, q, k = m unpacks
            // a minutia.
            return py::iter(py::make_tuple(a.x, a.y, a.direction, a.quality, a.kind));
        })
        .def("__repr__", [](const TemplateMinutia& a) { return Repr(a); });

    py::class_<Template>(m, "Template", "A fingerprint template: the character file and what it says.")
        .def_readonly("ok", &Template::ok, "True when the extraction produced a template.")
        .def_property_readonly(
            "char_file",
            [](const Template& t) { return py::bytes(reinterpret_cast<const char*>(t.charFile.data()), kCharFileSize); },
            "The 256-byte character file, as QF_GenChar writes it.")
        .def_property_readonly("image_score", [](const Template& t) { return t.content.imageScore; })
        .def_property_readonly(
            "quality",
            [](const Template& t) -> py::object {
                // A negative quality marks a template that had no run, and reads as None.
                if (t.content.quality < 0) return py::none();
                return py::int_(t.content.quality);
            },
            "Capture quality 0..100 of a run (higher: more likely to match its finger; 0 when it failed); None for "
            "a decoded file.")
        .def_property_readonly(
            "feedback",
            [](const Template& t) {
                py::list out;
                // Bit by bit from bit 0, each set quality flag adds one (code, message) pair, so
                // the list follows the flags' bit order.
                for (int bit = 0; bit < kQualityFlagCount; ++bit) {
                    const unsigned flag = 1u << bit;
                    if (t.content.qualityFlags & flag)
                        out.append(py::make_tuple(QualityFlagName(flag), QualityFlagMessage(flag)));
                }
                return out;
            },
            "What to fix in the capture, as (code, message) pairs; codes: too_small, low_contrast, "
            "wrong_resolution, inverted, not_a_print. Empty for a decoded file.")
        .def_property_readonly(
            "likely_dpi",
            [](const Template& t) -> py::object {
                // likely_dpi is None unless the wrong-resolution flag is set, whatever likely_dpi
                // holds.
                if (!(t.content.qualityFlags & kQualityWrongResolution)) return py::none();
                return py::int_(t.content.likelyDpi);
            },
            "With wrong_resolution feedback: the resolution the ridge spacing suggests; else None.")
        .def_property_readonly(
            "minutiae", [](const Template& t) { return t.content.minutiae; },
            "Minutiae in the order of the character file.")
        .def_property_readonly(
            "cores", [](const Template& t) { return Pairs(t.content.cores); },
            "Core points (x, y) in pixels: none, one or two.")
        .def_property_readonly(
            "core_from_fallback", [](const Template& t) { return t.content.fallbackCore; },
            "The core came from the curvature fallback rather than the orientation field.")
        .def_property_readonly(
            "delta",
            [](const Template& t) -> py::object {
                if (t.content.deltas.empty()) return py::none();
                // Only the first delta found is exposed.
                return Pair(t.content.deltas.front());
            },
            "The delta (x, y) the run found, or None; a decoded file has none.")
        .def_property_readonly(
            "block_mask",
            [](const Template& t) -> py::object {
                // The block mask is exposed only for templates made from an image.
                if (!t.fromImage) return py::none();
                return ToArray(t.blockMask.data(), kBlockRows, kBlockCols);
            },
            "Foreground map, 36 x 32 uint8 (0 fingerprint, 1 background); None for a decoded file.")
        .def_property_readonly(
            "source", &SourceDict,
            "For a run on an input: where its 256 x 288 window lies and at what resolution the input was read, "
            "as a dict (width, height, dpi, dpi_from, resampled_size, window_origin); None for a decoded file. "
            "A point (x, y) of the template is at ((x + ox) * dx / 500, (y + oy) * dy / 500) in the input, "
            "(ox, oy) the window_origin and (dx, dy) the dpi.")
        .def_property_readonly(
            "rejected", [](const Template& t) { return TextOrNone(t.rejected); },
            "Why the run's template was not taken for a fingerprint (its image score is below min_score), or None.")
        .def_property_readonly(
            "error", [](const Template& t) { return TextOrNone(t.error); },
            "For extract_many: why this input could not be read, or None.")
        .def("to_iso", [](const Template& t) { return Bytes(formats::IsoRecord(Exportable(t).content)); },
             "The template as an ISO/IEC 19794-2 finger minutiae record, as `revad extract --format iso` writes it.")
        .def("to_ansi", [](const Template& t) { return Bytes(formats::AnsiRecord(Exportable(t).content)); },
             "The template as an ANSI INCITS 378 record, as `revad extract --format ansi` writes it.")
        .def("to_xyt", [](const Template& t) { return Bytes(formats::TemplateXyt(Exportable(t).content)); },
             "The template as .xyt text (bytes), as `revad extract --format xyt` writes it.")
        .def("__eq__", [](const Template& a, const Template& b) { return a == b; }, py::is_operator())
        .def("__repr__", [](const Template& t) { return Repr(t); });

    // image is the only positional argument; dpi, exact and min_score must be given by keyword.
    m.def("extract", &Extract, kExtractDoc, py::arg("image"), py::kw_only(), py::arg("dpi") = py::none(),
          py::arg("exact") = false, py::arg("min_score") = io::kDefaultMinScore);
    // jobs may be given by position after images; the remaining options are keyword-only.
    m.def("extract_many", &ExtractMany, kExtractManyDoc, py::arg("images"), py::arg("jobs") = py::none(),
          py::kw_only(), py::arg("dpi") = py::none(), py::arg("exact") = false,
          py::arg("min_score") = io::kDefaultMinScore, py::arg("raise_errors") = false);
    m.def("decode", &Decode, R"(Reads a 256-byte character file back into a Template.

A file whose minutia count is 0 (a failed extraction) gives a Template with ok
False. Raises ValueError for bytes that are not a character file.)",
          py::arg("char_file"));
    m.def("dump", &Dump, kDumpDoc, py::arg("image"), py::kw_only(), py::arg("dpi") = py::none(),
          py::arg("exact") = false);
    m.def("encode_wsq", &EncodeWsq, R"(Compresses a grey image as WSQ bytes.

image is a 2-D uint8 array (height, width), each side 128 to 65535 pixels;
ppi goes into the file's comment (0 when unknown); bitrate is in bits per
pixel, above 0 and at most 8 (0.75 is about 15:1). The same image and
arguments give the same bytes on every platform. Raises ValueError for a
size, ppi or bit rate out of range.)",
          py::arg("image"), py::kw_only(), py::arg("ppi") = 500, py::arg("bitrate") = revad::wsq::kDefaultBitrate);
    // The batch functions and the matcher are added to this same module, after the extractor's
    // names.
    AddBatchFunctions(m);
    BindMatch(m);
}

}  // namespace revad::python
