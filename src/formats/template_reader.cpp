// Template files to Template: the character file, ISO/IEC 19794-2:2005 and
// ANSI INCITS 378-2004 records and NIST .xyt text, told apart by content.
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/image.h"
#include "formats/char_file_decoder.h"
#include "formats/mask_area.h"
#include "formats/template.h"
#include "formats/template_formats.h"

namespace revad::formats {

namespace {

constexpr int kMaxTextMinutiae = 1000;  // beyond this a text file is not a minutiae list
constexpr int kMaxTextCoordinate = 4095;

int Be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(Be16(p)) << 16 | uint32_t(Be16(p + 2)); }

bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

std::string Str(long v) { return std::to_string(v); }

bool IsRecord(const uint8_t* b, size_t size) {
    return size >= 8 && b[0] == 'F' && b[1] == 'M' && b[2] == 'R' && b[3] == 0;
}

bool LooksLikeText(const uint8_t* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = b[i];
        if (!((c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-' || c == '+'))
            return false;
    }
    return true;
}

MinutiaKind KindFromType(int type) {
    return type == 1 ? MinutiaKind::Ending : type == 2 ? MinutiaKind::Bifurcation : MinutiaKind::Other;
}

bool IsCharFile(const uint8_t* b, size_t size) { return size == size_t(kCharFileSize) && char_file::HasTag(b); }

bool ParseCharFile(const uint8_t* b, Template* t, std::string* error) {
    DecodedCharFile d;
    DecodeCharFile(b, &d);
    if (d.status == CharFileStatus::WrongTag) return Fail(error, "not a character file: tag bytes are not 03 01");
    t->format = TemplateFormat::CharFile;
    t->imageScore = d.imageScore;
    if (d.status == CharFileStatus::FailedExtraction) return true;  // a file without a template
    if (d.status == CharFileStatus::Corrupt) {
        *t = Template();
        return Fail(error, std::string("corrupt character file: ") + d.fault.text);
    }
    t->hasMaskSummary = true;
    std::copy(std::begin(d.maskSummary), std::end(d.maskSummary), t->maskSummary);
    if (d.core1X != 0 || d.core1Y != 0) t->cores.push_back({d.core1X, d.core1Y});
    if (d.core2X != 0 || d.core2Y != 0) t->cores.push_back({d.core2X, d.core2Y});
    for (int k = 0; k < d.minutiaCount; ++k) {
        const DecodedMinutia& s = d.minutiae[k];
        Minutia m;
        m.x = s.x;
        m.y = s.y;
        m.direction = s.direction % 360;
        m.kind = s.kind ? MinutiaKind::Bifurcation : MinutiaKind::Ending;
        // The same 1..100 scale the standard exports use, so either form of one
        // print prepares alike.
        m.quality = ScaledQuality(s.quality);
        t->minutiae.push_back(m);
    }
    return true;
}

// Our fingerprint area, where the record's frame is the one its rows describe;
// an area of that type id from another writer lacks the tag and is skipped.
void ReadMaskArea(const uint8_t* a, int length, Template* t) {
    if (length != kMaskAreaLength || a[4] != kMaskAreaTag[0] || a[5] != kMaskAreaTag[1] || a[6] != kMaskAreaTag[2] ||
        a[7] != kMaskAreaTag[3])
        return;
    if (t->width != kMaskFrameWidth || t->height != kMaskFrameHeight || t->resolutionX != kMaskFramePixelsPerCm ||
        t->resolutionY != kMaskFramePixelsPerCm)
        return;
    t->hasMaskSummary = true;
    for (int r = 0; r < kMaskAreaRows; ++r) t->maskSummary[r] = uint16_t(Be16(a + 8 + 2 * r));
}

// Core and delta area of the extended data and our fingerprint area; other areas are skipped.
bool ParseExtendedData(const uint8_t* p, size_t size, Template* t, std::string* error) {
    size_t at = 0;
    while (at < size) {
        if (size - at < 4) return Fail(error, "record: extended data area header cut short");
        const int type = Be16(p + at), length = Be16(p + at + 2);
        if (length < 4 || size_t(length) > size - at)
            return Fail(error, "record: extended data area of length " + Str(length) + " does not fit");
        if (type == 0x0002) {
            const uint8_t* a = p + at + 4;
            const size_t areaSize = size_t(length) - 4;
            size_t k = 0;
            for (int list = 0; list < 2 && k < areaSize; ++list) {
                const int count = a[k++] & 0x0F;
                for (int i = 0; i < count; ++i) {
                    if (areaSize - k < 4) return Fail(error, "record: core/delta area cut short");
                    const bool hasAngle = (a[k] >> 6) == 1;
                    const int x = Be16(a + k) & 0x3FFF, y = Be16(a + k + 2) & 0x3FFF;
                    k += hasAngle ? 5 : 4;
                    if (k > areaSize) return Fail(error, "record: core/delta area cut short");
                    if (x < t->width && y < t->height) (list == 0 ? t->cores : t->deltas).push_back({x, y});
                }
            }
        }
        if (type == kMaskAreaType) ReadMaskArea(p + at, length, t);
        at += size_t(length);
    }
    return true;
}

bool ParseRecord(const uint8_t* b, size_t size, Template* t, std::string* error) {
    if (size < 8) return Fail(error, "record: " + Str(long(size)) + " bytes, shorter than a header");
    if (!(b[4] == ' ' && b[5] == '2' && b[6] == '0' && b[7] == 0))
        return Fail(error, "record: version is not \" 20\" (only the 2004/2005 records are read)");
    size_t header;
    int angleUnits;  // steps per turn
    if (size >= 12 && Be32(b + 8) == size) {
        t->format = TemplateFormat::Iso;
        header = 24;
        angleUnits = 256;
    } else if (size >= 10 && ((Be16(b + 8) != 0 && size_t(Be16(b + 8)) == size) ||
                              (Be16(b + 8) == 0 && size >= 14 && Be32(b + 10) == size))) {
        t->format = TemplateFormat::Ansi;
        header = Be16(b + 8) != 0 ? 26 : 30;
        angleUnits = 180;
    } else {
        return Fail(error, "record: its length field does not match the " + Str(long(size)) + " bytes read");
    }
    if (size < header + 4) return Fail(error, "record: cut short before the first finger view");
    const uint8_t* h = b + header - 12;  // equipment, size, resolution, views
    t->width = Be16(h + 2);
    t->height = Be16(h + 4);
    t->resolutionX = Be16(h + 6);
    t->resolutionY = Be16(h + 8);
    if (t->width == 0 || t->height == 0) return Fail(error, "record: image size 0");
    if (t->resolutionX == 0 || t->resolutionY == 0) t->resolutionX = t->resolutionY = 197;
    if (t->resolutionX < 40 || t->resolutionY < 40 || t->resolutionX > 2000 || t->resolutionY > 2000)
        return Fail(error, "record: resolution " + Str(t->resolutionX) + " x " + Str(t->resolutionY) +
                               " pixels/cm is not a fingerprint scan");
    if (h[10] == 0) return Fail(error, "record: no finger view");
    const uint8_t* v = b + header;
    t->fingerQuality = v[2];
    t->record.equipment = Be16(h);
    t->record.views = h[10];
    t->record.fingerPosition = v[0];
    t->record.viewImpression = v[1];
    t->record.fingerQuality = v[2];
    if (t->format == TemplateFormat::Ansi) t->record.productId = Be32(b + header - 16);
    const int count = v[3];
    const size_t minutiaeEnd = header + 4 + size_t(count) * 6;
    if (size < minutiaeEnd + 2)
        return Fail(error, "record: " + Str(count) + " minutiae do not fit in " + Str(long(size)) + " bytes");
    for (int k = 0; k < count; ++k) {
        const uint8_t* p = v + 4 + 6 * k;
        Minutia m;
        const int type = p[0] >> 6;
        m.x = Be16(p) & 0x3FFF;
        m.y = Be16(p + 2) & 0x3FFF;
        if (type == 3) return Fail(error, "record: minutia " + Str(k) + " has the reserved type 11");
        if (m.x >= t->width || m.y >= t->height)
            return Fail(error, "record: minutia " + Str(k) + " at (" + Str(m.x) + ", " + Str(m.y) + ") outside the " +
                                   Str(t->width) + " x " + Str(t->height) + " image");
        if (At500Dpi(m.x, t->resolutionX) > kMaxTemplateCoordinate ||
            At500Dpi(m.y, t->resolutionY) > kMaxTemplateCoordinate)
            return Fail(error, "record: minutia " + Str(k) + " at (" + Str(m.x) + ", " + Str(m.y) + ") lies beyond " +
                                   Str(kMaxTemplateCoordinate) + " pixels at 500 dpi");
        if (p[4] >= angleUnits) return Fail(error, "record: minutia " + Str(k) + " has angle " + Str(p[4]));
        m.kind = KindFromType(type);
        // Standard angles run counter-clockwise; ours clockwise as displayed.
        const int standard = (p[4] * 360 + angleUnits / 2) / angleUnits;
        m.direction = (360 - standard % 360) % 360;
        m.quality = p[5] > 100 ? 100 : p[5];
        t->minutiae.push_back(m);
    }
    const size_t extended = size_t(Be16(b + minutiaeEnd));
    if (extended > size - minutiaeEnd - 2)
        return Fail(error, "record: extended data of " + Str(long(extended)) + " bytes does not fit");
    return ParseExtendedData(b + minutiaeEnd + 2, extended, t, error);
}

bool ParseXyt(const uint8_t* b, size_t size, Template* t, std::string* error) {
    t->format = TemplateFormat::Xyt;
    std::vector<Minutia> raw;
    size_t at = 0;
    int line = 0;
    int maxX = 0, maxY = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && b[end] != '\n') ++end;
        ++line;
        long fields[5];
        int nf = 0;
        for (size_t i = at; i < end;) {
            while (i < end && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r')) ++i;
            if (i == end) break;
            bool negative = false;
            if (b[i] == '-' || b[i] == '+') negative = b[i++] == '-';
            if (i == end || b[i] < '0' || b[i] > '9')
                return Fail(error, "xyt line " + Str(line) + ": not a number");
            long value = 0;
            while (i < end && b[i] >= '0' && b[i] <= '9') {
                value = value * 10 + (b[i++] - '0');
                if (value > 1000000) return Fail(error, "xyt line " + Str(line) + ": number out of range");
            }
            if (i < end && b[i] != ' ' && b[i] != '\t' && b[i] != '\r')
                return Fail(error, "xyt line " + Str(line) + ": not a number");
            if (nf == 5) return Fail(error, "xyt line " + Str(line) + ": more than 4 numbers");
            fields[nf++] = negative ? -value : value;
        }
        at = end + 1;
        if (nf == 0) continue;
        if (nf < 3) return Fail(error, "xyt line " + Str(line) + ": needs x y theta [quality]");
        if (nf > 4) return Fail(error, "xyt line " + Str(line) + ": more than 4 numbers");
        if (fields[0] < 0 || fields[1] < 0 || fields[0] > kMaxTextCoordinate || fields[1] > kMaxTextCoordinate)
            return Fail(error, "xyt line " + Str(line) + ": coordinates (" + Str(fields[0]) + ", " + Str(fields[1]) +
                                   ") outside 0.." + Str(kMaxTextCoordinate));
        if (fields[2] < 0 || fields[2] > 360) return Fail(error, "xyt line " + Str(line) + ": theta outside 0..360");
        if (nf == 4 && (fields[3] < 0 || fields[3] > 100))
            return Fail(error, "xyt line " + Str(line) + ": quality outside 0..100");
        if (int(raw.size()) == kMaxTextMinutiae)
            return Fail(error, "xyt: more than " + Str(kMaxTextMinutiae) + " minutiae");
        Minutia m;
        m.x = int(fields[0]);
        m.y = int(fields[1]);  // bottom-up for now
        // Bottom-left origin and the direction turned half a turn against the
        // standard counter-clockwise one.
        const int standard = int(fields[2] + 180) % 360;
        m.direction = (360 - standard) % 360;
        m.quality = nf == 4 ? int(fields[3]) : 0;
        m.kind = MinutiaKind::Other;
        if (m.x > maxX) maxX = m.x;
        if (m.y > maxY) maxY = m.y;
        raw.push_back(m);
    }
    // Written as y' = height - y; our own files come from 288-row images.
    t->height = maxY > 288 ? maxY : 288;
    t->width = maxX >= 256 ? maxX + 1 : 256;
    for (Minutia& m : raw) m.y = m.y == 0 ? t->height - 1 : t->height - m.y;
    t->minutiae = std::move(raw);
    return true;
}

// Two minutiae in one place with one direction are one minutia recorded twice:
// no extractor finds them, and a file of copies would make each comparison try
// every copy against every other.
bool RefuseRepeats(Template* t, std::string* error) {
    const size_t n = t->minutiae.size();
    std::vector<uint64_t> keys(n);
    for (size_t k = 0; k < n; ++k) {
        const Minutia& m = t->minutiae[k];
        keys[k] = uint64_t(uint32_t(m.x)) << 48 | uint64_t(uint32_t(m.y)) << 32 | uint64_t(uint32_t(m.direction)) << 16 | k;
    }
    std::sort(keys.begin(), keys.end());
    for (size_t k = 1; k < n; ++k)
        if ((keys[k] >> 16) == (keys[k - 1] >> 16)) {
            const Minutia& m = t->minutiae[keys[k] & 0xffff];
            const std::string why = std::string(TemplateFormatName(t->format)) + ": minutia " + Str(long(keys[k] & 0xffff)) +
                                    " repeats minutia " + Str(long(keys[k - 1] & 0xffff)) + " (" + Str(m.x) + ", " +
                                    Str(m.y) + ", direction " + Str(m.direction) + ")";
            *t = Template();
            return Fail(error, why);
        }
    return true;
}

}  // namespace

const char* TemplateFormatName(TemplateFormat format) {
    switch (format) {
        case TemplateFormat::CharFile: return "character file";
        case TemplateFormat::Iso: return "ISO/IEC 19794-2 record";
        case TemplateFormat::Ansi: return "ANSI INCITS 378 record";
        case TemplateFormat::Xyt: return "xyt text";
    }
    return "unknown";
}

bool DetectTemplateFormat(const uint8_t* bytes, size_t size, TemplateFormat* format) {
    if (IsCharFile(bytes, size)) {
        *format = TemplateFormat::CharFile;
    } else if (IsRecord(bytes, size)) {
        *format = size >= 12 && Be32(bytes + 8) == size ? TemplateFormat::Iso : TemplateFormat::Ansi;
    } else if (LooksLikeText(bytes, size)) {
        *format = TemplateFormat::Xyt;
    } else {
        return false;
    }
    return true;
}

bool ParseTemplate(const uint8_t* bytes, size_t size, Template* out, std::string* error) {
    *out = Template();
    if (bytes == nullptr && size != 0) return Fail(error, "no bytes");
    if (IsCharFile(bytes, size))
        return ParseCharFile(bytes, out, error) && RefuseRepeats(out, error);
    if (IsRecord(bytes, size)) {
        if (!ParseRecord(bytes, size, out, error)) {
            *out = Template();
            return false;
        }
        return RefuseRepeats(out, error);
    }
    if (size == 0 || LooksLikeText(bytes, size)) {
        if (!ParseXyt(bytes, size, out, error)) {
            *out = Template();
            return false;
        }
        return RefuseRepeats(out, error);
    }
    if (size == size_t(kCharFileSize))
        return Fail(error, "256 bytes but not a character file (tag bytes are not 03 01)");
    if (size > 2 && char_file::HasTag(bytes))
        return Fail(error, Str(long(size)) + " bytes; a character file has 256");
    return Fail(error, "not a template: neither a character file, an ISO/ANSI minutiae record nor xyt text");
}

}  // namespace revad::formats
