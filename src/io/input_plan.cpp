/*
 * Turns the arguments of an extract run into a list of inputs, each with the output base path its
 * results go to. Standard input and plain files are taken as given; folders are walked
 * recursively, leaving out hidden files and this tool's own outputs, recording other non-image
 * files as skipped and sorting the images. The found entries are then made unique by canonical
 * file and output target. Bases come from stems, keeping the extension where two inputs share a
 * stem in one output folder. An input whose base still collides keeps its place but carries an
 * error, so the caller can report it.
 */
#include "io/input_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "io/image_file.h"

namespace revad::io {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name a folder argument goes by: "scans/setA/" and "setA/." are both "setA".
std::string FolderName(const fs::path& folder) {
    // Absolute and normalised, "setA/." becomes ".../setA/", whose filename is empty; its parent
    // then gives "setA". The filesystem root has no name, hence "root".
    fs::path p = fs::absolute(folder).lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    const std::string name = p.filename().string();
    return name.empty() ? "root" : name;
}

}  // namespace

bool IsOwnOutput(const std::string& name) {
    if (EndsWith(name, ".overlay.png")) return true;
    // Templates of an earlier run, so that extracting a folder again does not list them as foreign files.
    for (const char* ext : {".bin", ".iso", ".ansi", ".xyt", ".json"})
        if (EndsWith(name, ext)) return true;
    // Stage dumps: "05-gabor9.pgm", "09-binarize.png".
    const bool dumpName = name.size() > 7 && std::isdigit(uint8_t(name[0])) && std::isdigit(uint8_t(name[1])) &&
                          name[2] == '-';
    return dumpName && (EndsWith(name, ".pgm") || EndsWith(name, ".png"));
}

InputPlan PlanBatch(const std::vector<std::string>& arguments, const std::string& outDir) {
    InputPlan plan;
    struct Found {
        fs::path file;
        fs::path folder;  // where its outputs go
    };
    std::vector<Found> found;
    // Subfolders per input folder are used only when there is an output folder and more than one
    // argument; a single folder argument writes straight into outDir.
    const bool perFolder = !outDir.empty() && arguments.size() > 1;
    std::set<std::string> folderNames;
    for (const std::string& arg : arguments) {
        if (arg == kStdinInput) {
            // Without an output folder the folder is empty, so the base is the bare name "stdin"
            // in the working directory.
            found.push_back({fs::path(arg), outDir.empty() ? fs::path() : fs::path(outDir)});
            continue;
        }
        std::error_code ec;
        const fs::path p(arg);
        const fs::file_status st = fs::status(p, ec);
        // A status error, such as a denied parent folder, is reported the same way as a path that
        // does not exist.
        if (ec || !fs::exists(st)) {
            plan.errors.push_back({arg, "no such file or folder"});
            continue;
        }
        if (!fs::is_directory(st)) {
            // A file argument is taken whatever its extension; its outputs go beside it unless an
            // output folder is given.
            found.push_back({p, outDir.empty() ? p.parent_path() : fs::path(outDir)});
            continue;
        }
        std::vector<fs::path> files;
        // skip_permission_denied leaves unreadable subfolders out; any other iteration error stops
        // the walk, and the whole folder becomes an error with none of its images used.
        for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const fs::path& f = it->path();
            const std::string name = f.filename().string();
            if (IsOwnOutput(name) || name.starts_with(".")) continue;
            if (HasImageExtension(name)) files.push_back(f);
            else plan.skipped.push_back(f.string());
        }
        if (ec) {
            plan.errors.push_back({arg, "cannot read folder: " + ec.message()});
            continue;
        }
        if (files.empty()) {
            plan.errors.push_back({arg, "no images in this folder (looked for " + ImageExtensionList() + ")"});
            continue;
        }
        // Two input folders of one name: the later ones are numbered.
        fs::path root = outDir;
        if (perFolder) {
            std::string name = FolderName(p);
            // When the name is taken, "setA-2", "setA-3" and so on are tried until the insert
            // succeeds.
            for (int k = 2; !folderNames.insert(name).second; ++k) name = FolderName(p) + "-" + std::to_string(k);
            root /= name;
        }
        // Sorting makes the order of inputs, and so which of two colliding inputs keeps its base,
        // independent of directory iteration order.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files)
            found.push_back({f, outDir.empty() ? f.parent_path() : root / f.lexically_relative(p).parent_path()});
    }

    // The same file reached twice is one input only when its outputs would be the same.
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<Found> unique;
    for (const Found& f : found) {
        std::error_code ec;
        const std::string identity = f.file == kStdinInput ? f.file.string() : fs::weakly_canonical(f.file, ec).string();
        // The key is the file together with its output target, so the same file sent to two
        // different output folders remains two inputs.
        if (seen.insert({identity, (f.folder / f.file.filename()).lexically_normal().string()}).second)
            unique.push_back(f);
    }

    // Inputs sharing a stem in one output folder keep their extension in the name.
    auto stemOf = [](const fs::path& file) { return file == kStdinInput ? std::string("stdin") : file.stem().string(); };
    std::map<std::pair<std::string, std::string>, int> stems;
    // Counts stems per normalised output folder: a.png and a.jpg in one folder give the stem "a" a
    // count of 2.
    for (const Found& f : unique) ++stems[{f.folder.lexically_normal().string(), stemOf(f.file)}];
    std::map<std::string, size_t> bases;
    for (const Found& f : unique) {
        const bool shared = stems[{f.folder.lexically_normal().string(), stemOf(f.file)}] > 1;
        PlannedInput in;
        in.input = f.file.string();
        // A shared stem keeps the whole file name: a.png and a.jpg become the bases ".../a.png"
        // and ".../a.jpg". Standard input keeps "stdin" even when shared.
        in.base = (f.folder / (shared && f.file != kStdinInput ? f.file.filename().string() : stemOf(f.file))).string();
        // emplace keeps the first input for a base. A later one can still collide: with a.png and
        // a.jpg sharing "a", a.png gets the base "a.png", which a file named a.png.png also gets
        // from its own stem.
        const auto [it, fresh] = bases.emplace(fs::path(in.base).lexically_normal().string(), plan.inputs.size());
        if (!fresh) in.error = "its outputs would overwrite those of " + plan.inputs[it->second].input + "; skipped";
        plan.inputs.push_back(in);
    }
    return plan;
}

}  // namespace revad::io
