#include "formats/template_formats.h"

#include <algorithm>
#include <cstdio>

#include "common/image.h"
#include "formats/char_file_decoder.h"
#include "formats/mask_area.h"

namespace revad::formats {

namespace {

constexpr int kPixelsPerCm = 197;  // 500 dpi

void Put16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, int(v >> 16));
    Put16(out, int(v & 0xFFFF));
}

const char* KindName(int kind) { return kind == 0 ? "ending" : "bifurcation"; }

// One cell of the mask summary: 1 when the 16 x 16 pixel cell is background.
bool SummaryCell(const CharTemplate& t, int row, int col) { return (t.maskSummary[row] >> (15 - col)) & 1; }

// The finger view shared by both records: minutiae, then the core/delta area.
void FingerView(const CharTemplate& t, std::vector<uint8_t>& out, int (*angle)(int)) {
    out.push_back(0);  // finger position unknown
    out.push_back(0);  // view 0, live-scan plain impression
    out.push_back(uint8_t(FingerQuality(t)));
    out.push_back(uint8_t(t.minutiae.size()));
    for (const TemplateMinutia& m : t.minutiae) {
        Put16(out, (m.kind == 0 ? 0x4000 : 0x8000) | m.x);
        Put16(out, m.y);
        out.push_back(uint8_t(angle(m.direction)));
        out.push_back(uint8_t(ScaledQuality(m.quality)));
    }
    const bool points = !t.cores.empty() || !t.deltas.empty();
    const int area = points ? 4 + 1 + 4 * int(t.cores.size()) + 1 + 4 * int(t.deltas.size()) : 0;
    // A failed extraction has no fingerprint area to carry.
    const int maskArea = t.HasTemplate() ? kMaskAreaLength : 0;
    Put16(out, area + maskArea);
    if (points) {
        Put16(out, 0x0002);
        Put16(out, area);
        for (const std::vector<TemplatePoint>* list : {&t.cores, &t.deltas}) {
            out.push_back(uint8_t(list->size()));
            for (const TemplatePoint& p : *list) {
                Put16(out, p.x);  // top bits 00: no angle follows
                Put16(out, p.y);
            }
        }
    }
    if (maskArea != 0) {
        Put16(out, kMaskAreaType);
        Put16(out, kMaskAreaLength);
        out.insert(out.end(), kMaskAreaTag, kMaskAreaTag + 4);
        for (int r = 0; r < kMaskAreaRows; ++r) Put16(out, t.maskSummary[r]);
    }
}

void PatchLength(std::vector<uint8_t>& out, size_t at, int bytes) {
    const size_t n = out.size();
    for (int i = 0; i < bytes; ++i) out[at + i] = uint8_t(n >> (8 * (bytes - 1 - i)));
}

}  // namespace

bool ReadCharTemplate(const uint8_t* b, size_t size, CharTemplate* out, std::string* error) {
    *out = CharTemplate();
    if (size != size_t(kCharFileSize)) {
        *error = std::to_string(size) + " bytes; a character file has 256";
        return false;
    }
    DecodedCharFile d;
    DecodeCharFile(b, &d);
    switch (d.status) {
        case CharFileStatus::Ok: break;
        case CharFileStatus::FailedExtraction: return true;  // a file without a template
        case CharFileStatus::WrongTag: {
            char tag[8];
            std::snprintf(tag, sizeof tag, "0x%04X", unsigned(d.tag));
            *error = std::string("tag ") + tag + ", not a character file (tag 0x0301)";
            return false;
        }
        case CharFileStatus::Corrupt:
            *error = std::string("corrupt character file: ") + d.fault.text;
            return false;
    }
    out->imageScore = d.imageScore;
    std::copy(d.maskSummary, d.maskSummary + 17, out->maskSummary);
    if (d.core1X != 0 || d.core1Y != 0) out->cores.push_back({d.core1X, d.core1Y});
    if (d.core2X != 0 || d.core2Y != 0) out->cores.push_back({d.core2X, d.core2Y});
    out->fallbackCore = d.fallback;
    for (int k = 0; k < d.minutiaCount; ++k) {
        const DecodedMinutia& m = d.minutiae[k];
        out->minutiae.push_back({m.x, m.y, m.direction, m.quality, m.kind});
    }
    return true;
}

