// The Python face of the extractor: numpy arrays or image files in, templates and
// stage outputs out. Every call runs on its own PipelineState with the GIL released,
// so Python threads may call in at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/gen_char_pipeline.h"
#include "batch.h"
#include "common/cpu_features.h"
#include "common/image.h"
#include "print_input.h"
#include "template.h"
#include "template_formats.h"

namespace py = pybind11;

namespace revad::python {

namespace {

// ---- inputs ----------------------------------------------------------------

struct FrameRequest {
    int dpi = 0;
    bool exact = false;
};

// One input, taken from Python while the GIL is held and framed later without it.
struct Input {
    std::string path;           // a file input
    std::vector<uint8_t> grey;  // or a copy of an array's pixels
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // the 256 x 288 frame, once prepared
};

// An error found without the GIL, raised as a Python exception once it is back.
struct Failure {
    enum Kind { None, Os, Value } kind = None;
    int errnum = 0;
    std::string message;
    std::string filename;
};

[[noreturn]] void Raise(const Failure& f) {
    if (f.kind == Failure::Os) {
        errno = f.errnum;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, f.filename.c_str());
        throw py::error_already_set();
    }
    throw py::value_error(f.message);
}

std::string ShapeText(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

std::optional<std::string> PathOf(const py::handle& obj) {
    if (py::isinstance<py::str>(obj)) return obj.cast<std::string>();
    if (py::isinstance<py::bytes>(obj)) return obj.cast<std::string>();
    if (py::hasattr(obj, "__fspath__")) {
        py::object p = obj.attr("__fspath__")();
        if (py::isinstance<py::str>(p) || py::isinstance<py::bytes>(p)) return p.cast<std::string>();
    }
    return std::nullopt;
}

Input TakeInput(const py::handle& obj) {
    Input in;
    if (auto path = PathOf(obj)) {
        in.path = *path;
        return in;
    }
    if (!py::isinstance<py::array>(obj))
        throw py::type_error("image must be a numpy array or a file path, got " +
                             std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
    py::array a = py::reinterpret_borrow<py::array>(obj);
    if (a.ndim() != 2)
        throw py::value_error("image must be a 2-D grey array (height, width), got shape " + ShapeText(a));
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
        throw py::type_error("image must have dtype uint8, got " + std::string(py::str(a.dtype())) +
                             " (scale to 0..255 and use .astype(numpy.uint8))");
    const int height = int(a.shape(0)), width = int(a.shape(1));
    if (height == 0 || width == 0) throw py::value_error("image is empty: shape " + ShapeText(a));
    auto c = py::array_t<uint8_t, py::array::c_style>::ensure(a);
    in.grey.assign(c.data(), c.data() + size_t(width) * height);
    in.width = width;
    in.height = height;
    return in;
}

// Reads and frames one input; runs without the GIL.
bool PrepareInput(Input& in, const FrameRequest& request, Failure* failure) {
    if (in.path.empty()) {
        const bool framed = FrameArray(in.grey.data(), in.width, in.height, request.dpi, request.exact, &in.pixels,
                                       &failure->message);
        if (!framed) failure->kind = Failure::Value;
        std::vector<uint8_t>().swap(in.grey);
        return framed;
    }
    // Missing, unreadable and folder paths become the matching OSError subclasses.
    std::FILE* f = std::fopen(in.path.c_str(), "rb");
    if (f == nullptr || std::fgetc(f) == EOF) {
        const int errnum = errno;
        if (f != nullptr) {
            const bool empty = std::feof(f);
            std::fclose(f);
            if (empty) {
                *failure = {Failure::Value, 0, in.path + ": the file is empty", in.path};
                return false;
            }
        }
        *failure = {Failure::Os, errnum, "", in.path};
        return false;
    }
    std::fclose(f);
    std::string error;
    if (!FrameFile(in.path, request.dpi, request.exact, &in.pixels, &error)) {
        *failure = {Failure::Value, 0, in.path + ": " + error, in.path};
        return false;
    }
    return true;
}

FrameRequest Request(std::optional<int> dpi, bool exact) {
    if (dpi && (*dpi < 100 || *dpi > 2400)) throw py::value_error("dpi must be between 100 and 2400");
    return {dpi.value_or(0), exact};
}

// ---- extraction ------------------------------------------------------------

Template Run(Input& in, PipelineState& state) {
    uint8_t charFile[kCharFileSize] = {};
    const int result = GenCharPipeline(in.pixels.data(), charFile, state);
    return TemplateFromRun(charFile, result, state);
}

Template Extract(const py::object& image, std::optional<int> dpi, bool exact) {
    const FrameRequest request = Request(dpi, exact);
    Input in = TakeInput(image);
    Failure failure;
    std::optional<Template> t;
    {
        py::gil_scoped_release release;
        if (PrepareInput(in, request, &failure)) {
            auto state = std::make_unique<PipelineState>();
            t = Run(in, *state);
        }
    }
    if (!t) Raise(failure);
    return *t;
}

std::vector<Template> ExtractMany(const py::iterable& images, std::optional<int> jobs, std::optional<int> dpi,
                                  bool exact) {
    const FrameRequest request = Request(dpi, exact);
    if (jobs && *jobs < 1) throw py::value_error("jobs must be at least 1");
    std::vector<Input> inputs;
    for (py::handle h : images) inputs.push_back(TakeInput(h));
    std::vector<std::optional<Template>> results(inputs.size());
    std::vector<Failure> failures(inputs.size());
    {
        py::gil_scoped_release release;
        const int cores = std::max(1, int(std::thread::hardware_concurrency()));
        const int workers = int(std::min<size_t>(size_t(jobs.value_or(cores)), inputs.size()));
        std::atomic<size_t> next{0};
        auto work = [&] {
            auto state = std::make_unique<PipelineState>();
            for (size_t i = next++; i < inputs.size(); i = next++) {
                // An exception must not leave a worker thread: it becomes this input's error.
                try {
                    if (PrepareInput(inputs[i], request, &failures[i])) results[i] = Run(inputs[i], *state);
                } catch (const std::exception& e) {
                    failures[i] = {Failure::Value, 0, e.what(), inputs[i].path};
                }
                // The pixels are not needed again: free them as the batch goes.
                std::vector<uint8_t>().swap(inputs[i].pixels);
            }
        };
        std::vector<std::thread> pool;
        for (int w = 1; w < workers; ++w) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer workers than asked for still finish the batch
            }
        }
        if (workers > 0) work();
        for (std::thread& t : pool) t.join();
    }
    std::vector<Template> out;
    out.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) Raise(failures[i]);
        out.push_back(std::move(*results[i]));
    }
    return out;
}

