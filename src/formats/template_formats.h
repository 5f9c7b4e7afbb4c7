#pragma once
// The character file in the forms people and other programs read: JSON, text,
// the NBIS .xyt list and the ISO / ANSI finger minutiae records. One implementation
// for the revad tool, the Python package and the C API of librevad.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/template.h"

namespace revad::formats {

struct TemplateMinutia {
    int x = 0, y = 0;
    int direction = 0;  // whole degrees clockwise from east as displayed, 0..360
    int quality = 0;    // 0..15
    int kind = 0;       // 0 ridge ending, 1 bifurcation
};

// What a character file says, in pixels of the 256 x 288 image.
struct CharTemplate {
    int imageScore = 0;
    std::vector<TemplateMinutia> minutiae;  // file order: best quality first
    uint16_t maskSummary[17] = {};
    std::vector<TemplatePoint> cores;  // 0, 1 or 2
    bool fallbackCore = false;         // the core came from the curvature fallback
    // Not in the file; known only when the template comes from a run of the pipeline.
    std::vector<TemplatePoint> deltas;
    // Capture quality 0..100 (-1: not known), its fault bits (QualityFlag) and,
    // for a resolution fault, the resolution the ridges suggest.
    int quality = -1;
    unsigned qualityFlags = 0;
    int likelyDpi = 0;
    bool HasTemplate() const { return !minutiae.empty(); }
};

// Reads a 256-byte character file; a count byte of 0 (failed extraction) gives
// an empty template. False, with the reason, for a file that is not one.
bool ReadCharTemplate(const uint8_t* bytes, size_t size, CharTemplate* out, std::string* error);

// Counter-clockwise degrees from +x, 0..359, the standards' convention.
int StandardDegrees(int direction);
// NBIS's own: the origin at the bottom left, the direction turned by half a circle.
int XytDegrees(int direction);
int XytY(int y);
int IsoAngle(int direction);   // units of 360/256 degrees
int AnsiAngle(int direction);  // units of 2 degrees
int ScaledQuality(int quality);  // 0..15 to 1..100
// The record's finger quality: the capture quality when known, else the image score up to 100.
int FingerQuality(const CharTemplate& t);
// The same content as the template readers give it, for the record and .xyt writers.
Template AsTemplate(const CharTemplate& t);

// Where the 256 x 288 image came from, for the JSON of an extraction.
struct SourceInfo {
    std::string input;
    int width = 0, height = 0;
    int dpiX = 0, dpiY = 0;
    std::string dpiSource;
    int scaledWidth = 0, scaledHeight = 0;
    int originX = 0, originY = 0;
};

// In revad_core only (the tool and the Python package): librevad carries no JSON writer.
// rejected: why a run's template was not kept, written as "rejected" when not empty.
std::string TemplateJson(const CharTemplate& t, int result, const SourceInfo* source, const std::string& input,
                         const std::string& rejected = "");
std::string TemplateText(const CharTemplate& t, const std::string& input);
std::string TemplateXyt(const CharTemplate& t);
std::vector<uint8_t> IsoRecord(const CharTemplate& t);
std::vector<uint8_t> AnsiRecord(const CharTemplate& t);

}  // namespace revad::formats
