// Gallery files on the character files of a folder (as `revad extract` writes
// them): preparation time and prepared size per template, file size per entry,
// the time to open files of 10,000 and 100,000 entries (the templates repeated),
// and on one core, opening included: 100 probes (every fifth template) searched
// in the smaller, one probe in the larger.
//
// revad_gallery_file_bench TEMPLATE_DIR WORK_DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "match/gallery_file.h"
#include "match/prepared_template.h"

namespace fs = std::filesystem;
using namespace revad::match;

namespace {

using Clock = std::chrono::steady_clock;
// Wall-clock seconds since a point, used for save and open times.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
// CPU time of the calling thread only, so one-core figures are not inflated by other processes or
// by waiting on the disk.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Footprint of one prepared template: the object itself plus the bytes its two vectors hold,
// counted by size rather than capacity.
size_t MemoryBytes(const PreparedTemplate& t) {
    return sizeof t + t.edgeBytes.size() + t.cylinders.size() * sizeof(Cylinder);
}

// Returns the upper middle element for even sizes: {5,1,4,2} sorts to 1,2,4,5 and gives 4. An
// empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: revad_gallery_file_bench TEMPLATE_DIR WORK_DIR\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::string> names;
    // Without an error_code, this overload throws filesystem_error when TEMPLATE_DIR cannot be
    // opened.
    for (const auto& e : fs::recursive_directory_iterator(argv[1]))
        if (e.path().extension() == ".bin") {
            std::ifstream in(e.path(), std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // Each name joins the folder and the stem, so a/db1/101_1.bin becomes "db1-101_1".
            // SubjectOfId later reads the subject from this name.
            names.push_back(e.path().parent_path().filename().string() + "-" + e.path().stem().string());
        }
    if (files.empty()) return std::fprintf(stderr, "no .bin files under %s\n", argv[1]), 1;

    std::vector<GalleryEntry> base;
    std::vector<double> prepare;
    double memory = 0;
    size_t minutiae = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        Template t;
        // Files that do not parse are skipped, so base can hold fewer entries than files. names[i]
        // still matches because both use index i.
        if (!ParseTemplate(files[i].data(), files[i].size(), &t, &error)) continue;
        Prepared p;
        const double start = ThreadSeconds();
        for (int r = 0; r < 5; ++r) p = Prepare(t);
        // Mean CPU time of five preparations of the same template; only the last result is kept.
        prepare.push_back((ThreadSeconds() - start) / 5);
        memory += double(MemoryBytes(*p));
        minutiae += size_t(p->n);
        base.push_back({names[i], SubjectOfId(names[i]), files[i], p});
    }
    // File bytes per entry, leaving out 32 bytes that are counted once for the whole file.
    const double disk = double(GalleryFileBytes(base).size() - 32) / double(base.size());
    std::printf("templates: %zu, %.1f minutiae on average\n", base.size(), double(minutiae) / double(base.size()));
    std::printf("preparation: median %.1f us, mean %.1f us per template (one core, CPU time)\n",
                Median(prepare) * 1e6,
                [&] { double s = 0; for (double v : prepare) s += v; return s / double(prepare.size()) * 1e6; }());
    std::printf("prepared size: %.0f bytes in memory, %.0f bytes in the file per template\n",
                memory / double(base.size()), disk);

    fs::create_directories(argv[2]);
    for (size_t n : {size_t(10000), size_t(100000)}) {
        std::vector<GalleryEntry> entries;
        entries.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            // Entries cycle through the templates and the suffix gives the repeat number. With 560
            // templates, entry 1200 is base[80] with "#2" appended, so ids stay distinct whenever
            // the base ids are.
            GalleryEntry e = base[i % base.size()];
            e.id.push_back('#');
            e.id.append(std::to_string(i / base.size()));
            entries.push_back(std::move(e));
        }
        std::string name = std::to_string(n);
        name.append(".rvg");
        const std::string path = (fs::path(argv[2]) / name).string();
        std::string error;
        auto start = Clock::now();
        if (!SaveGalleryFile(path, entries, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        const double save = Seconds(start);
        // Dropped before loading, so the five loads do not run alongside a full in-memory copy.
        entries.clear();
        std::vector<double> opens, cpu;
        for (int r = 0; r < 5; ++r) {
            std::vector<GalleryEntry> loaded;
            start = Clock::now();
            const double startCpu = ThreadSeconds();
            if (!LoadGalleryFile(path, &loaded, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
            opens.push_back(Seconds(start));
            cpu.push_back(ThreadSeconds() - startCpu);
        }
        std::printf("%zu entries: file %.1f MB, saved in %.2f s; opened in %.3f s CPU (median of 5), %.3f s wall "
                    "(best of 5), file in the page cache\n",
                    n, double(fs::file_size(path)) / 1e6, save, Median(cpu), *std::min_element(opens.begin(), opens.end()));
        // Opening here means loading plus adding every prepared template to a Gallery, measured
        // together as this thread's CPU time.
        if (n == 10000) {
            const double startCpu = ThreadSeconds();
            std::vector<GalleryEntry> loaded;
            LoadGalleryFile(path, &loaded, &error);
            Gallery g;
            for (const GalleryEntry& e : loaded) g.Add(e.prepared);
            const double opened = ThreadSeconds() - startCpu;
            size_t probes = 0;
            // Takes every fifth template, up to 100 probes: 560 templates give probes 0, 5, ...,
            // 495, which is 100 probes.
            for (size_t p = 0; p < base.size() && probes < 100; p += 5, ++probes) g.Search(*base[p].prepared, 5, 1, 1);
            const double total = ThreadSeconds() - startCpu;
            // Each probe counts as one comparison against each of the n entries.
            const double comparisons = double(probes) * double(n);
            std::printf("%zu probes against %zu on one core, opening included: %.2f s CPU (%.2f s open), %.0f "
                        "comparisons a second (%.0f searching alone)\n",
                        probes, n, total, opened, comparisons / total, comparisons / (total - opened));
        }
        if (n == 100000) {
            // Three full open-and-search runs, each probing with a different template base[r], and
            // each printed on its own line.
            for (int r = 0; r < 3; ++r) {
                start = Clock::now();
                const double startCpu = ThreadSeconds();
                std::vector<GalleryEntry> loaded;
                LoadGalleryFile(path, &loaded, &error);
                Gallery g;
                for (const GalleryEntry& e : loaded) g.Add(e.prepared);
                const double opened = ThreadSeconds() - startCpu;
                const auto found = g.Search(*base[r].prepared, 5, 1, 1);
                const double total = ThreadSeconds() - startCpu;
                std::printf("one probe against %zu on one core, opening included: %.2f s CPU (%.2f s open, %.2f s "
                            "search), %.2f s wall\n",
                            n, total, opened, total - opened, Seconds(start));
            }
        }
    }
    return 0;
}
