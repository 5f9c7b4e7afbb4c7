// `revad match` and `revad identify`.
#include "batch/match_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <unordered_map>

#include "pipeline/gen_char_pipeline.h"
#include "common/parallel_for.h"
#include "batch/gallery_commands.h"
#include "match/fmr_thresholds.h"
#include "io/image_file.h"
#include "io/input_file.h"
#include "io/input_plan.h"
#include "io/print_frame.h"

namespace revad::tooling {

namespace fs = std::filesystem;

namespace {

// Far above any image the tool accepts; keeps a device or a huge file from
// being read whole.
constexpr std::streamsize kMaxInputBytes = 64 << 20;

// "-" reads standard input: at most one argument is "-", as the names are loaded once each.
bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream file;
    if (path != io::kStdinInput && !io::OpenInputFile(path, &file, error)) return false;
    std::istream& in = path == io::kStdinInput ? std::cin : file;
    bytes->clear();
    char chunk[1 << 16];
    // The final, partial chunk leaves the stream failed but with gcount above zero, so the loop
    // still appends it. The size is checked after each chunk, so at most one chunk past the limit
    // is held before refusal.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes->insert(bytes->end(), chunk, chunk + in.gcount());
        if (bytes->size() > size_t(kMaxInputBytes)) {
            *error = "larger than 64 MB: neither a template nor an image";
            return false;
        }
    }
    // Only bad() marks a read error. Reaching the end sets eof and fail, which is the normal way
    // out of the loop.
    if (in.bad()) {
        *error = "cannot read file";
        return false;
    }
    return true;
}

match::Prepared FromImage(const io::LoadedImage& image, std::string* error,
                          std::string* note, std::vector<uint8_t>* source) {
    auto frame = std::make_unique<io::PrintFrame>();
    if (!io::FramePrint(image, io::FrameOptions{}, frame.get(), error)) return nullptr;
    auto state = std::make_unique<PipelineState>();
    std::vector<uint8_t> work(frame->pixels, frame->pixels + kImageSize);
    uint8_t charFile[kCharFileSize] = {};
    // A failed extraction is not an error: the input counts as read, gets an empty template that
    // scores 0, and source stays untouched.
    if (GenCharPipeline(work.data(), charFile, *state) != 1) {
        *note = "no template: the extraction failed, so it scores 0";
        return match::Prepare(match::Template{});
    }
    // source receives the extracted character file, so format-based thresholds treat an image like
    // a character file.
    if (source) source->assign(charFile, charFile + kCharFileSize);
    return match::PrepareBytes(charFile, kCharFileSize, error);
}

struct Loaded {
    match::Prepared prepared;
    std::string error, note;
    std::vector<match::TemplateFormat> formats;  // what it was read as, for thresholds by false-match rate
};

// Every distinct path once, in parallel; messages on err in the order given.
std::unordered_map<std::string, Loaded> LoadAll(const std::vector<std::string>& paths, int jobs, std::FILE* err,
                                                bool* failed) {
    // Paths a b a c load a, b and c once each. Slot pointers are taken after every insertion;
    // unordered_map keeps element addresses through rehashing, so workers write distinct elements
    // without touching the map.
    std::vector<std::string> unique;
    std::unordered_map<std::string, Loaded> loaded;
    for (const std::string& p : paths)
        if (loaded.emplace(p, Loaded{}).second) unique.push_back(p);
    std::vector<Loaded*> slots;
    for (const std::string& p : unique) slots.push_back(&loaded[p]);
    ParallelFor(unique.size(), jobs, [&](size_t i) {
        Loaded& l = *slots[i];
        std::vector<uint8_t> source;
        l.prepared = LoadMatchInput(unique[i], &l.error, &l.note, &source);
        l.formats = match::FormatsOf(source);
    });
    for (size_t i = 0; i < unique.size(); ++i) {
        const Loaded& l = *slots[i];
        if (!l.prepared) {
            std::fprintf(err, "revad: %s: %s\n", unique[i].c_str(), l.error.c_str());
            *failed = true;
        } else if (!l.note.empty()) {
            std::fprintf(err, "revad: %s: %s\n", unique[i].c_str(), l.note.c_str());
        }
    }
    return loaded;
}

int Threshold(int requested) { return requested >= 0 ? requested : match::kDefaultThreshold; }

