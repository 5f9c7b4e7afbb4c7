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

namespace revad::match {

enum class TemplateFormat {
    CharFile,  // the 256-byte character file
    Iso,       // ISO/IEC 19794-2:2005 finger minutiae record
    Ansi,      // ANSI INCITS 378-2004 finger minutiae record
    Xyt,       // NIST .xyt text
};

const char* TemplateFormatName(TemplateFormat format);

enum class MinutiaKind : uint8_t { Ending = 0, Bifurcation = 1, Other = 2 };

struct Minutia {
    int x = 0, y = 0;   // pixels, origin top-left, x to the right, y down
    int direction = 0;  // whole degrees 0..359, clockwise as displayed from east, along the ridge
    MinutiaKind kind = MinutiaKind::Other;
    int quality = 0;  // 0..100; 0 = not reported
};

struct TemplatePoint {
    int x = 0, y = 0;
};

// What a template file says, in its own coordinates (every format brought to
// the character file's axes and direction convention).
struct Template {
    TemplateFormat format = TemplateFormat::CharFile;
    int width = 256, height = 288;     // image size the coordinates refer to
    int resolutionX = 197, resolutionY = 197;  // pixels per centimetre (197 = 500 dpi)
    int imageScore = -1;               // character file only, else -1
    int fingerQuality = -1;            // ISO and ANSI records only (their finger view's), else -1
    std::vector<Minutia> minutiae;     // file order
    std::vector<TemplatePoint> cores;  // where the file records them
    std::vector<TemplatePoint> deltas;  // records only
    // From a character file, or our area in an ISO or ANSI record of the same
    // 256 x 288 frame: 17 rows x 15 columns of 16 x 16 pixel cells from (8, 8);
    // bit 15 - column set = mostly background.
    bool hasMaskSummary = false;
    uint16_t maskSummary[17] = {};
    // Records only: header fields the matcher ignores, kept so that a
    // conversion into another record carries them.
    struct RecordFields {
        int equipment = 0;       // certification flag and device type, as stored
        int views = 1;           // finger views in the record; minutiae come from the first
        int fingerPosition = 0;  // 0 = unknown
        int viewImpression = 0;  // view number (high nibble), impression type (low nibble)
        int fingerQuality = 0;   // as stored: 0..100 in a well-formed record
        uint32_t productId = 0;  // ANSI only: the CBEFF product identifier
    } record;
    bool Empty() const { return minutiae.empty(); }
};

// Prepared templates hold positions at 500 dpi in 16 bits: a record whose
// minutiae lie further out is refused when parsed.
constexpr int kMatchPixelsPerCm = 197;
constexpr int kMaxMatchCoordinate = 32767;
// A coordinate at `resolution` pixels per centimetre, at 500 dpi.
inline int64_t AtMatchResolution(int v, int resolution) {
    if (resolution >= kMatchPixelsPerCm - 3 && resolution <= kMatchPixelsPerCm + 3) return v;
    return (int64_t(v) * kMatchPixelsPerCm + resolution / 2) / resolution;
}

// The format by content, or false when the bytes are none of the above.
bool DetectTemplateFormat(const uint8_t* bytes, size_t size, TemplateFormat* format);

// Parses template bytes of any supported format, detected by content. A
// character file with count 0 (failed extraction) gives an empty template and
// true. False with a one-line reason for anything malformed.
bool ParseTemplate(const uint8_t* bytes, size_t size, Template* out, std::string* error);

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
