// Matcher speed on the shared FVC prints: one-to-one comparisons per second on
// one thread, and one-to-many searches of a prepared probe against a prepared
// gallery (the 560 templates repeated to the gallery size) on 1..N threads.
//
// Then templates crafted to be costly (crowded, aligned or repeating minutiae,
// as many as a record or an .xyt file holds): their preparation and comparison
// with themselves against the slowest corpus print's.
//
// revad_match_speed [--gallery N] [--threads a,b,...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "match/matcher.h"
#include "io/pgm.h"
#include "revad_adi.h"
#include "template_formats.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds since a point, used when more than one thread searches.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU time of the calling thread: on a busy machine the one-thread figures
// should not count the time other processes held the core.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Least CPU seconds of one call over a few runs of `reps` calls.
template <typename F>
double LeastSeconds(int reps, F&& call) {
    // Starts high, so the first run always replaces it.
    double least = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = ThreadSeconds();
        for (int r = 0; r < reps; ++r) call();
        // Keeps the lowest mean time per call over three runs. For 20 calls taking 2.0, 1.8 and
        // 1.9 ms in total, the result is 90 us. Taking the minimum leaves out runs that were
        // interrupted.
        least = std::min(least, (ThreadSeconds() - start) / reps);
    }
    return least;
}

// Takes as baseline the highest comparison time and the highest preparation time of any corpus
// print. It then builds templates in four layouts, each as an ISO record and as .xyt text,
// prepares and self-compares them, and prints their times and their ratios to the baseline.
void CraftedTemplates(const std::vector<std::vector<uint8_t>>& charFiles) {
    double slowestCompare = 0, slowestPrepare = 0;
    std::string error;
    for (const auto& file : charFiles) {
        // main keeps only char files that already prepared once, so p is not null here.
        const auto p = revad::match::PrepareBytes(file.data(), file.size(), &error);
        slowestCompare = std::max(slowestCompare, LeastSeconds(20, [&] { revad::match::Score(*p, *p); }));
        // Preparation is repeated twice per run against twenty for comparison.
        slowestPrepare = std::max(slowestPrepare, LeastSeconds(2, [&] { revad::match::PrepareBytes(file.data(), file.size(), &error); }));
    }
    std::printf("slowest corpus print: comparison with itself %.1f us, preparation %.1f us\n", 1e6 * slowestCompare,
                1e6 * slowestPrepare);
    using revad::formats::TemplateMinutia;
    // "3 x 3 pixels" puts nine minutiae on one 3 x 3 spot for each direction, e.g. i = 10 gives
    // (101, 100) at direction 3. "a line" fills rows of 230 from x = 10, and "a lattice" uses 32
    // columns 7 pixels apart.
    const struct {
        const char* name;
        TemplateMinutia (*at)(int i, uint32_t random);
    } layouts[] = {
        {"3 x 3 pixels", [](int i, uint32_t) { return TemplateMinutia{100 + i % 3, 100 + i / 3 % 3, i / 9 * 3, 8, 0}; }},
        {"a line", [](int i, uint32_t) { return TemplateMinutia{10 + i % 230, 100 + i / 230, 90, 8, 0}; }},
        {"a lattice", [](int i, uint32_t) { return TemplateMinutia{20 + i % 32 * 7, 20 + i / 32 * 7, 45, 8, 1}; }},
        {"16 x 16 at random", [](int, uint32_t r) {
             // Position inside a 16 x 16 square at (100, 100) from the low bits; direction from r
             // / 256 % 120 times 3, so 0 to 357 in steps of 3.
             return TemplateMinutia{100 + int(r % 16), 100 + int(r / 16 % 16), int(r / 256 % 120) * 3, 8, 0}; }},
    };
    double worstCompare = 0, worstPrepare = 0;
    for (const auto& layout : layouts)
        for (const bool text : {false, true}) {
            revad::formats::CharTemplate t;
            // Fixed seed, so every run builds the same templates.
            uint32_t random = 12345;
            // 1000 attempts for .xyt text and 255 for an ISO record.
            for (int i = 0; i < (text ? 1000 : 255); ++i) {
                // Linear congruential step in uint32_t, wrapping modulo 2^32. The low 8 bits are
                // dropped before the value is used.
                random = random * 1103515245u + 12345u;
                const TemplateMinutia m = layout.at(i, random >> 8);
                // A minutia equal in x, y and direction to one already kept is dropped, so the
                // printed count can be below the number of attempts.
                if (std::none_of(t.minutiae.begin(), t.minutiae.end(),
                                 [&](const TemplateMinutia& o) { return o.x == m.x && o.y == m.y && o.direction == m.direction; }))
                    t.minutiae.push_back(m);
            }
            const std::string xyt = revad::formats::TemplateXyt(t);
            // The .xyt text is built every time but used only for the text form.
            const std::vector<uint8_t> bytes = text ? std::vector<uint8_t>(xyt.begin(), xyt.end()) : revad::formats::IsoRecord(t);
            const auto p = revad::match::PrepareBytes(bytes.data(), bytes.size(), &error);
            // A refused template is reported, and the layout's other form is still tried.
            if (!p) {
                std::printf("%s: refused: %s\n", layout.name, error.c_str());
                continue;
            }
            const double compare = LeastSeconds(20, [&] { revad::match::Score(*p, *p); });
            const double prepare = LeastSeconds(2, [&] { revad::match::PrepareBytes(bytes.data(), bytes.size(), &error); });
            // Worst ratios are taken against the slowest corpus print, not an average one.
            worstCompare = std::max(worstCompare, compare / slowestCompare);
            worstPrepare = std::max(worstPrepare, prepare / slowestPrepare);
            std::printf("crafted, %s, %zu minutiae as %s: comparison %.1f us (%.1f x), preparation %.1f us (%.1f x)\n",
                        layout.name, t.minutiae.size(), text ? "xyt" : "ISO", 1e6 * compare, compare / slowestCompare,
                        1e6 * prepare, prepare / slowestPrepare);
        }
    std::printf("crafted templates at worst: %.1f x the slowest print's comparison, %.1f x its preparation\n", worstCompare,
                worstPrepare);
}

}  // namespace

