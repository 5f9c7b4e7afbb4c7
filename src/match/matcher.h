#pragma once
// Minutiae matching: read a template in any of the formats the project writes
// or reads, prepare it once, compare two prepared templates to a similarity
// score, and search a gallery for the best candidates.
//
// Scores are integers, higher is more similar. Score(a, b) == Score(b, a)
// exactly, the same on every thread and platform; a template against itself
// scores at least as high as against anything else; an empty template (a failed
// extraction, an empty .xyt) scores 0 against anything. The scale and its
// thresholds are in docs/matching.md.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/template.h"

namespace revad::match {

// The matcher takes templates as the template readers give them.
using formats::DetectTemplateFormat;
using formats::Minutia;
using formats::MinutiaKind;
using formats::ParseTemplate;
using formats::Template;
using formats::TemplateFormat;
using formats::TemplateFormatName;
using formats::TemplatePoint;

// Prepared templates hold positions at 500 dpi in 16 bits.
constexpr int kMatchPixelsPerCm = formats::kTemplatePixelsPerCm;
constexpr int kMaxMatchCoordinate = formats::kMaxTemplateCoordinate;
inline int64_t AtMatchResolution(int v, int resolution) { return formats::At500Dpi(v, resolution); }

// A template ready for comparison: immutable once made, shareable between threads.
struct PreparedTemplate;
using Prepared = std::shared_ptr<const PreparedTemplate>;

Prepared Prepare(const Template& t);
// Parse and prepare in one step; nullptr with the reason on malformed input.
Prepared PrepareBytes(const uint8_t* bytes, size_t size, std::string* error);

// Number of minutiae the prepared template compares with (the best by quality
// when a file carries more than the matcher uses).
int PreparedMinutiaCount(const PreparedTemplate& t);

// Score at which the tools decide "same finger" (a false-match rate of about
// 0.1 % on the project's test prints; see docs/matching.md).
extern const int kDefaultThreshold;

// A comparison works in a buffer of its thread's (about 110 KB), allocated by the
// thread's first comparison; after that it allocates nothing, and it needs little stack.
int Score(const PreparedTemplate& a, const PreparedTemplate& b);
inline int Score(const Prepared& a, const Prepared& b) { return a && b ? Score(*a, *b) : 0; }

struct MinutiaPair {
    int a = 0, b = 0;  // indices into the minutiae of the two Templates as parsed
};

struct Comparison {
    int score = 0;
    std::vector<MinutiaPair> pairs;  // the paired minutiae behind the score
};

// Score plus the minutiae it paired; the same score as Score(a, b).
Comparison Compare(const PreparedTemplate& a, const PreparedTemplate& b);

struct Candidate {
    int index = 0;  // position in the gallery
    int score = 0;
};

// Prepared templates searched together, best candidates first.
class Gallery {
public:
    Gallery() = default;
    explicit Gallery(std::vector<Prepared> templates) : templates_(std::move(templates)) {}

    // Returns the new template's index. Not to be called during a search.
    int Add(Prepared t);
    size_t Size() const { return templates_.size(); }
    const Prepared& At(size_t i) const { return templates_[i]; }

    // The top candidates by score (ties by lower index), at most `top`, only those
    // scoring at least `minScore`. threads 0 = all cores. Thread-safe: many
    // searches may run at once on one gallery.
    std::vector<Candidate> Search(const PreparedTemplate& probe, int top, int threads = 0, int minScore = 1) const;

private:
    std::vector<Prepared> templates_;
};

}  // namespace revad::match
