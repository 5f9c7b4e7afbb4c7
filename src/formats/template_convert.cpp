// Writes a parsed Template as an ISO or ANSI finger minutiae record or as
// .xyt text. Every ISO and ANSI angle unit reads as a distinct whole degree,
// so the angle a source stored is known exactly from its direction; it is
// rescaled to the target's unit with a single rounding, which brings an ANSI
// record back unchanged from ISO.
#include "formats/template_convert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "formats/mask_area.h"
#include "formats/template_formats.h"

namespace revad::formats {

namespace {

constexpr int kMaxRecordMinutiae = 255;  // the finger view's count is one byte
constexpr int kMaxRecordPoints = 15;     // cores or deltas: a four-bit count
constexpr int kMaxXytCoordinate = 4095;  // the largest the .xyt reader takes
constexpr int kCoreDeltaArea = 0x0002;

bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

void Put16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, int(v >> 16));
    Put16(out, int(v & 0xFFFF));
}

int StepsPerTurn(TemplateFormat format) {
    switch (format) {
        case TemplateFormat::Iso: return 256;
        case TemplateFormat::Ansi: return 180;
        case TemplateFormat::CharFile:
        case TemplateFormat::Xyt: break;
    }
    return 360;
}

// An angle of `from` steps per turn in steps of `to`, halves rounded up.
int Rescale(int angle, int from, int to) { return (angle * to * 2 + from) / (2 * from) % to; }

// The source's own angle, counter-clockwise from +x, in its own steps.
int SourceAngle(const Template& t, int direction) {
    const int standard = StandardDegrees(direction);
    return t.format == TemplateFormat::Iso || t.format == TemplateFormat::Ansi
               ? Rescale(standard, 360, StepsPerTurn(t.format))
               : standard;
}

// The angle the target stores for a minutia of t.
int TargetAngle(const Template& t, int direction, TemplateFormat target) {
    const int angle = Rescale(SourceAngle(t, direction), StepsPerTurn(t.format), StepsPerTurn(target));
    return target == TemplateFormat::Xyt ? (angle + 180) % 360 : angle;
}

int TypeBits(MinutiaKind kind) {
    switch (kind) {
        case MinutiaKind::Ending: return 0x4000;
        case MinutiaKind::Bifurcation: return 0x8000;
        case MinutiaKind::Other: break;
    }
    return 0;
}

// What the finger view's header says for a template that did not come from a
// record: a character file's capture quality when its run measured one, else
// its image score up to 100; nothing for .xyt.
int ViewQuality(const Template& t) {
    switch (t.format) {
        case TemplateFormat::CharFile: return t.fingerQuality >= 0 ? t.fingerQuality : std::min(t.imageScore, 100);
        case TemplateFormat::Iso:
        case TemplateFormat::Ansi: return t.record.fingerQuality;
        case TemplateFormat::Xyt: break;
    }
    return 0;
}

void PutPoints(std::vector<uint8_t>& out, const std::vector<TemplatePoint>& points) {
    out.push_back(uint8_t(points.size()));
    for (const TemplatePoint& p : points) {
        Put16(out, p.x);  // top bits 00: no angle follows
        Put16(out, p.y);
    }
}

}  // namespace

std::vector<uint8_t> WriteRecord(const Template& t, ConvertTarget target) {
    const bool ansi = target == ConvertTarget::Ansi;
    const bool fromRecord = t.format == TemplateFormat::Iso || t.format == TemplateFormat::Ansi;
    std::vector<uint8_t> out = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
    if (ansi) {
        Put16(out, 0);  // length, patched below (at most 255 minutiae stay far below 65536)
        Put32(out, t.format == TemplateFormat::Ansi ? t.record.productId : 0);
    } else {
        Put32(out, 0);
    }
    Put16(out, fromRecord ? t.record.equipment : 0);
    Put16(out, t.width);
    Put16(out, t.height);
    Put16(out, t.resolutionX);
    Put16(out, t.resolutionY);
    out.push_back(1);  // one finger view
    out.push_back(0);
    out.push_back(uint8_t(fromRecord ? t.record.fingerPosition : 0));
    out.push_back(uint8_t(fromRecord ? t.record.viewImpression : 0));
    out.push_back(uint8_t(ViewQuality(t)));
    out.push_back(uint8_t(t.minutiae.size()));
    const TemplateFormat format = ansi ? TemplateFormat::Ansi : TemplateFormat::Iso;
    for (const Minutia& m : t.minutiae) {
        Put16(out, TypeBits(m.kind) | m.x);
        Put16(out, m.y);
        out.push_back(uint8_t(TargetAngle(t, m.direction, format)));
        out.push_back(uint8_t(m.quality));
    }
    const bool points = !t.cores.empty() || !t.deltas.empty();
    const int area = points ? 4 + 1 + 4 * int(t.cores.size()) + 1 + 4 * int(t.deltas.size()) : 0;
    // The fingerprint area travels as our exports carry it, so that the matcher weighs the overlap alike.
    const int maskArea = t.hasMaskSummary ? kMaskAreaLength : 0;
    Put16(out, area + maskArea);
    if (points) {
        Put16(out, kCoreDeltaArea);
        Put16(out, area);
        PutPoints(out, t.cores);
        PutPoints(out, t.deltas);
    }
    if (maskArea != 0) {
        Put16(out, kMaskAreaType);
        Put16(out, kMaskAreaLength);
        out.insert(out.end(), kMaskAreaTag, kMaskAreaTag + 4);
        for (int r = 0; r < kMaskAreaRows; ++r) Put16(out, t.maskSummary[r]);
    }
    const size_t n = out.size();
    if (ansi) {
        out[8] = uint8_t(n >> 8), out[9] = uint8_t(n);
    } else {
        for (int i = 0; i < 4; ++i) out[8 + size_t(i)] = uint8_t(n >> (24 - 8 * i));
    }
    return out;
}

