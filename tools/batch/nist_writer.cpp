#include "batch/nist_writer.h"

#include <utility>

#include "report/canvas.h"
#include "formats/template_formats.h"
#include "match/matcher.h"
#include "wsq/wsq_encoder.h"

namespace revad::tooling {

namespace {

// Separators of tagged records: file (ends a record), group (ends a field),
// record (between subfields) and unit (between items of a subfield).
constexpr char kFs = 0x1C, kGs = 0x1D, kRs = 0x1E, kUs = 0x1F;

// Format owner 27 (INCITS technical committee M1) and its type 0x0201, the
// finger minutiae record, name the field set that Type-9 fields 126.. hold.
constexpr const char* kM1Owner = "27";
constexpr const char* kM1Type = "513";

using Field = std::pair<int, std::string>;

std::string Digits(int value, int width) {
    std::string s = std::to_string(value);
    return std::string(s.size() < size_t(width) ? size_t(width) - s.size() : 0, '0') + s;
}

std::string Tag(int type, int field) { return std::to_string(type) + "." + Digits(field, 3) + ":"; }

// A tagged record: its fields in order, each closed by a group separator and the
// last by the file separator; the length field counts its own digits. The image
// field, when given, goes last as bytes.
std::vector<uint8_t> TaggedRecord(int type, const std::vector<Field>& fields, const std::vector<uint8_t>* image) {
    std::string body;
    for (const Field& f : fields) body += kGs + Tag(type, f.first) + f.second;
    size_t rest = body.size() + 1;
    if (image != nullptr) rest += 1 + Tag(type, 999).size() + image->size();
    const std::string lengthTag = Tag(type, 1);
    size_t length = lengthTag.size() + rest;
    while (length != lengthTag.size() + std::to_string(length).size() + rest)
        length = lengthTag.size() + std::to_string(length).size() + rest;
    std::string text = lengthTag + std::to_string(length) + body;
    if (image != nullptr) text += kGs + Tag(type, 999);
    std::vector<uint8_t> out(text.begin(), text.end());
    if (image != nullptr) out.insert(out.end(), image->begin(), image->end());
    out.push_back(uint8_t(kFs));
    return out;
}

// Header values are text between separators: printable ASCII only.
bool Printable(const std::string& s, const char* name, size_t maxLength, std::string* error) {
    bool ok = !s.empty() && s.size() <= maxLength;
    for (char c : s) ok = ok && c >= 0x20 && c <= 0x7E;
    if (!ok) *error = std::string(name) + " must be 1 to " + std::to_string(maxLength) + " printable ASCII characters";
    return ok;
}

// The INCITS 378 fields of a Type-9 record from the record the print's template was exported as.
bool MinutiaeFields(const std::vector<uint8_t>& record, int fingerPosition, std::vector<Field>* fields,
                    std::string* error) {
    match::Template t;
    std::string why;
    if (!match::ParseTemplate(record.data(), record.size(), &t, &why)) {
        *error = "minutiae: " + why;
        return false;
    }
    if (t.format != match::TemplateFormat::Ansi) {
        *error = "minutiae: not an INCITS 378 record";
        return false;
    }
    fields->push_back({126, std::string(kM1Owner) + kUs + kM1Type});
    fields->push_back({127, std::string("U") + kUs + "0"});  // no certification, device 0
    fields->push_back({128, std::to_string(t.width)});
    fields->push_back({129, std::to_string(t.height)});
    fields->push_back({130, "2"});  // pixels per centimetre, as the record has them
    fields->push_back({131, std::to_string(t.resolutionX)});
    fields->push_back({132, std::to_string(t.resolutionY)});
    fields->push_back({133, "0"});
    fields->push_back({134, std::to_string(fingerPosition)});
    fields->push_back({136, std::to_string(t.minutiae.size())});
    std::string list;
    for (size_t k = 0; k < t.minutiae.size(); ++k) {
        const match::Minutia& m = t.minutiae[k];
        // 378 type codes: 1 ridge ending, 2 bifurcation, 0 other.
        const int type = m.kind == match::MinutiaKind::Ending ? 1 : m.kind == match::MinutiaKind::Bifurcation ? 2 : 0;
        if (k > 0) list += kRs;
        list += std::to_string(k + 1) + kUs + std::to_string(m.x) + kUs + std::to_string(m.y) + kUs +
                std::to_string(formats::AnsiAngle(m.direction)) + kUs + std::to_string(type) + kUs +
                std::to_string(m.quality);
    }
    if (!list.empty()) fields->push_back({137, list});
    std::string cores;
    for (const match::TemplatePoint& c : t.cores) {
        if (!cores.empty()) cores += kRs;
        cores += std::to_string(c.x) + kUs + std::to_string(c.y);
    }
    if (!cores.empty()) fields->push_back({139, cores});
    return true;
}

}  // namespace

bool WriteTransaction(const std::vector<TransactionPrint>& prints, const TransactionHeader& header,
                      std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    if (prints.empty() || prints.size() > size_t(kMaxTransactionPrints)) {
        *error = "a transaction holds 1 to " + std::to_string(kMaxTransactionPrints) + " prints, not " +
                 std::to_string(prints.size());
        return false;
    }
    bool dateOk = header.date.size() == 8;
    for (char c : header.date) dateOk = dateOk && c >= '0' && c <= '9';
    if (!dateOk) {
        *error = "the date must be YYYYMMDD";
        return false;
    }
    const std::string control = header.control.empty() ? header.date + "0001" : header.control;
    if (!Printable(header.type, "the transaction type", 16, error) ||
        !Printable(header.destination, "the destination agency", 35, error) ||
        !Printable(header.origin, "the originating agency", 35, error) ||
        !Printable(control, "the control number", 40, error))
        return false;

    // Records after the Type-1 one: (type, IDC, bytes); the Type-9 records first, then the images.
    struct Record {
        int type = 0, idc = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Record> records;
    records.push_back({2, 0, TaggedRecord(2, {{2, "00"}}, nullptr)});
    for (size_t i = 0; i < prints.size(); ++i) {
        const TransactionPrint& p = prints[i];
        const int idc = int(i) + 1;
        const std::string which = "print " + std::to_string(idc) + ": ";
        if (p.fingerPosition < 0 || p.fingerPosition > 10) {
            *error = which + "finger position " + std::to_string(p.fingerPosition) + " is outside 0..10";
            return false;
        }
        if (p.minutiae.empty()) continue;
        std::vector<Field> fields = {{2, Digits(idc, 2)}, {3, "0"}, {4, "U"}};
        if (!MinutiaeFields(p.minutiae, p.fingerPosition, &fields, error)) {
            *error = which + *error;
            return false;
        }
        records.push_back({9, idc, TaggedRecord(9, fields, nullptr)});
    }
    for (size_t i = 0; i < prints.size(); ++i) {
        const TransactionPrint& p = prints[i];
        const int idc = int(i) + 1;
        const std::string which = "print " + std::to_string(idc) + ": ";
        if (p.pixels == nullptr || p.width <= 0 || p.height <= 0 || p.width > 99999 || p.height > 99999 ||
            p.ppi <= 0 || p.ppi > 99999) {
            *error = which + "no image, or a size or resolution the record cannot hold";
            return false;
        }
        std::vector<uint8_t> image;
        if (header.png) {
            image = EncodeGreyPng(p.pixels, p.width, p.height);
        } else if (!wsq::EncodeWsq(p.pixels, p.width, p.height, p.ppi, header.bitrate, &image, error)) {
            *error = which + *error;
            return false;
        }
        const std::vector<Field> fields = {
            {2, Digits(idc, 2)},
            {3, "0"},  // live-scan plain
            {4, header.origin},
            {5, header.date},
            {6, std::to_string(p.width)},
            {7, std::to_string(p.height)},
            {8, "1"},  // pixels per inch
            {9, std::to_string(p.ppi)},
            {10, std::to_string(p.ppi)},
            {11, header.png ? "PNG" : "WSQ20"},
            {12, "8"},
            {13, std::to_string(p.fingerPosition)},
        };
        records.push_back({14, idc, TaggedRecord(14, fields, &image)});
    }

    std::string content = std::string("1") + kUs + std::to_string(records.size());
    for (const Record& r : records) content += kRs + std::to_string(r.type) + kUs + Digits(r.idc, 2);
    const std::vector<Field> type1 = {
        {2, "0500"},  // the 2011 edition
        {3, content},
        {4, header.type},
        {5, header.date},
        {7, header.destination},
        {8, header.origin},
        {9, control},
        // Native scanning and nominal transmitting resolution: none, as no Type-4 to 7 records follow.
        {11, "00.00"},
        {12, "00.00"},
    };
    *out = TaggedRecord(1, type1, nullptr);
    for (const Record& r : records) out->insert(out->end(), r.bytes.begin(), r.bytes.end());
    return true;
}

}  // namespace revad::tooling
