// The matcher for librevad hosts: prepared templates and galleries behind
// opaque handles. A handle shares the matcher's immutable prepared form, so a
// gallery keeps templates alive after the host frees its own handles.
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "match/gallery_file.h"
#include "match/matcher.h"
#include "revad.h"

// Handle made by revad_template_new. format records the REVAD_FORMAT code the input bytes were
// detected as.
struct revad_template {
    revad::match::Prepared prepared;
    int format = REVAD_FORMAT_CHAR_FILE;
};

// ids, subjects and sources are indexed like gallery and kept at gallery.Size() entries, because
// revad_gallery_save reads all four lists by the same index.
struct revad_gallery {
    revad::match::Gallery gallery;
    std::vector<std::string> ids, subjects;  // one an entry
    std::vector<std::vector<uint8_t>> sources;  // the template bytes of entries opened from a file
};

namespace {

// The trailing return covers values outside the listed enumerators.
int FormatCode(revad::match::TemplateFormat format) {
    switch (format) {
        case revad::match::TemplateFormat::CharFile: return REVAD_FORMAT_CHAR_FILE;
        case revad::match::TemplateFormat::Iso: return REVAD_FORMAT_ISO_19794_2;
        case revad::match::TemplateFormat::Ansi: return REVAD_FORMAT_ANSI_378;
        case revad::match::TemplateFormat::Xyt: return REVAD_FORMAT_XYT;
    }
    return REVAD_FORMAT_CHAR_FILE;
}

// Stores the code only when the host gave a pointer.
void SetError(int* error, int code) {
    if (error != nullptr) *error = code;
}

// The three lists grow before the gallery, so that on bad_alloc they can be cut back to
// gallery.Size() and a partial append is undone. sources gets an empty entry, since a template
// handle carries no bytes. Returns whatever Gallery::Add returns.
int AddEntry(revad_gallery* g, const revad_template* t, const char* id, const char* subject) {
    try {
        g->ids.emplace_back(id);
        // With no subject given, SubjectOfId derives one from the id.
        g->subjects.push_back(subject != nullptr ? std::string(subject) : revad::match::SubjectOfId(id));
        g->sources.emplace_back();
        return g->gallery.Add(t->prepared);
    } catch (const std::bad_alloc&) {
        g->ids.resize(g->gallery.Size());
        g->subjects.resize(g->gallery.Size());
        g->sources.resize(g->gallery.Size());
        return REVAD_E_NO_MEMORY;
    }
}

}  // namespace

extern "C" {

// Clears *error first, so 0 there means success. Detection runs before preparation, so bytes of no
// known format fail without being prepared. Returns null on every failure.
REVAD_API revad_template* revad_template_new(const unsigned char* bytes, size_t size, int* error) {
    SetError(error, 0);
    if (bytes == nullptr) {
        SetError(error, REVAD_E_NULL);
        return nullptr;
    }
    try {
        revad::match::TemplateFormat format;
        if (!revad::match::DetectTemplateFormat(bytes, size, &format)) {
            SetError(error, REVAD_E_TEMPLATE);
            return nullptr;
        }
        std::string reason;
        revad::match::Prepared prepared = revad::match::PrepareBytes(bytes, size, &reason);
        // prepared tests false when preparation failed; reason is not passed to the host.
        if (!prepared) {
            SetError(error, REVAD_E_TEMPLATE);
            return nullptr;
        }
        // A plain new: a bad_alloc here lands in the handler below.
        return new revad_template{std::move(prepared), FormatCode(format)};
    } catch (const std::bad_alloc&) {
        SetError(error, REVAD_E_NO_MEMORY);
    } catch (const std::exception&) {
        // Any other exception from detection or preparation counts as a bad template.
        SetError(error, REVAD_E_TEMPLATE);
    }
    return nullptr;
}

REVAD_API void revad_template_free(revad_template* t) { delete t; }

REVAD_API int revad_template_format(const revad_template* t) { return t == nullptr ? REVAD_E_NULL : t->format; }

REVAD_API int revad_template_minutia_count(const revad_template* t) {
    if (t == nullptr) return REVAD_E_NULL;
    return revad::match::PreparedMinutiaCount(*t->prepared);
}

// Sets *score to 0 before the checks, so a failed call leaves 0 there.
REVAD_API int revad_match(const revad_template* a, const revad_template* b, int* score) {
    if (score != nullptr) *score = 0;
    if (a == nullptr || b == nullptr || score == nullptr) return REVAD_E_NULL;
    try {
        *score = revad::match::Score(*a->prepared, *b->prepared);
        return 0;
    } catch (const std::bad_alloc&) {
        return REVAD_E_NO_MEMORY;
    }
}

REVAD_API int revad_default_threshold(void) { return revad::match::kDefaultThreshold; }

// nothrow: a failed allocation returns null instead of throwing across the C boundary.
REVAD_API revad_gallery* revad_gallery_new(void) { return new (std::nothrow) revad_gallery; }

REVAD_API void revad_gallery_free(revad_gallery* g) { delete g; }

REVAD_API int revad_gallery_add(revad_gallery* g, const revad_template* t) {
    if (g == nullptr || t == nullptr) return REVAD_E_NULL;
    // The id is the decimal index the new entry takes, so the fourth entry gets "3".
    return AddEntry(g, t, std::to_string(g->gallery.Size()).c_str(), nullptr);
}

REVAD_API int revad_gallery_add_entry(revad_gallery* g, const revad_template* t, const char* id,
                                      const char* subject) {
    if (g == nullptr || t == nullptr || id == nullptr) return REVAD_E_NULL;
    // Empty and already-used ids are rejected; the duplicate search is linear in the gallery size.
    if (*id == '\0' || std::find(g->ids.begin(), g->ids.end(), id) != g->ids.end()) return REVAD_E_ARGUMENT;
    return AddEntry(g, t, id, subject);
}

// The pointer stays valid only until the gallery changes or is freed.
REVAD_API const char* revad_gallery_entry_id(const revad_gallery* g, int i) {
    if (g == nullptr || i < 0 || size_t(i) >= g->ids.size()) return nullptr;
    return g->ids[size_t(i)].c_str();
}

REVAD_API const char* revad_gallery_entry_subject(const revad_gallery* g, int i) {
    if (g == nullptr || i < 0 || size_t(i) >= g->subjects.size()) return nullptr;
    return g->subjects[size_t(i)].c_str();
}

// Gathers each entry's id, subject, source bytes and prepared template by index and writes them in
// one call. Any save failure becomes REVAD_E_IO.
REVAD_API int revad_gallery_save(const revad_gallery* g, const char* path) {
    if (g == nullptr || path == nullptr) return REVAD_E_NULL;
    try {
        std::vector<revad::match::GalleryEntry> entries(g->gallery.Size());
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i] = {g->ids[i], g->subjects[i], g->sources[i], g->gallery.At(i)};
        std::string error;
        return revad::match::SaveGalleryFile(path, entries, &error) ? 0 : REVAD_E_IO;
    } catch (const std::bad_alloc&) {
        return REVAD_E_NO_MEMORY;
    }
}

