// The matcher for Python: scores of two templates and galleries searched for a
// probe's best candidates. Templates come as Template objects or as template
// bytes of any format the matcher reads; the comparisons run without the GIL.
#include "match.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "match/gallery_file.h"
#include "match/matcher.h"
#include "formats/template_convert.h"
#include "template.h"

namespace py = pybind11;

namespace revad::python {

namespace {

// One template as taken from Python under the GIL, prepared later without it.
struct Pending {
    bool empty = false;  // a Template of a failed extraction
    // Holds a copy of the template bytes so that they can be parsed after the GIL is released,
    // without touching the Python object again; it stays empty when empty is set.
    std::vector<uint8_t> bytes;
};

// Copies one Python argument while the GIL is held. A Template gives its character file, or only
// the empty mark when it is not ok. Any other object that exposes a buffer is copied whole.
// Anything else raises TypeError: passing the text "x" as a gives "a: expected a Template or
// template bytes, got str".
Pending Take(const py::handle& obj, const char* what) {
    Pending p;
    if (py::isinstance<Template>(obj)) {
        const Template& t = obj.cast<const Template&>();
        p.empty = !t.ok;
        if (t.ok) p.bytes.assign(t.charFile.begin(), t.charFile.end());
        return p;
    }
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so an exporter that cannot give one makes
    // PyObject_GetBuffer fail, and the Python error it sets is raised as it stands.
    if (PyObject_CheckBuffer(obj.ptr()) && !py::isinstance<py::str>(obj)) {
        Py_buffer view;
        if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
        const auto* data = static_cast<const uint8_t*>(view.buf);
        p.bytes.assign(data, data + view.len);
        // The view is released once the bytes are copied; p.bytes owns its own copy from here on.
        PyBuffer_Release(&view);
        return p;
    }
    throw py::type_error(std::string(what) + ": expected a Template or template bytes, got " +
                         std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
}

// nullptr with the reason for bytes that are no template.
match::Prepared Prepare(const Pending& p, std::string* error) {
    // A failed extraction is prepared as a default match::Template instead of being parsed as
    // bytes. It therefore yields a usable Prepared rather than the null result that marks bytes
    // that are no template.
    if (p.empty) return match::Prepare(match::Template{});
    return match::PrepareBytes(p.bytes.data(), p.bytes.size(), error);
}

// Parses without the GIL. The null check and the throw come after the scope, whose end takes the
// GIL back, so the ValueError (for example "probe: <reason>") is built while Python can be
// touched.
match::Prepared PrepareOrRaise(const Pending& p, const std::string& what) {
    std::string error;
    match::Prepared prepared;
    {
        py::gil_scoped_release release;
        prepared = Prepare(p, &error);
    }
    if (!prepared) throw py::value_error(what + ": " + error);
    return prepared;
}

int Match(const py::handle& a, const py::handle& b) {
    // Both arguments are taken before either is parsed, so a wrong type for b raises TypeError
    // before any parsing work is done.
    const Pending pa = Take(a, "a"), pb = Take(b, "b");
    const match::Prepared ta = PrepareOrRaise(pa, "a"), tb = PrepareOrRaise(pb, "b");
    // The GIL stays released for the rest of the call; ta and tb live until the score is returned.
    py::gil_scoped_release release;
    return match::Score(*ta, *tb);
}

// Immutable once built, so searches from many threads need no lock.
class PyGallery {
public:
    PyGallery() = default;
    // Builds the gallery in three phases. First every item is taken under the GIL, then all are
    // prepared without it, then the entries are filled in with the GIL back, so that ValueErrors
    // are raised with Python available.
    PyGallery(const py::iterable& templates, const std::optional<std::vector<std::string>>& ids,
              const std::optional<std::vector<std::string>>& subjects) {
        std::vector<Pending> pending;
        for (const py::handle& t : templates)
            pending.push_back(Take(t, ("template " + std::to_string(pending.size())).c_str()));
        std::vector<match::Prepared> prepared(pending.size());
        // bad equal to the count means that nothing has failed. The loop stops at the first
        // template that fails, so error keeps that template's reason: for [good, junk, junk], bad
        // is 1 and the message starts "template 1: ".
        size_t bad = pending.size();
        std::string error;
        {
            py::gil_scoped_release release;
            for (size_t i = 0; i < pending.size() && bad == pending.size(); ++i)
                if (!(prepared[i] = Prepare(pending[i], &error))) bad = i;
        }
        if (bad != pending.size()) throw py::value_error("template " + std::to_string(bad) + ": " + error);
        // ids and subjects, when given, must hold exactly one item per template; they are checked
        // after parsing, so a bad template is reported first.
        if (ids && ids->size() != pending.size()) throw py::value_error("ids: one a template");
        if (subjects && subjects->size() != pending.size()) throw py::value_error("subjects: one a template");
        for (size_t i = 0; i < pending.size(); ++i) {
            match::GalleryEntry e;
            // Without ids each entry is named by its index as text, so the third template gets
            // "2". A given id that is empty is refused on the next line.
            e.id = ids ? (*ids)[i] : std::to_string(i);
            if (e.id.empty()) throw py::value_error("ids: an empty id");
            // Without subjects, the subject is derived from the id by match::SubjectOfId.
            e.subject = subjects ? (*subjects)[i] : match::SubjectOfId(e.id);
            // The template bytes are moved out of pending, which is not read again, and are kept
            // in the entry so that Save can write them.
            e.source = std::move(pending[i].bytes);
            // The entry takes a copy of the prepared handle before the whole vector is moved into
            // gallery_ below; reversing these steps would copy from a moved-from vector.
            e.prepared = prepared[i];
            entries_.push_back(std::move(e));
        }
        // The gallery holds the templates in input order, so the index of a search candidate is
        // also the position in entries_ and therefore in ids and subjects.
        gallery_ = match::Gallery(std::move(prepared));
    }

    // Starts from an empty gallery. The file's entries are read and each prepared template is
    // added to gallery_ in file order, all without the GIL. On failure nothing is added, and a
    // ValueError of the form "path: reason" is raised once the GIL is back.
    static PyGallery Load(const std::string& path) {
        PyGallery g;
        std::string error;
        bool ok;
        {
            py::gil_scoped_release release;
            ok = match::LoadGalleryFile(path, &g.entries_, &error);
            if (ok)
                for (const match::GalleryEntry& e : g.entries_) g.gallery_.Add(e.prepared);
        }
        if (!ok) throw py::value_error(path + ": " + error);
        return g;
    }

    // Writes entries_ (ids, subjects, template bytes) with the GIL released; gallery_ itself is
    // not read.
    void Save(const std::string& path) const {
        std::string error;
        bool ok;
        {
            py::gil_scoped_release release;
            ok = match::SaveGalleryFile(path, entries_, &error);
        }
        if (!ok) throw py::value_error(path + ": " + error);
    }

    std::vector<std::string> Ids() const {
        std::vector<std::string> out;
        for (const match::GalleryEntry& e : entries_) out.push_back(e.id);
        return out;
    }
    std::vector<std::string> Subjects() const {
        std::vector<std::string> out;
        for (const match::GalleryEntry& e : entries_) out.push_back(e.subject);
        return out;
    }

    std::vector<std::pair<int, int>> Search(const py::handle& probe, int top, double threshold, int threads) const {
        // All arguments are checked before the probe is taken or parsed, so a bad argument raises
        // ValueError without any parsing work. NaN is refused here because it could not be rounded
        // and converted to int below.
        if (top < 0) throw py::value_error("top must not be negative");
        if (threads < 0) throw py::value_error("threads must not be negative");
        if (std::isnan(threshold)) throw py::value_error("threshold must be a number, not NaN");
        const match::Prepared p = PrepareOrRaise(Take(probe, "probe"), "probe");
        std::vector<match::Candidate> found;
        {
            py::gil_scoped_release release;
            // Scores are whole numbers: at least 214.5 is at least 215.
            const double least = std::clamp(std::ceil(threshold), -1.0, 1e9);
            found = gallery_.Search(*p, top, threads, int(least));
        }
        std::vector<std::pair<int, int>> out;
        out.reserve(found.size());
        // Each candidate becomes an (index, score) pair, keeping the order in which
        // gallery_.Search returns them.
        for (const match::Candidate& c : found) out.emplace_back(c.index, c.score);
        return out;
    }

    // Counts the prepared templates in gallery_, which has one per entry whether the gallery was
    // built or loaded.
    size_t Size() const { return gallery_.Size(); }

private:
    // The prepared templates that searches run over, in the same order as entries_.
    match::Gallery gallery_;
    std::vector<match::GalleryEntry> entries_;  // ids, subjects and template bytes, for saving
};

// The format name is checked first. A Template object is converted from its full content with the
// exporters, while bytes go through formats::ConvertTemplateBytes without the GIL.
py::bytes ConvertTemplate(const py::handle& obj, const std::string& format) {
    formats::ConvertTarget target;
    if (!formats::ConvertTargetFromName(format, &target))
        throw py::value_error("format must be \"iso\", \"ansi\" or \"xyt\", not " + std::string(py::repr(py::str(format))));
    const Pending p = Take(obj, "template");
    // A Template of a failed extraction has no bytes to convert, so it is refused before either
    // path runs.
    if (p.empty) throw py::value_error("no template to convert: the extraction failed");
    if (py::isinstance<Template>(obj)) {
        // A run's Template knows more than its character file (the capture quality, the deltas): its own exports.
        const Template& t = obj.cast<const Template&>();
        // Iso and Ansi fill out directly. Xyt starts from an empty vector and is filled with the
        // text's bytes just below.
        std::vector<uint8_t> out = target == formats::ConvertTarget::Iso    ? formats::IsoRecord(t.content)
                                   : target == formats::ConvertTarget::Ansi ? formats::AnsiRecord(t.content)
                                                                          : std::vector<uint8_t>();
        if (target == formats::ConvertTarget::Xyt) {
            const std::string text = formats::TemplateXyt(t.content);
            out.assign(text.begin(), text.end());
        }
        return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
    }
    std::vector<uint8_t> out;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = formats::ConvertTemplateBytes(p.bytes.data(), p.bytes.size(), target, &out, &error);
    }
    // The converter's own reason becomes the ValueError text, for example for a template that the
    // target format cannot hold.
    if (!ok) throw py::value_error(error);
    return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

// Adds to m the module functions match and convert_template, the Gallery class, and
// DEFAULT_THRESHOLD, the same value that Gallery.search uses as its default threshold.
void BindMatch(py::module_& m) {
    m.attr("DEFAULT_THRESHOLD") = match::kDefaultThreshold;
    m.def("match", &Match, R"(The similarity of two templates; higher is more similar.

a, b: Template objects or template bytes of any supported format (a 256-byte
character file, an ISO/IEC 19794-2:2005 or ANSI INCITS 378-2004 finger minutiae
record, NIST .xyt text). Scores are ints, as the revad tool and the C API give
them: match(a, b) == match(b, a),
a template scores highest against itself, and a Template of a failed extraction
scores 0 against anything. DEFAULT_THRESHOLD is the score from which the revad
tool decides "same finger". Raises ValueError for bytes that are no template.)",
          py::arg("a"), py::arg("b"));

    m.def("convert_template", &ConvertTemplate, R"(A template written in another format, as `revad convert` writes it.

template: a Template or template bytes of any supported format (a character
file, an ISO/IEC 19794-2:2005 or ANSI INCITS 378-2004 record, .xyt text).
format: "iso", "ansi" or "xyt". A Template gives the bytes of its to_iso(),
to_ansi() or to_xyt(); a character file the same but for what the file does
not hold (the capture quality becomes the image score, up to 100, as the
finger quality; no deltas). Raises ValueError for bytes that
are no template, a failed extraction, or a template the format cannot hold.)",
          py::arg("template"), py::arg("format"));