Template Decode(const py::bytes& data) {
    const std::string bytes = data;
    if (bytes.size() != size_t(kCharFileSize))
        throw py::value_error("a character file has 256 bytes, got " + std::to_string(bytes.size()));
    std::string error;
    auto t = TemplateFromCharFile(reinterpret_cast<const uint8_t*>(bytes.data()), &error);
    if (!t) throw py::value_error(error);
    return *t;
}

// ---- stage dumps -----------------------------------------------------------

// Copies what each step leaves behind; Python objects are made from it once the GIL is back.
class StageRecorder : public StageObserver {
public:
    void OnStep(Step step, const uint8_t* image, const PipelineState& s) override {
        switch (step) {
            case Step::Smooth: Keep("01-smooth", image, kImageSize); break;
            case Step::Segment:
                Keep("02-blockmask", s.blockMask, kBlockCount);
                segment = {s.centroidX, s.centroidY, s.segmentPercent};
                break;
            case Step::Normalize: Keep("03-normalize", image, kImageSize); break;
            case Step::Fields1:
                Keep("04-orientmap", s.orientMap, kBlockCount);
                Keep("04-periodmap", s.periodMap, kBlockCount);
                break;
            case Step::Gabor9: Keep("05-gabor9", image, kImageSize); break;
            case Step::Fields2:
                Keep("06-orientmap", s.orientMap, kBlockCount);
                Keep("06-periodmap", s.periodMap, kBlockCount);
                break;
            case Step::Gabor11: Keep("07-gabor11", image, kImageSize); break;
            case Step::RefPoint:
                refPoint = s.refPoint;
                coreCount = s.coreCount;
                break;
            case Step::Binarize: Keep("09-binarize", image, kImageSize); break;
            case Step::Fill: Keep("10-fill", image, kImageSize); break;
            case Step::Thin: Keep("11-thin", image, kImageSize); break;
            case Step::Clean: Keep("12-clean", image, kImageSize); break;
            case Step::Extract: minutiae = s.minutiae; break;
        }
    }

