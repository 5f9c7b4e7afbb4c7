// Gallery files from the command line, and searches answered by subject.
#include "batch/gallery_commands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

#include "common/parallel_for.h"
#include "match/fmr_thresholds.h"
#include "match/gallery_file.h"

namespace revad::tooling {

namespace fs = std::filesystem;

namespace {

// Exit status when the gallery file cannot be read or written, or when a probe or subject in
// verify or identify is unusable. Status 1 is kept for refused inputs, unknown ids and no match.
constexpr int kErrorExit = 3;

// Quotes a field only when it holds a comma, a quote or a line break, doubling each inner quote,
// so a"b is written as "a""b".
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Reports a failed load on err, prefixed with the gallery path, and leaves the exit status to the
// caller.
bool Load(const std::string& path, std::vector<match::GalleryEntry>* entries, std::FILE* err) {
    std::string error;
    if (match::LoadGalleryFile(path, entries, &error)) return true;
    std::fprintf(err, "revad: %s: %s\n", path.c_str(), error.c_str());
    return false;
}

bool Save(const std::string& path, const std::vector<match::GalleryEntry>& entries, std::FILE* err) {
    std::string error;
    if (match::SaveGalleryFile(path, entries, &error)) return true;
    std::fprintf(err, "revad: %s: %s\n", path.c_str(), error.c_str());
    return false;
}

// The inputs as entries, folders expanded, in the order given; false when any
// was unreadable or its id taken (each reported).
bool Enrol(const GalleryOptions& o, std::vector<match::GalleryEntry>* entries, std::FILE* err) {
    std::vector<std::string> files;
    bool ok = true;
    // A path that is not a folder (including one that does not exist, where is_directory reports
    // false) is taken as a file, so its error comes from LoadMatchInput below.
    for (const std::string& input : o.inputs) {
        std::error_code ec;
        if (!fs::is_directory(input, ec)) {
            files.push_back(input);
            continue;
        }
        std::string error;
        const std::vector<std::string> found = GalleryFolderFiles(input, &error);
        // A folder walk that fails is reported and marks the run as failed, but the other inputs
        // are still loaded so that every problem is reported in one run.
        if (!error.empty()) {
            std::fprintf(err, "revad: %s: %s\n", input.c_str(), error.c_str());
            ok = false;
        }
        files.insert(files.end(), found.begin(), found.end());
    }
    std::vector<match::GalleryEntry> added(files.size());
    std::vector<std::string> errors(files.size()), notes(files.size());
    // Each worker writes only its own slot. Messages and ids are handled afterwards in input
    // order, so the output and the choice of which duplicate is refused do not depend on
    // scheduling.
    ParallelFor(files.size(), o.jobs, [&](size_t i) {
        added[i].prepared = LoadMatchInput(files[i], &errors[i], &notes[i], &added[i].source);
    });
    // Seeded with the ids already in the gallery, so `add` refuses a stem that is already held,
    // just as it refuses a duplicate within this run.
    std::set<std::string> ids;
    for (const match::GalleryEntry& e : *entries) ids.insert(e.id);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!added[i].prepared) {
            std::fprintf(err, "revad: %s: %s\n", files[i].c_str(), errors[i].c_str());
            ok = false;
            continue;
        }
        if (!notes[i].empty()) std::fprintf(err, "revad: %s: %s\n", files[i].c_str(), notes[i].c_str());
        match::GalleryEntry& e = added[i];
        // The id is the file name without its last extension: prints/a_1.iso gives a_1. Two files
        // with the same name in different folders collide, and the later one is refused.
        e.id = fs::path(files[i]).stem().string();
        e.subject = o.subject.empty() ? match::SubjectOfId(e.id) : o.subject;
        if (e.id.empty() || !ids.insert(e.id).second) {
            std::fprintf(err, "revad: %s: the gallery already holds an entry '%s'\n", files[i].c_str(), e.id.c_str());
            ok = false;
            continue;
        }
        // Only accepted entries are moved in. A refused one still makes the result false, so
        // create and add then return 1 before saving.
        entries->push_back(std::move(e));
    }
    return ok;
}

// One probe's load result. source keeps the template bytes so that Formats can see what the probe
// was read as.
struct Probe {
    match::Prepared prepared;
    std::string error, note;
    std::vector<uint8_t> source;
};