REVAD_API int revad_gallery_open(const char* path, revad_gallery** out) {
    if (out != nullptr) *out = nullptr;
    if (path == nullptr || out == nullptr) return REVAD_E_NULL;
    try {
        std::vector<revad::match::GalleryEntry> entries;
        std::string error;
        if (!revad::match::LoadGalleryFile(path, &entries, &error))
            return error.rfind("cannot ", 0) == 0 || error == "not a regular file" ? REVAD_E_IO : REVAD_E_GALLERY_FILE;
        // The gallery is built fully before *out is set, so a bad_alloc midway frees the partial
        // gallery and leaves *out null.
        auto g = std::make_unique<revad_gallery>();
        for (revad::match::GalleryEntry& e : entries) {
            // Entries are moved in file order, so gallery index i matches index i of each list.
            g->gallery.Add(std::move(e.prepared));
            g->ids.push_back(std::move(e.id));
            g->subjects.push_back(std::move(e.subject));
            g->sources.push_back(std::move(e.source));
        }
        *out = g.release();
        return 0;
    } catch (const std::bad_alloc&) {
        return REVAD_E_NO_MEMORY;
    }
}

REVAD_API int revad_gallery_size(const revad_gallery* g) {
    return g == nullptr ? REVAD_E_NULL : static_cast<int>(g->gallery.Size());
}

// With k above zero both arrays must be non-null. Results are copied in the order Search returns
// them, and *count tells how many were written.
REVAD_API int revad_gallery_search(const revad_gallery* g, const revad_template* probe, int k, int min_score,
                                   int threads, int* out_indices, int* out_scores, int* count) {
    if (count != nullptr) *count = 0;
    if (g == nullptr || probe == nullptr || count == nullptr) return REVAD_E_NULL;
    // Negative k or threads are rejected; zero values go to Search as given.
    if (k < 0 || threads < 0) return REVAD_E_ARGUMENT;
    if (k > 0 && (out_indices == nullptr || out_scores == nullptr)) return REVAD_E_NULL;
    try {
        const auto found = g->gallery.Search(*probe->prepared, k, threads, min_score);
        for (size_t i = 0; i < found.size(); ++i) {
            out_indices[i] = found[i].index;
            out_scores[i] = found[i].score;
        }
        *count = static_cast<int>(found.size());
        return 0;
    } catch (const std::bad_alloc&) {
        return REVAD_E_NO_MEMORY;
    } catch (const std::exception&) {
        // Scratch that could not be had; threads the system refuses only make the search narrower.
        return REVAD_E_NO_MEMORY;
    }
}

}  // extern "C"