    // ids and subjects are keyword-only and default to None, which reaches the constructor as an
    // empty optional.
    py::class_<PyGallery>(m, "Gallery", R"(Templates prepared once and searched for the best candidates of a probe.

Gallery(templates): a sequence of Template objects or template bytes of any
supported format; raises ValueError naming the first that is no template. A
gallery does not change once built, so any number of threads may search it at
once; searches release the GIL.)")
        .def(py::init<const py::iterable&, const std::optional<std::vector<std::string>>&,
                      const std::optional<std::vector<std::string>>&>(),
             py::arg("templates"), py::kw_only(), py::arg("ids") = py::none(), py::arg("subjects") = py::none())
        .def_static("load", &PyGallery::Load, R"(A gallery from a gallery file (`revad gallery create` writes them),
its templates already prepared. Raises ValueError with the reason for a missing,
truncated, damaged or newer file.)",
                    py::arg("path"))
        .def("save", &PyGallery::Save, R"(Writes the gallery to a gallery file, replacing any file there at
once (a crash leaves the old file or the new one). Raises ValueError on failure.)",
             py::arg("path"))
        .def_property_readonly("ids", &PyGallery::Ids, "Entry ids: as given, else the index as text.")
        .def_property_readonly("subjects", &PyGallery::Subjects,
                               "Entry subjects: as given, else the id up to its last underscore.")
        .def("search", &PyGallery::Search, R"(The best candidates for probe: (index, score) pairs, best first.

top: at most this many (default 1, as `revad identify`); threshold: only
candidates scoring at least this (default DEFAULT_THRESHOLD, as `revad
identify`; 0: the best whatever their score, so min(top, len(gallery)) pairs);
scores are ints; equal scores in gallery order. threads:
workers for this one search, 0 for every core (small galleries use fewer).)",
             py::arg("probe"), py::arg("top") = 1, py::kw_only(), py::arg("threshold") = match::kDefaultThreshold,
             py::arg("threads") = 0)
        .def("__len__", &PyGallery::Size);
}

}  // namespace revad::python