int PairThreshold(const MatchOptions& o, int threshold, const Loaded& a, const Loaded& b) {
    // Without a rate every pair shares one threshold. With one, each pair gets its own, from the
    // formats of both sides together.
    if (o.fmr <= 0) return threshold;
    std::vector<match::TemplateFormat> both = a.formats;
    both.insert(both.end(), b.formats.begin(), b.formats.end());
    return match::FmrThreshold(both, o.fmr);
}


// A pairs line: two names split at one tab, or, without a tab, at a run of spaces.
bool SplitPair(const std::string& line, std::pair<std::string, std::string>* pair) {
    // With a tab there must be exactly one, with text on both sides: "a\tb" splits, while "\tb",
    // "a\t" and "a\tb\tc" are refused, and spaces inside names are kept. Without a tab, "  a   b
    // " gives a and b, while "a" and "a b c" are refused.
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
        if (tab == 0 || tab + 1 == line.size() || line.find('\t', tab + 1) != std::string::npos) return false;
        *pair = {line.substr(0, tab), line.substr(tab + 1)};
        return true;
    }
    const size_t a0 = line.find_first_not_of(' ');
    const size_t a1 = line.find(' ', a0);
    const size_t b0 = line.find_first_not_of(' ', a1);
    if (a0 == std::string::npos || b0 == std::string::npos) return false;
    const size_t b1 = line.find(' ', b0);
    if (b1 != std::string::npos && line.find_first_not_of(' ', b1) != std::string::npos) return false;
    *pair = {line.substr(a0, a1 - a0), line.substr(b0, b1 == std::string::npos ? std::string::npos : b1 - b0)};
    return true;
}

// A list of file names, one a line. `what` names the list for the refusal of a
// file that is not text (an image or a template given where a list belongs).
bool ReadLines(const std::string& path, const char* what, std::vector<std::string>* lines, std::string* error) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != io::kStdinInput) {
        if (!io::OpenInputFile(path, &file, error)) return false;
        in = &file;
    }
    for (std::string line; std::getline(*in, line);) {
        // Drops the carriage return of CRLF lists before the text check, which would otherwise
        // refuse it as a control character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Tab is the only control character allowed, so an image or template given where a list
        // belongs fails on its first line with a NUL or another control byte. Empty lines are
        // kept; callers skip them.
        const bool text = std::none_of(line.begin(), line.end(), [](unsigned char c) {
            return c == 0 || (c < 0x20 && c != '\t') || c == 0x7f;
        });
        if (!text) {
            *error = std::string("not ") + what + " (one file name a line): it holds binary data";
            return false;
        }
        lines->push_back(line);
    }
    if (in->bad()) {
        *error = "cannot read file";
        return false;
    }
    return true;
}

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A gallery "list" that is itself one template: a character file, a record or xyt lines.
bool IsOneTemplate(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    match::Template t;
    // Reads the whole file and tries to parse it. RunIdentify never calls this for "-", since
    // reading would consume standard input.
    return ReadInput(path, &bytes, &error) && !bytes.empty() && match::ParseTemplate(bytes.data(), bytes.size(), &t, &error);
}

// Lower wins within a print: .bin 0, .iso 1, .ansi 2, .xyt 3. Anything else is 4, which
// GalleryFolderFiles keeps only for images. The extension arrives lowercased.
int Rank(const std::string& extension) {
    static const char* const kOrder[] = {".bin", ".iso", ".ansi", ".xyt"};
    for (int i = 0; i < 4; ++i)
        if (extension == kOrder[i]) return i;
    return 4;
}

}  // namespace

match::Prepared LoadMatchInput(const std::string& path, std::string* error, std::string* note,
                               std::vector<uint8_t>* source) {
    note->clear();
    std::vector<uint8_t> bytes;
    if (!ReadInput(path, &bytes, error)) return nullptr;
    if (bytes.empty()) {
        *error = path == io::kStdinInput ? "standard input is empty: neither a template nor an image"
                                     : "empty file (0 bytes): neither a template nor an image";
        return nullptr;
    }
    match::TemplateFormat format;
    // Content is checked before the extension, so a template with an image extension still loads
    // as a template.
    if (match::DetectTemplateFormat(bytes.data(), bytes.size(), &format)) {
        match::Prepared p = match::PrepareBytes(bytes.data(), bytes.size(), error);
        if (p && source) *source = std::move(bytes);
        return p;
    }
    io::LoadedImage image;
    std::string imageError;
    const std::string name = path == io::kStdinInput ? "" : path;
    if (io::DecodeImage(name, bytes.data(), bytes.size(), &image, &imageError)) return FromImage(image, error, note, source);
    // For an image extension the decoder's reason is given; otherwise the template parser is run
    // only for its error message, so a mistyped template reports why it failed to parse.
    if (io::HasImageExtension(path)) {
        *error = imageError;
    } else {
        match::Template unused;
        match::ParseTemplate(bytes.data(), bytes.size(), &unused, error);
    }
    return nullptr;
}