std::vector<uint8_t> WriteXyt(const Template& t) {
    std::string text;
    char line[64];
    for (const Minutia& m : t.minutiae) {
        std::snprintf(line, sizeof line, "%d %d %d %d\n", m.x, t.height - m.y, TargetAngle(t, m.direction, TemplateFormat::Xyt),
                      m.quality);
        text += line;
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

int StoredAngle(TemplateFormat format, int direction) {
    const int standard = StandardDegrees(direction);
    switch (format) {
        case TemplateFormat::Iso:
        case TemplateFormat::Ansi: return Rescale(standard, 360, StepsPerTurn(format));
        case TemplateFormat::Xyt: return (standard + 180) % 360;
        case TemplateFormat::CharFile: break;
    }
    return (direction % 360 + 360) % 360;
}

namespace {

bool ConvertUnchecked(const Template& t, ConvertTarget target, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    if (t.format == TemplateFormat::CharFile && t.Empty())
        return Fail(error, "a character file without a template (the extraction failed): nothing to convert");
    if (t.record.views > 1)
        return Fail(error, "a record of " + std::to_string(t.record.views) +
                               " finger views; only records of one view are converted");
    if (target == ConvertTarget::Xyt) {
        for (const Minutia& m : t.minutiae)
            if (m.x > kMaxXytCoordinate || t.height - m.y > kMaxXytCoordinate)
                return Fail(error, "a minutia at (" + std::to_string(m.x) + ", " + std::to_string(m.y) + ") of a " +
                                       std::to_string(t.height) + "-row image lies beyond the " +
                                       std::to_string(kMaxXytCoordinate) + " pixels of .xyt");
        *out = WriteXyt(t);
        return true;
    }
    if (t.minutiae.size() > size_t(kMaxRecordMinutiae))
        return Fail(error, std::to_string(t.minutiae.size()) + " minutiae; a record holds at most " +
                               std::to_string(kMaxRecordMinutiae));
    if (t.cores.size() > size_t(kMaxRecordPoints) || t.deltas.size() > size_t(kMaxRecordPoints)) {
        // Appended piece by piece: one expression trips a false overlap warning in 32-bit ARM's compiler.
        std::string why = "more than ";
        why += std::to_string(kMaxRecordPoints);
        why += " cores or deltas";
        return Fail(error, why);
    }
    *out = WriteRecord(t, target);
    return true;
}

}  // namespace

bool ConvertTemplate(const Template& t, ConvertTarget target, std::vector<uint8_t>* out, std::string* error) {
    if (!ConvertUnchecked(t, target, out, error)) return false;
    // Rounding to the target's angle unit can make two minutiae of one place one and the same, which no
    // reader takes: such a template is refused here rather than written.
    Template back;
    std::string why;
    if (!ParseTemplate(out->data(), out->size(), &back, &why)) {
        out->clear();
        return Fail(error, "cannot be written in this format: " + why);
    }
    return true;
}

bool ConvertTemplateBytes(const uint8_t* bytes, size_t size, ConvertTarget target, std::vector<uint8_t>* out,
                          std::string* error) {
    Template t;
    std::string why;
    if (!ParseTemplate(bytes, size, &t, &why)) {
        out->clear();
        return Fail(error, why);
    }
    return ConvertTemplate(t, target, out, error);
}

bool ConvertTargetFromName(const std::string& name, ConvertTarget* target) {
    std::string n = name.size() > 0 && name[0] == '.' ? name.substr(1) : name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (n == "iso") *target = ConvertTarget::Iso;
    else if (n == "ansi") *target = ConvertTarget::Ansi;
    else if (n == "xyt") *target = ConvertTarget::Xyt;
    else return false;
    return true;
}

}  // namespace revad::formats