// Slots stay aligned with paths: an unreadable probe keeps a null prepared, and callers skip it by
// index. *failed is only ever set here, never cleared.
std::vector<Probe> LoadProbes(const std::vector<std::string>& paths, int jobs, std::FILE* err, bool* failed) {
    std::vector<Probe> probes(paths.size());
    ParallelFor(paths.size(), jobs, [&](size_t i) {
        probes[i].prepared = LoadMatchInput(paths[i], &probes[i].error, &probes[i].note, &probes[i].source);
    });
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!probes[i].prepared) {
            std::fprintf(err, "revad: %s: %s\n", paths[i].c_str(), probes[i].error.c_str());
            *failed = true;
        } else if (!probes[i].note.empty()) {
            std::fprintf(err, "revad: %s: %s\n", paths[i].c_str(), probes[i].note.c_str());
        }
    }
    return probes;
}

// A negative request means the matcher's default; 0 and above are used as given.
int Threshold(int requested) { return requested >= 0 ? requested : match::kDefaultThreshold; }

// The formats of the entries given and the probes: thresholds by false-match rate take the strictest.
std::vector<match::TemplateFormat> Formats(const std::vector<const match::GalleryEntry*>& entries,
                                           const std::vector<Probe>& probes) {
    // Formats are deduplicated in first-seen order, entries before probes. Probes that failed to
    // load are skipped.
    std::set<int> seen;
    std::vector<match::TemplateFormat> out;
    auto add = [&](const std::vector<uint8_t>& bytes) {
        for (match::TemplateFormat f : match::FormatsOf(bytes))
            if (seen.insert(int(f)).second) out.push_back(f);
    };
    for (const match::GalleryEntry* e : entries) add(e->source);
    for (const Probe& p : probes)
        if (p.prepared) add(p.source);
    return out;
}

}  // namespace

// The identification chance is fmr times the entry count, capped at 1: fmr 1e-4 against 500
// entries prints 0.05, and against 20000 entries it prints 1.
void NoteFmrThreshold(double fmr, int threshold, size_t entries, std::FILE* err) {
    std::fprintf(err, "revad: threshold %d for a false-match rate of %g a comparison: against %zu entries a probe "
                      "of no one enrolled is falsely identified about %.2g of the time\n",
                 threshold, fmr, entries, std::min(1.0, fmr * double(entries)));
}

// A missing path or a folder returns false without opening anything. A file shorter than eight
// bytes fails the gcount check.
bool IsGalleryFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    char magic[8] = {};
    in.read(magic, sizeof magic);
    return in.gcount() == 8 && std::memcmp(magic, "REVADGAL", 8) == 0;
}

// Starts from an empty list, so an existing file is replaced only when every input was enrolled;
// any refusal returns 1 before anything is written.
int RunGalleryCreate(const GalleryOptions& o, std::FILE*, std::FILE* err) {
    std::vector<match::GalleryEntry> entries;
    if (!Enrol(o, &entries, err)) return 1;
    return Save(o.file, entries, err) ? 0 : kErrorExit;
}

// The file is saved only after every input was accepted, so a refusal leaves the gallery as it
// was.
int RunGalleryAdd(const GalleryOptions& o, std::FILE*, std::FILE* err) {
    std::vector<match::GalleryEntry> entries;
    if (!Load(o.file, &entries, err)) return kErrorExit;
    if (!Enrol(o, &entries, err)) return 1;
    return Save(o.file, entries, err) ? 0 : kErrorExit;
}

int RunGalleryRemove(const GalleryOptions& o, std::FILE*, std::FILE* err) {
    std::vector<match::GalleryEntry> entries;
    if (!Load(o.file, &entries, err)) return kErrorExit;
    // The set drops repeated ids. Every unknown id is reported before anything changes, and a
    // single unknown id returns 1 without saving.
    std::set<std::string> remove(o.inputs.begin(), o.inputs.end());
    bool ok = true;
    for (const std::string& id : remove)
        if (std::none_of(entries.begin(), entries.end(), [&](const match::GalleryEntry& e) { return e.id == id; })) {
            std::fprintf(err, "revad: %s: no entry '%s'\n", o.file.c_str(), id.c_str());
            ok = false;
        }
    if (!ok) return 1;
    std::erase_if(entries, [&](const match::GalleryEntry& e) { return remove.count(e.id) > 0; });
    return Save(o.file, entries, err) ? 0 : kErrorExit;
}

int RunGalleryList(const GalleryOptions& o, std::FILE* out, std::FILE* err) {
    std::vector<match::GalleryEntry> entries;
    if (!Load(o.file, &entries, err)) return kErrorExit;
    std::fprintf(out, "id,subject,minutiae\n");
    for (const match::GalleryEntry& e : entries)
        std::fprintf(out, "%s,%s,%d\n", CsvField(e.id).c_str(), CsvField(e.subject).c_str(),
                     match::PreparedMinutiaCount(*e.prepared));
    return 0;
}