int RunMatch(const MatchOptions& o, std::FILE* out, std::FILE* err) {
    bool failed = false;
    std::vector<std::pair<std::string, std::string>> pairs;
    const bool fromList = !o.pairsFile.empty();
    if (fromList) {
        std::vector<std::string> lines;
        std::string error;
        if (!ReadLines(o.pairsFile, "a list of pairs", &lines, &error)) {
            std::fprintf(err, "revad: %s: %s\n", o.pairsFile.c_str(), error.c_str());
            return kMatchError;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            // Blank and space-only lines are skipped, but i keeps counting them, so the line
            // numbers in messages match the file.
            if (lines[i].find_first_not_of(' ') == std::string::npos) continue;
            std::pair<std::string, std::string> pair;
            if (!SplitPair(lines[i], &pair)) {
                std::fprintf(err, "revad: %s:%zu: expected two file names separated by a tab or spaces\n",
                             o.pairsFile.c_str(), i + 1);
                failed = true;
                continue;
            }
            // When the list itself came from standard input, stdin is already consumed, so a pair
            // naming "-" is refused on its own line.
            if (o.pairsFile == io::kStdinInput && (pair.first == io::kStdinInput || pair.second == io::kStdinInput)) {
                std::fprintf(err, "revad: -:%zu: standard input holds the list of pairs, not a print\n", i + 1);
                failed = true;
                continue;
            }
            pairs.push_back(std::move(pair));
        }
    } else {
        // The first file is compared with each of the others: A B C gives A-B and A-C, and a
        // single file gives no pairs.
        for (size_t i = 1; i < o.files.size(); ++i) pairs.emplace_back(o.files[0], o.files[i]);
    }

    std::vector<std::string> paths;
    for (const auto& [a, b] : pairs) {
        paths.push_back(a);
        paths.push_back(b);
    }
    // A path named in many pairs is loaded once.
    const auto loaded = LoadAll(paths, o.jobs, err, &failed);
    // -1 marks a pair with an unreadable side; it is printed as an error line below.
    std::vector<int> scores(pairs.size(), -1);
    ParallelFor(pairs.size(), o.jobs, [&](size_t i) {
        const Loaded& a = loaded.at(pairs[i].first);
        const Loaded& b = loaded.at(pairs[i].second);
        if (a.prepared && b.prepared) scores[i] = match::Score(*a.prepared, *b.prepared);
    });
    const int threshold = Threshold(o.threshold);
    bool matched = false;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const char* a = pairs[i].first.c_str();
        const char* b = pairs[i].second.c_str();
        // A pair with an unreadable side keeps its line, so that outputs line up with their inputs.
        if (scores[i] < 0) {
            std::fprintf(out, "%s\t%s\t-1\terror\n", a, b);
            continue;
        }
        const bool decided =
            scores[i] >= PairThreshold(o, threshold, loaded.at(pairs[i].first), loaded.at(pairs[i].second));
        matched = matched || decided;
        // The decision column is printed only for files given on the command line, not for a pairs
        // list.
        if (fromList)
            std::fprintf(out, "%s\t%s\t%d\n", a, b, scores[i]);
        else
            std::fprintf(out, "%s\t%s\t%d\t%s\n", a, b, scores[i], decided ? "match" : "no match");
    }
    return failed ? kMatchError : matched ? kMatchFound : kNoMatch;
}

