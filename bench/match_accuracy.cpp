// Matcher accuracy on the shared FVC sets: every genuine pair (all impressions of
// one finger) and every impostor pair (impressions of different fingers) of each
// set, scored with the matcher, as a Markdown table of EER, FMR100, FMR1000 and
// ZeroFMR per set, then the thresholds that give 1 %, 0.1 % and 0.01 % false
// matches over all impostor pairs pooled.
//
// revad_match_accuracy [--format bin|iso|ansi|xyt] [--templates DIR --ext EXT] [--sets a,b,...] [--scores FILE]
//   --format: the prints are extracted here and compared in this export format.
//   --templates: compare files DIR/<set>/<finger>_<impression>.EXT instead (any
//   extractor's; a missing or unreadable file counts as a failed template).
//   --scores: also write every pair's score to FILE, a line `set a b score`, so
//   that two builds of the matcher can be compared score for score.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "match/matcher.h"
#include "io/pgm.h"
#include "revad_adi.h"
#include "template_formats.h"

namespace {

using revad::match::Prepared;

const char* const kSets[] = {"fvc2000-db2b", "fvc2002-db2b", "fvc2002-db3b", "fvc2004-db1b",
                             "fvc2004-db2b", "fvc2004-db3b", "fvc2004-db4b"};

struct Rates {
    double eer, fmr100, fmr1000, zeroFmr;
};

// FNMR(t) = genuine scores below t, FMR(t) = impostor scores at or above t.
Rates ErrorRates(std::vector<int> genuine, std::vector<int> impostor) {
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::vector<int> thresholds(genuine);
    thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
    thresholds.push_back(impostor.empty() ? 1 : impostor.back() + 1);
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    Rates r{1, 1, 1, 1};
    double bestGap = 2;
    for (int t : thresholds) {
        const double fnmr =
            double(std::lower_bound(genuine.begin(), genuine.end(), t) - genuine.begin()) / double(genuine.size());
        const double fmr =
            double(impostor.end() - std::lower_bound(impostor.begin(), impostor.end(), t)) / double(impostor.size());
        const double gap = fmr > fnmr ? fmr - fnmr : fnmr - fmr;
        if (gap < bestGap) bestGap = gap, r.eer = (fmr + fnmr) / 2;
        if (fmr <= 0.01) r.fmr100 = std::min(r.fmr100, fnmr);
        if (fmr <= 0.001) r.fmr1000 = std::min(r.fmr1000, fnmr);
        if (fmr == 0) r.zeroFmr = std::min(r.zeroFmr, fnmr);
    }
    return r;
}

std::vector<uint8_t> ReadFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = bool(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Prepared Empty() { return revad::match::Prepare(revad::match::Template()); }

Prepared Extracted(const std::string& pgm, const std::string& format) {
    revad::io::GreyImage image;
    std::string error;
    if (!revad::io::ReadPgm(pgm, &image, &error) || image.width != 256 || image.height != 288) {
        std::fprintf(stderr, "%s: %s\n", pgm.c_str(), error.c_str());
        return Empty();
    }
    uint8_t charFile[256] = {}, mask[32 * 36];
    int refX1, refY1, refX2, refY2;
    QF_GenChar(image.pixels.data(), charFile, mask, &refX1, &refY1, &refX2, &refY2);
    std::vector<uint8_t> bytes(charFile, charFile + 256);
    if (format != "bin") {
        revad::formats::CharTemplate t;
        if (!revad::formats::ReadCharTemplate(charFile, 256, &t, &error) || !t.HasTemplate()) return Empty();
        if (format == "iso") bytes = revad::formats::IsoRecord(t);
        if (format == "ansi") bytes = revad::formats::AnsiRecord(t);
        if (format == "xyt") {
            const std::string text = revad::formats::TemplateXyt(t);
            bytes.assign(text.begin(), text.end());
        }
    }
    Prepared p = revad::match::PrepareBytes(bytes.data(), bytes.size(), &error);
    if (!p) std::fprintf(stderr, "%s: %s\n", pgm.c_str(), error.c_str());
    return p ? p : Empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::string format = "bin", templates, ext, setList, scoresPath;
    const char* env = std::getenv("REVAD_SHARED_DIR");
    std::string shared = env != nullptr ? env : std::string(REVAD_SOURCE_DIR) + "/../shared";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--format") format = value;
        else if (key == "--templates") templates = value;
        else if (key == "--ext") ext = value;
        else if (key == "--sets") setList = value;
        else if (key == "--shared") shared = value;
        else if (key == "--scores") scoresPath = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    std::vector<std::string> sets;
    if (setList.empty()) {
        sets.assign(std::begin(kSets), std::end(kSets));
    } else {
        std::stringstream ss(setList);
        for (std::string s; std::getline(ss, s, ',');) sets.push_back(s);
    }
    FILE* scoresOut = nullptr;
    if (!scoresPath.empty() && (scoresOut = std::fopen(scoresPath.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "%s: cannot write\n", scoresPath.c_str());
        return 1;
    }
    std::printf("| set | EER | FMR100 | FMR1000 | ZeroFMR |\n|---|---|---|---|---|\n");
    std::vector<int> pooled;
    Rates sum{0, 0, 0, 0};
    for (const std::string& set : sets) {
        // 10 fingers x 8 impressions, named 101_1 .. 110_8.
        std::vector<Prepared> prints;
        std::vector<int> finger;
        for (int f = 101; f <= 110; ++f)
            for (int k = 1; k <= 8; ++k) {
                const std::string name = std::to_string(f) + "_" + std::to_string(k);
                if (templates.empty()) {
                    prints.push_back(Extracted(shared + "/fingerprints/" + set + "/" + name + ".pgm", format));
                } else {
                    bool ok;
                    const std::string path = templates + "/" + set + "/" + name + "." + ext;
                    const std::vector<uint8_t> bytes = ReadFile(path, &ok);
                    std::string error;
                    Prepared p = ok ? revad::match::PrepareBytes(bytes.data(), bytes.size(), &error) : nullptr;
                    if (!p) std::fprintf(stderr, "%s: %s\n", path.c_str(), ok ? error.c_str() : "cannot read");
                    prints.push_back(p ? p : Empty());
                }
                finger.push_back(f);
            }
        std::vector<int> genuine, impostor;
        for (size_t a = 0; a < prints.size(); ++a)
            for (size_t b = a + 1; b < prints.size(); ++b) {
                const int score = revad::match::Score(prints[a], prints[b]);
                (finger[a] == finger[b] ? genuine : impostor).push_back(score);
                if (scoresOut != nullptr) std::fprintf(scoresOut, "%s %zu %zu %d\n", set.c_str(), a, b, score);
            }
        pooled.insert(pooled.end(), impostor.begin(), impostor.end());
        const Rates r = ErrorRates(genuine, impostor);
        sum.eer += r.eer, sum.fmr100 += r.fmr100, sum.fmr1000 += r.fmr1000, sum.zeroFmr += r.zeroFmr;
        std::printf("| %s | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n", set.c_str(), 100 * r.eer, 100 * r.fmr100,
                    100 * r.fmr1000, 100 * r.zeroFmr);
        std::fflush(stdout);
    }
    const double n = double(sets.size());
    std::printf("| mean | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n\n", 100 * sum.eer / n, 100 * sum.fmr100 / n,
                100 * sum.fmr1000 / n, 100 * sum.zeroFmr / n);
    // The lowest threshold at which at most this share of impostor pairs pass.
    std::sort(pooled.begin(), pooled.end());
    std::printf("| false-match rate | threshold | impostor pairs at or above |\n|---|---|---|\n");
    for (double rate : {0.01, 0.001, 0.0001}) {
        const size_t allowed = size_t(rate * double(pooled.size()));
        const int t = pooled[pooled.size() - 1 - allowed] + 1;
        const size_t above = size_t(pooled.end() - std::lower_bound(pooled.begin(), pooled.end(), t));
        std::printf("| %.2f %% | %d | %zu of %zu |\n", 100 * rate, t, above, pooled.size());
    }
    if (scoresOut != nullptr && std::fclose(scoresOut) != 0) {
        std::fprintf(stderr, "%s: cannot write\n", scoresPath.c_str());
        return 1;
    }
    return 0;
}