int RunIdentifyInGalleryFile(const IdentifyOptions& o, std::FILE* out, std::FILE* err) {
    std::vector<match::GalleryEntry> entries;
    if (!Load(o.gallery, &entries, err)) return kErrorExit;
    match::Gallery gallery;
    // Gallery indices follow the entries' order, so a candidate's index maps straight back to
    // entries[index] below.
    for (const match::GalleryEntry& e : entries) gallery.Add(e.prepared);
    bool failed = false;
    const std::vector<Probe> probes = LoadProbes(o.probes, o.jobs, err, &failed);

    int threshold = Threshold(o.threshold);
    // A false-match rate replaces any requested threshold. The formats come from every entry and
    // every loaded probe.
    if (o.fmr > 0) {
        std::vector<const match::GalleryEntry*> all;
        for (const match::GalleryEntry& e : entries) all.push_back(&e);
        threshold = match::FmrThreshold(Formats(all, probes), o.fmr);
        NoteFmrThreshold(o.fmr, threshold, entries.size(), err);
    }
    std::vector<std::vector<match::Candidate>> results(o.probes.size());
    // With jobs 8 and 20 probes, each worker searches one probe single-threaded. With jobs 8 and 3
    // probes, probes run one at a time and each search uses 8 workers.
    const bool perProbe = o.probes.size() >= size_t(std::max(1, o.jobs));
    // Every entry above the threshold: a subject's best impression may rank below another subject's several.
    const int all = int(std::max<size_t>(1, entries.size()));
    ParallelFor(o.probes.size(), perProbe ? o.jobs : 1, [&](size_t i) {
        // An unreadable probe keeps an empty result and prints no lines.
        if (probes[i].prepared) results[i] = gallery.Search(*probes[i].prepared, all, perProbe ? 1 : o.jobs, threshold);
    });

    std::fprintf(out, "probe,rank,subject,score,entry\n");
    bool found = false;
    for (size_t i = 0; i < o.probes.size(); ++i) {
        // Candidates are taken in Search's order, so the first one of each subject is kept and
        // that subject's later impressions are skipped.
        std::set<std::string> seen;
        size_t rank = 0;
        for (const match::Candidate& c : results[i]) {
            const match::GalleryEntry& e = entries[size_t(c.index)];
            if (!seen.insert(e.subject).second) continue;
            std::fprintf(out, "%s,%zu,%s,%d,%s\n", CsvField(o.probes[i]).c_str(), ++rank, CsvField(e.subject).c_str(),
                         c.score, CsvField(e.id).c_str());
            found = true;
            // rank is already 1 at the first check, so a top of 0 or below never matches and every
            // subject above the threshold is printed.
            if (rank == size_t(o.top)) break;
        }
    }
    // The decision in the exit status, as for a folder or a list: an error beats a candidate beats none.
    return failed ? kErrorExit : found ? 0 : 1;
}

int RunVerify(const VerifyOptions& o, std::FILE* out, std::FILE* err) {
    std::vector<match::GalleryEntry> entries;
    if (!Load(o.gallery, &entries, err)) return kErrorExit;
    bool failed = false;
    // A single probe loaded on one worker. If it is unreadable, nothing is compared and the status
    // is 3.
    const std::vector<Probe> probes = LoadProbes({o.probe}, 1, err, &failed);
    if (failed) return kErrorExit;
    // best stays -1 when no entry carries the subject, and the check below reads that as an
    // unknown subject.
    int best = -1;
    std::vector<const match::GalleryEntry*> impressions;
    for (const match::GalleryEntry& e : entries)
        if (e.subject == o.subject) {
            best = std::max(best, match::Score(probes[0].prepared, e.prepared));
            impressions.push_back(&e);
        }
    if (best < 0) {
        std::fprintf(err, "revad: %s: no subject '%s'\n", o.gallery.c_str(), o.subject.c_str());
        return kErrorExit;
    }
    // With a rate, the threshold depends only on the formats of this subject's impressions and the
    // probe, not on the rest of the gallery.
    const int threshold = o.fmr > 0 ? match::FmrThreshold(Formats(impressions, probes), o.fmr) : Threshold(o.threshold);
    // A score equal to the threshold counts as a match.
    const bool match = best >= threshold;
    std::fprintf(out, "%s\t%s\t%d\t%s\n", o.probe.c_str(), o.subject.c_str(), best, match ? "match" : "no match");
    return match ? 0 : 1;
}

}  // namespace revad::tooling
