#pragma once
// A template file in any of the forms the project reads (the 256-byte
// character file, ISO/IEC 19794-2:2005 and ANSI INCITS 378-2004 finger minutiae
// records, NIST .xyt text), brought to the character file's axes and direction
// convention. The matcher prepares these; the converter writes them back out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace revad::formats {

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

// What a template file says, in its own coordinates.
struct Template {
    TemplateFormat format = TemplateFormat::CharFile;
    int width = 256, height = 288;     // image size the coordinates refer to
    int resolutionX = 197, resolutionY = 197;  // pixels per centimetre (197 = 500 dpi)
    int imageScore = -1;               // character file only, else -1
    // ISO and ANSI records: their finger view's; a character file of an extraction
    // run that measured its capture quality: that quality (0..100); else -1.
    int fingerQuality = -1;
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

// Templates are compared with positions at 500 dpi in 16 bits: a record whose
// minutiae lie further out is refused when read.
inline constexpr int kTemplatePixelsPerCm = 197;
inline constexpr int kMaxTemplateCoordinate = 32767;
// A coordinate at `resolution` pixels per centimetre, at 500 dpi.
inline int64_t At500Dpi(int v, int resolution) {
    if (resolution >= kTemplatePixelsPerCm - 3 && resolution <= kTemplatePixelsPerCm + 3) return v;
    return (int64_t(v) * kTemplatePixelsPerCm + resolution / 2) / resolution;
}

// The format by content, or false when the bytes are none of the above.
bool DetectTemplateFormat(const uint8_t* bytes, size_t size, TemplateFormat* format);

// Parses template bytes of any supported format, detected by content. A
// character file with count 0 (failed extraction) gives an empty template and
// true. False with a one-line reason for anything malformed.
bool ParseTemplate(const uint8_t* bytes, size_t size, Template* out, std::string* error);

}  // namespace revad::formats