    std::vector<std::pair<std::string, std::vector<uint8_t>>> buffers;  // in step order
    std::array<int, 3> segment{};
    RefPoint refPoint;
    int coreCount = 0;
    MinutiaeReport minutiae;

private:
    void Keep(const char* name, const uint8_t* data, int size) { buffers.push_back({name, {data, data + size}}); }
};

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
    auto point = [](const MinutiaPoint& p) { return std::array<int, 5>{p.x, p.y}; };
    auto record = [](const MinutiaRecord& p) { return std::array<int, 5>{p.x, p.y, p.direction}; };
    py::dict d;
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
            input = in.pixels;
            auto state = std::make_unique<PipelineState>();
            result = GenCharPipeline(in.pixels.data(), charFile.data(), *state, recorder.get());
        }
    }
    if (!loaded) Raise(failure);

    py::dict d;
    d["00-input"] = ToArray(input.data(), kImageHeight, kImageWidth);
    const StageRecorder& r = *recorder;
    for (const auto& [name, data] : r.buffers) {
        const bool map = data.size() == size_t(kBlockCount);
        d[py::str(name)] = map ? ToArray(data.data(), kBlockRows, kBlockCols)
                               : ToArray(data.data(), kImageHeight, kImageWidth);
        if (name == "02-blockmask") {
            py::dict seg;
            seg["centroid_x"] = r.segment[0];
            seg["centroid_y"] = r.segment[1];
            seg["percent"] = r.segment[2];
            d["02-segment"] = seg;
        }
        if (name == "07-gabor11") {
            const RefPoint& p = r.refPoint;
            py::dict ref;
            ref["core1"] = py::make_tuple(p.core1X, p.core1Y);
            ref["core2"] = py::make_tuple(p.core2X, p.core2Y);
            ref["delta"] = py::make_tuple(p.deltaX, p.deltaY);
            ref["cores"] = r.coreCount;
            d["08-refpoint"] = ref;
        }
    }
    d["13-minutiae"] = MinutiaeDict(r.minutiae);
    d["13-charfile"] = py::bytes(reinterpret_cast<const char*>(charFile.data()), charFile.size());
    d["13-result"] = result;
    return d;
}

// ---- Python objects --------------------------------------------------------

using tooling::TemplateMinutia;
using tooling::TemplatePoint;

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
    return "Template(ok=" + std::string(t.ok ? "True" : "False") +
           ", minutiae=" + std::to_string(t.content.minutiae.size()) +
           ", image_score=" + std::to_string(t.content.imageScore) + ", cores=" +
           std::string(py::repr(Pairs(t.content.cores))) + ")";
}

py::bytes Bytes(const std::vector<uint8_t>& v) { return py::bytes(reinterpret_cast<const char*>(v.data()), v.size()); }
py::bytes Bytes(const std::string& s) { return py::bytes(s); }

const Template& Exportable(const Template& t) {
    if (!t.ok) throw py::value_error("no template to export: the extraction failed");
    return t;
}

const char kExtractDoc[] = R"(Extracts the template of one fingerprint image.

image: a numpy uint8 array of shape (288, 256), another 2-D uint8 grey array
    (brought to 500 dpi and cropped or padded around the print to 256 x 288,
    as the command-line tool does), or the path of an image file.
dpi: the scan resolution, overriding the file header (default: the header's
    plausible value, else 500).
exact: refuse inputs that would need resampling, cropping or padding.

Returns a Template; its ``ok`` is False when the image yields too few usable
minutiae. Raises TypeError or ValueError for a wrong dtype or shape, OSError
for a file that cannot be opened and ValueError for one that cannot be decoded.
The GIL is released while the pipeline runs.)";