int StandardDegrees(int direction) { return ((360 - direction) % 360 + 360) % 360; }
int XytDegrees(int direction) { return (StandardDegrees(direction) + 180) % 360; }
int XytY(int y) { return kImageHeight - y; }
int IsoAngle(int direction) { return (StandardDegrees(direction) * 256 + 180) / 360 % 256; }
int AnsiAngle(int direction) { return (StandardDegrees(direction) + 1) / 2 % 180; }
int ScaledQuality(int quality) { return 1 + (quality * 99 + 7) / 15; }
int FingerQuality(const CharTemplate& t) { return t.quality >= 0 ? t.quality : std::min(t.imageScore, 100); }

std::string TemplateText(const CharTemplate& t, const std::string& input) {
    std::string out;
    char line[160];
    if (!t.HasTemplate()) return input + ": no template (the extraction failed)\n";
    std::snprintf(line, sizeof line, "%s: %zu minutiae, image score %d\n", input.c_str(), t.minutiae.size(),
                  t.imageScore);
    out += line;
    for (size_t i = 0; i < t.cores.size(); ++i) {
        std::snprintf(line, sizeof line, "core %zu: x %d, y %d%s\n", i + 1, t.cores[i].x, t.cores[i].y,
                      t.fallbackCore ? " (curvature fallback)" : "");
        out += line;
    }
    if (t.cores.empty()) out += "no core\n";
    out += "   #    x    y  dir  qual  kind\n";
    for (size_t i = 0; i < t.minutiae.size(); ++i) {
        const TemplateMinutia& m = t.minutiae[i];
        std::snprintf(line, sizeof line, "%4zu  %3d  %3d  %3d  %4d  %s\n", i + 1, m.x, m.y, m.direction, m.quality,
                      KindName(m.kind));
        out += line;
    }
    out += "fingerprint area (# = print, one mark per 16 x 16 pixels):\n";
    for (int r = 0; r < 17; ++r) {
        out += "  ";
        for (int c = 0; c < 15; ++c) out += SummaryCell(t, r, c) ? '.' : '#';
        out += '\n';
    }
    return out;
}

std::string TemplateXyt(const CharTemplate& t) {
    std::string out;
    char line[64];
    for (const TemplateMinutia& m : t.minutiae) {
        std::snprintf(line, sizeof line, "%d %d %d %d\n", m.x, XytY(m.y), XytDegrees(m.direction),
                      ScaledQuality(m.quality));
        out += line;
    }
    return out;
}

std::vector<uint8_t> IsoRecord(const CharTemplate& t) {
    std::vector<uint8_t> out = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
    Put32(out, 0);  // length, patched below
    Put16(out, 0);  // capture equipment
    Put16(out, kImageWidth);
    Put16(out, kImageHeight);
    Put16(out, kPixelsPerCm);
    Put16(out, kPixelsPerCm);
    out.push_back(1);  // one finger view
    out.push_back(0);
    FingerView(t, out, IsoAngle);
    PatchLength(out, 8, 4);
    return out;
}

std::vector<uint8_t> AnsiRecord(const CharTemplate& t) {
    std::vector<uint8_t> out = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
    Put16(out, 0);  // length, patched below (a record here stays far below 65536)
    Put32(out, 0);  // CBEFF product id
    Put16(out, 0);  // capture equipment
    Put16(out, kImageWidth);
    Put16(out, kImageHeight);
    Put16(out, kPixelsPerCm);
    Put16(out, kPixelsPerCm);
    out.push_back(1);
    out.push_back(0);
    FingerView(t, out, AnsiAngle);
    PatchLength(out, 8, 2);
    return out;
}

}  // namespace revad::formats