std::vector<std::string> GalleryFolderFiles(const std::string& folder, std::string* error) {
    // Path without extension -> (rank, file).
    std::map<std::string, std::pair<int, std::string>> prints;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) {
        *error = ec.message();
        return {};
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            *error = ec.message();
            return {};
        }
        std::error_code fileEc;
        // An error while checking the entry's type counts as "not a regular file" and skips the
        // entry.
        if (!it->is_regular_file(fileEc)) continue;
        const fs::path& p = it->path();
        std::string extension = p.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const int rank = Rank(extension);
        // Skips files that are neither templates nor images, and images whose stem ends in
        // .overlay, such as a.overlay.png.
        if (rank == 4 && (!io::HasImageExtension(p.string()) || p.stem().extension() == ".overlay")) continue;
        // d/a.iso and d/a.png share the key d/a, and .iso (rank 1) beats .png (rank 4). A d/a.bin
        // found later would replace both.
        const std::string key = (p.parent_path() / p.stem()).string();
        auto found = prints.find(key);
        if (found == prints.end() || rank < found->second.first) prints[key] = {rank, p.string()};
    }
    std::vector<std::string> files;
    for (const auto& entry : prints) files.push_back(entry.second.second);
    return files;
}

int RunIdentify(const IdentifyOptions& o, std::FILE* out, std::FILE* err) {
    // A gallery file is recognised by its first bytes, before the folder, single-template and list
    // checks.
    if (IsGalleryFile(o.gallery)) return RunIdentifyInGalleryFile(o, out, err);
    bool failed = false;
    std::vector<std::string> galleryFiles;
    std::string error;
    std::error_code ec;
    if (fs::is_directory(o.gallery, ec)) {
        galleryFiles = GalleryFolderFiles(o.gallery, &error);
    } else if (o.gallery != io::kStdinInput && IsOneTemplate(o.gallery)) {
        error = "a template, not a list of templates (one file name a line) or a folder";
    } else if (ReadLines(o.gallery, "a list of templates", &galleryFiles, &error)) {
        std::erase_if(galleryFiles, [](const std::string& s) { return s.empty(); });
    }
    // An empty folder, or a list holding only blank lines, is an error rather than a search that
    // finds nothing.
    if (error.empty() && galleryFiles.empty())
        error = fs::is_directory(o.gallery, ec) ? "no templates or images in the folder" : "the list names no files";
    if (!error.empty()) {
        std::fprintf(err, "revad: %s: %s\n", o.gallery.c_str(), error.c_str());
        return kMatchError;
    }

    // Gallery files and probes are loaded together, so a probe that is also in the gallery is read
    // once.
    std::vector<std::string> all = galleryFiles;
    all.insert(all.end(), o.probes.begin(), o.probes.end());
    const auto loaded = LoadAll(all, o.jobs, err, &failed);
    match::Gallery gallery;
    std::vector<const std::string*> names;
    // names runs parallel to the gallery's indices and skips unreadable files, so a candidate's
    // index names its file. The pointers point into galleryFiles, which is not changed after this.
    for (const std::string& f : galleryFiles) {
        const Loaded& l = loaded.at(f);
        if (!l.prepared) continue;
        gallery.Add(l.prepared);
        names.push_back(&f);
    }

    int threshold = Threshold(o.threshold);
    if (o.fmr > 0) {
        std::vector<match::TemplateFormat> formats;
        // Formats come from every file in the map, gallery and probes alike.
        for (const auto& entry : loaded) formats.insert(formats.end(), entry.second.formats.begin(), entry.second.formats.end());
        threshold = match::FmrThreshold(formats, o.fmr);
        // The count is the gallery's size, which leaves out unreadable gallery files.
        NoteFmrThreshold(o.fmr, threshold, gallery.Size(), err);
    }
    std::vector<std::vector<match::Candidate>> results(o.probes.size());
    // Many probes: one per worker; few: each search spread over the workers.
    const bool perProbe = o.probes.size() >= size_t(std::max(1, o.jobs));
    ParallelFor(o.probes.size(), perProbe ? o.jobs : 1, [&](size_t i) {
        const Loaded& l = loaded.at(o.probes[i]);
        // Unlike the gallery-file search, each probe asks only for its top candidates, one per
        // gallery file.
        if (l.prepared) results[i] = gallery.Search(*l.prepared, o.top, perProbe ? 1 : o.jobs, threshold);
    });

    std::fprintf(out, "probe,rank,candidate,score\n");
    bool found = false;
    for (size_t i = 0; i < o.probes.size(); ++i)
        for (size_t r = 0; r < results[i].size(); ++r) {
            std::fprintf(out, "%s,%zu,%s,%d\n", CsvField(o.probes[i]).c_str(), r + 1,
                         CsvField(*names[size_t(results[i][r].index)]).c_str(), results[i][r].score);
            found = true;
        }
    return failed ? kMatchError : found ? kMatchFound : kNoMatch;
}

}  // namespace revad::tooling