const char kExtractManyDoc[] = R"(Extracts the templates of many images in parallel.

images: an iterable of anything extract() takes (arrays or paths).
jobs: worker threads, default the number of CPUs; each worker owns its own
    pipeline state.

Returns the templates in input order. The type, dtype and shape of every
input are checked before any work starts; an input that cannot be read or
framed raises once the batch is done, for the first such input.)";

const char kDumpDoc[] = R"(Runs the pipeline on one image and returns every step's output.

Keys follow the stage dump files of ``revad dump`` without their extensions:
images (288 x 256, uint8) "00-input", "01-smooth", "03-normalize",
"05-gabor9", "07-gabor11", and the 0/1 images "09-binarize", "10-fill",
"11-thin", "12-clean"; block maps (36 x 32, uint8) "02-blockmask",
"04-orientmap", "04-periodmap", "06-orientmap", "06-periodmap"; dicts
"02-segment" (centroid_x, centroid_y, percent), "08-refpoint" (core1, core2,
delta, cores) and "13-minutiae" (int arrays of candidates, kept records and
chosen minutiae x, y[, direction[, quality, kind]]); "13-charfile" (bytes) and
"13-result" (int). Takes the same arguments as extract().)";

}  // namespace

PYBIND11_MODULE(_revad, m) {
    m.doc() = "Fingerprint feature extraction: one grey image in, a 256-byte minutiae template out.";
    if (!CpuOverrideWarning().empty() && PyErr_WarnEx(PyExc_RuntimeWarning, CpuOverrideWarning().c_str(), 1) != 0)
        throw py::error_already_set();
    m.attr("IMAGE_WIDTH") = kImageWidth;
    m.attr("IMAGE_HEIGHT") = kImageHeight;
    m.attr("CHAR_FILE_BYTES") = kCharFileSize;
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
            return py::hash(py::make_tuple(a.x, a.y, a.direction, a.quality, a.kind));
        })
        .def("__iter__", [](const TemplateMinutia& a) {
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
                return Pair(t.content.deltas.front());
            },
            "The delta (x, y) the run found, or None; a decoded file has none.")
        .def_property_readonly(
            "block_mask",
            [](const Template& t) -> py::object {
                if (!t.fromImage) return py::none();
                return ToArray(t.blockMask.data(), kBlockRows, kBlockCols);
            },
            "Foreground map, 36 x 32 uint8 (0 fingerprint, 1 background); None for a decoded file.")
        .def("to_iso", [](const Template& t) { return Bytes(tooling::IsoRecord(Exportable(t).content)); },
             "The template as an ISO/IEC 19794-2 finger minutiae record, as `revad extract --format iso` writes it.")
        .def("to_ansi", [](const Template& t) { return Bytes(tooling::AnsiRecord(Exportable(t).content)); },
             "The template as an ANSI INCITS 378 record, as `revad extract --format ansi` writes it.")
        .def("to_xyt", [](const Template& t) { return Bytes(tooling::TemplateXyt(Exportable(t).content)); },
             "The template as .xyt text (bytes), as `revad extract --format xyt` writes it.")
        .def("__eq__", [](const Template& a, const Template& b) { return a == b; }, py::is_operator())
        .def("__repr__", [](const Template& t) { return Repr(t); });

    m.def("extract", &Extract, kExtractDoc, py::arg("image"), py::kw_only(), py::arg("dpi") = py::none(),
          py::arg("exact") = false);
    m.def("extract_many", &ExtractMany, kExtractManyDoc, py::arg("images"), py::arg("jobs") = py::none(),
          py::kw_only(), py::arg("dpi") = py::none(), py::arg("exact") = false);
    m.def("decode", &Decode, R"(Reads a 256-byte character file back into a Template.

A file whose minutia count is 0 (a failed extraction) gives a Template with ok
False. Raises ValueError for bytes that are not a character file.)",
          py::arg("char_file"));
    m.def("dump", &Dump, kDumpDoc, py::arg("image"), py::kw_only(), py::arg("dpi") = py::none(),
          py::arg("exact") = false);
    AddBatchFunctions(m);
}

}  // namespace revad::python
