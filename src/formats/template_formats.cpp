#include "formats/template_formats.h"

#include <algorithm>
#include <cstdio>

#include "common/image.h"
#include "formats/char_file_decoder.h"
#include "formats/template_convert.h"

namespace revad::formats {

namespace {

const char* KindName(int kind) { return kind == 0 ? "ending" : "bifurcation"; }

// One cell of the mask summary: 1 when the 16 x 16 pixel cell is background.
bool SummaryCell(const CharTemplate& t, int row, int col) { return char_file::MaskBackground(t.maskSummary[row], col); }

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
    std::copy(std::begin(d.maskSummary), std::end(d.maskSummary), out->maskSummary);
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

Template AsTemplate(const CharTemplate& c) {
    Template t;
    t.format = TemplateFormat::CharFile;
    t.imageScore = c.imageScore;
    t.fingerQuality = FingerQuality(c);
    for (const TemplateMinutia& m : c.minutiae) {
        Minutia n;
        n.x = m.x;
        n.y = m.y;
        n.direction = m.direction % 360;
        n.kind = m.kind == 0 ? MinutiaKind::Ending : MinutiaKind::Bifurcation;
        n.quality = ScaledQuality(m.quality);
        t.minutiae.push_back(n);
    }
    t.cores = c.cores;
    t.deltas = c.deltas;
    // A failed extraction has no fingerprint area to carry.
    t.hasMaskSummary = c.HasTemplate();
    std::copy(std::begin(c.maskSummary), std::end(c.maskSummary), t.maskSummary);
    return t;
}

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
    for (int r = 0; r < char_file::kMaskSummaryRows; ++r) {
        out += "  ";
        for (int c = 0; c < char_file::kMaskSummaryCols; ++c) out += SummaryCell(t, r, c) ? '.' : '#';
        out += '\n';
    }
    return out;
}

std::string TemplateXyt(const CharTemplate& t) {
    const std::vector<uint8_t> text = WriteXyt(AsTemplate(t));
    return std::string(text.begin(), text.end());
}

std::vector<uint8_t> IsoRecord(const CharTemplate& t) { return WriteRecord(AsTemplate(t), ConvertTarget::Iso); }

std::vector<uint8_t> AnsiRecord(const CharTemplate& t) { return WriteRecord(AsTemplate(t), ConvertTarget::Ansi); }

}  // namespace revad::formats