int main(int argc, char** argv) {
    size_t gallerySize = 100000;
    std::vector<int> threadCounts;
    // Options come in key-value pairs; a trailing key without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--gallery") {
            gallerySize = size_t(std::atol(value.c_str()));
        } else if (key == "--threads") {
            std::stringstream ss(value);
            for (std::string s; std::getline(ss, s, ',');) threadCounts.push_back(std::atoi(s.c_str()));
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (threadCounts.empty()) {
        // A hardware_concurrency of 0 counts as one core. By default, one thread runs first and
        // then all cores.
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        threadCounts = {1};
        if (cores > 1) threadCounts.push_back(cores);
    }
    const char* env = std::getenv("REVAD_SHARED_DIR");
    const std::string shared = env != nullptr ? env : std::string(REVAD_SOURCE_DIR) + "/../shared";
    const char* const sets[] = {"fvc2000-db2b", "fvc2002-db2b", "fvc2002-db3b", "fvc2004-db1b",
                                "fvc2004-db2b", "fvc2004-db3b", "fvc2004-db4b"};
    std::vector<revad::match::Prepared> prints;
    std::vector<std::vector<uint8_t>> charFiles;
    // Up to 7 sets x 10 fingers x 8 impressions = 560 prints. Images of the wrong size, failed
    // extractions (QF_GenChar not returning 1) and failed preparations are skipped.
    for (const char* set : sets)
        for (int f = 101; f <= 110; ++f)
            for (int k = 1; k <= 8; ++k) {
                const std::string path =
                    shared + "/fingerprints/" + set + "/" + std::to_string(f) + "_" + std::to_string(k) + ".pgm";
                revad::io::GreyImage image;
                std::string error;
                if (!revad::io::ReadPgm(path, &image, &error) || image.width != 256 || image.height != 288) continue;
                uint8_t charFile[256] = {}, mask[32 * 36];
                int x1, y1, x2, y2;
                if (QF_GenChar(image.pixels.data(), charFile, mask, &x1, &y1, &x2, &y2) != 1) continue;
                if (auto p = revad::match::PrepareBytes(charFile, sizeof charFile, &error)) {
                    prints.push_back(p);
                    // Kept in step with prints, so CraftedTemplates measures the same templates.
                    charFiles.emplace_back(charFile, charFile + sizeof charFile);
                }
            }
    // At least two prints are needed to form a pair to compare.
    if (prints.size() < 2) {
        std::fprintf(stderr, "no prints found under %s/fingerprints\n", shared.c_str());
        return 1;
    }
    std::printf("%zu templates, mean %.1f minutiae\n", prints.size(), [&] {
        double s = 0;
        for (const auto& p : prints) s += revad::match::PreparedMinutiaCount(*p);
        return s / double(prints.size());
    }());

    // One to one: every unordered pair once.
    long checksum = 0, comparisons = 0;
    double cpuStart = ThreadSeconds();
    for (size_t a = 0; a < prints.size(); ++a)
        for (size_t b = a + 1; b < prints.size(); ++b, ++comparisons) checksum += revad::match::Score(prints[a], prints[b]);
    // n prints give n(n-1)/2 comparisons: 560 give 156,520.
    const double oneToOne = double(comparisons) / (ThreadSeconds() - cpuStart);
    // The checksum of all scores lets two builds be seen to score alike.
    std::printf("one-to-one, 1 thread: %.0f comparisons per CPU second (%ld comparisons, checksum %ld)\n", oneToOne,
                comparisons, checksum);

    revad::match::Gallery gallery;
    // Entry i is prints[i % n], so the gallery repeats the prints in order.
    for (size_t i = 0; i < gallerySize; ++i) gallery.Add(prints[i % prints.size()]);
    std::printf("(one thread: comparisons per CPU second of that thread; more threads: per second of wall time)\n");
    for (int threads : threadCounts) {
        // Probes spread evenly over the list, which runs set by set: one from
        // each sensor at least, since template sizes differ between sensors.
        const int probes = threads == 1 ? 7 : 14;
        const auto start = Clock::now();
        cpuStart = ThreadSeconds();
        // The probe index is p * n / probes: 560 prints and 7 probes give 0, 80, ..., 480, one per
        // set when every set contributes its 80 prints.
        for (int p = 0; p < probes; ++p) gallery.Search(*prints[size_t(p) * prints.size() / size_t(probes)], 10, threads);
        // One thread searches on the calling thread: its CPU time; more: wall time.
        const double seconds = threads == 1 ? ThreadSeconds() - cpuStart : Seconds(start);
        // Each search compares one probe with every gallery entry, so comparisons are probes times
        // gallery size.
        const double rate = double(probes) * double(gallerySize) / seconds;
        std::printf("one-to-many, gallery %zu, %d thread%s: %.0f comparisons/s (%.0f per thread)\n", gallery.Size(), threads,
                    threads == 1 ? "" : "s", rate, rate / threads);
    }
    // Runs after the search figures, reusing the char files collected above.
    CraftedTemplates(charFiles);
    return 0;
}
