/*
 * Reads ANSI/NIST-ITL transactions. The tagged Type-1 record lists the types of the records that
 * follow, and WalkTransaction steps through them by their declared lengths: binary records (Types
 * 3 to 8) by a 4-byte big-endian length, tagged ones by their x.001 field. The first Type-4 or
 * Type-14 record supplies the image description, and on request Type-9 records carrying INCITS 378
 * fields are rebuilt into standalone FMR minutiae records. DecodeNist then turns that image into
 * 8-bit grey, preferring the record's resolution to the one embedded in the image. The spans and
 * image data point into the caller's buffer, which must outlive them.
 */
#include "io/nist_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "io/image_file.h"
#include "io/wsq_decoder.h"

namespace revad::io {

namespace {

// Separators of tagged records: file (ends a record), group (ends a field),
// record (between subfields) and unit (between items of a subfield).
constexpr uint8_t kFs = 0x1C, kGs = 0x1D, kRs = 0x1E, kUs = 0x1F;

// The field that holds a tagged record's image: always its last.
constexpr int kImageField = 999;
// Tagged records keep the fields the reader needs; all of them are numbered below
// this, the last being the cores of the INCITS 378 fields of Type-9.
constexpr int kKeptFields = 140;
// Type-9 fields from 126 hold the INCITS 378 features (to 150; the reader keeps those below kKeptFields).
constexpr int kFirstM1Field = 126;
// The limits of an INCITS 378 record: 14-bit coordinates, a one-byte count, angles in 2-degree steps.
constexpr int kMaxRecordCoordinate = 16383, kMaxRecordMinutiae = 255, kRecordAngleSteps = 180;

// A view into the transaction bytes; present tells an absent field from one whose value is empty.
struct Span {
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool present = false;
};

// Fields are indexed by their number, and only numbers below kKeptFields are stored. The image is
// the value of field 999, running up to the closing file separator.
struct TaggedRecord {
    size_t length = 0;
    std::array<Span, kKeptFields> fields{};
    Span image;
};

std::string RecordName(int number, int type) {
    return "record " + std::to_string(number) + " (Type-" + std::to_string(type) + ")";
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads up to maxDigits decimal digits at d[*pos], stopping before limit; false when there are none or more.
bool ReadNumber(const uint8_t* d, size_t limit, size_t* pos, int maxDigits, uint64_t* value) {
    uint64_t v = 0;
    int digits = 0;
    while (*pos < limit && IsDigit(d[*pos])) {
        if (++digits > maxDigits) return false;
        v = v * 10 + uint64_t(d[*pos] - '0');
        ++*pos;
    }
    *value = v;
    return digits > 0;
}

// A whole field value that is a decimal number no larger than max.
bool SpanNumber(const Span& s, uint64_t max, int* value) {
    size_t pos = 0;
    uint64_t v = 0;
    // pos != s.n rejects trailing text, so "12a" fails. Nine digits keep v below 10^9, and with
    // the max check the int cast cannot overflow.
    if (!s.present || !ReadNumber(s.p, s.n, &pos, 9, &v) || pos != s.n || v > max) return false;
    *value = int(v);
    return true;
}

// "T.NNN:" at d[*pos]: the record type and the field number.
bool ReadTag(const uint8_t* d, size_t limit, size_t* pos, uint64_t* type, uint64_t* field) {
    // The type is limited to 3 digits and the field number to 9: "14.011:" gives 14 and 11.
    if (!ReadNumber(d, limit, pos, 3, type) || *pos >= limit || d[*pos] != '.') return false;
    ++*pos;
    if (!ReadNumber(d, limit, pos, 9, field) || *pos >= limit || d[*pos] != ':') return false;
    ++*pos;
    return true;
}

// A tagged record at d[start]: its length from its first field, then every field up
// to the file separator that must close it exactly there.
bool ParseTagged(const uint8_t* d, size_t size, size_t start, int number, int type, TaggedRecord* rec,
                 std::string* error) {
    const std::string name = RecordName(number, type);
    size_t pos = start;
    uint64_t tagType = 0, field = 0, length = 0;
    // The first field must be the T.001 of the expected type, such as "14.001:" for a Type-14
    // record.
    if (!ReadTag(d, size, &pos, &tagType, &field) || tagType != uint64_t(type) || field != 1) {
        *error = name + " does not start with its length field " + std::to_string(type) + ".001";
        return false;
    }
    // The length is followed by a group separator, or by the file separator when it is the
    // record's only field.
    if (!ReadNumber(d, size, &pos, 10, &length) || pos >= size || (d[pos] != kGs && d[pos] != kFs)) {
        *error = name + " has a malformed length field";
        return false;
    }
    // Comparing with size - start rather than adding start + length cannot overflow.
    if (length > size - start) {
        *error = name + " declares " + std::to_string(length) + " bytes but " + std::to_string(size - start) +
                 " remain: truncated file";
        return false;
    }
    const size_t end = start + size_t(length);
    // end <= pos means the declared length does not even cover the length field itself.
    if (end <= pos || d[end - 1] != kFs) {
        *error = name + " does not end where its length of " + std::to_string(length) + " bytes says";
        return false;
    }
    *rec = TaggedRecord();
    rec->length = size_t(length);
    // Each turn starts on the separator that ended the previous field.
    while (pos != end - 1) {
        if (d[pos] != kGs) {
            *error = name + " ends before its length of " + std::to_string(length) + " bytes";
            return false;
        }
        ++pos;
        // Tags are read with the limit end - 1, so they cannot run past the record, and each must
        // carry the record's own type.
        if (!ReadTag(d, end - 1, &pos, &tagType, &field) || tagType != uint64_t(type)) {
            *error = name + " has a malformed field tag at byte " + std::to_string(pos);
            return false;
        }
        // Field 999 is binary and may contain separator bytes, so it is taken whole up to the
        // closing separator instead of being scanned.
        if (field == kImageField) {
            rec->image = {d + pos, end - 1 - pos, true};
            break;
        }
        const size_t from = pos;
        while (pos < end - 1 && d[pos] != kGs && d[pos] != kFs) ++pos;
        // A repeated field number keeps its first value; numbers from kKeptFields up are still
        // checked by their tag but not stored.
        if (field < kKeptFields && !rec->fields[field].present) rec->fields[field] = {d + from, pos - from, true};
    }
    return true;
}

// Field 1.003: "1<US>count" then one "type<US>IDC" subfield per record that follows.
struct ContentList {
    const uint8_t* p = nullptr;
    size_t n = 0;
    size_t pos = 0;
};

// The next subfield's record type; false at the end of the list.
bool NextListedType(ContentList* list, int* type, bool* malformed) {
    *malformed = false;
    // Running out of entries is the normal stop and leaves malformed false. Given
    // "4<US>01<RS>14<US>02", successive calls give 4, then 14, then false.
    if (list->pos >= list->n) return false;
    uint64_t t = 0;
    if (!ReadNumber(list->p, list->n, &list->pos, 3, &t) || list->pos >= list->n || list->p[list->pos] != kUs) {
        *malformed = true;
        return false;
    }
    while (list->pos < list->n && list->p[list->pos] != kRs) ++list->pos;
    if (list->pos < list->n) ++list->pos;
    *type = int(t);
    return true;
}

// Types that are neither binary nor tagged are refused by WalkTransaction, since their length
// could not be found.
bool IsBinaryType(int type) { return type >= 3 && type <= 8; }
bool IsTaggedType(int type) { return type == 2 || (type >= 9 && type <= 99); }

// Only codes 0, 1, 2 and 6 can be read; the other known codes are named only for the error
// message.
NistCompression Type4Compression(int code, std::string* name) {
    switch (code) {
        case 0: *name = "uncompressed"; return NistCompression::None;
        case 1: *name = "WSQ"; return NistCompression::Wsq;
        case 2: *name = "JPEG"; return NistCompression::Jpeg;
        case 3: *name = "lossless JPEG"; break;
        case 4: *name = "JPEG 2000"; break;
        case 5: *name = "lossless JPEG 2000"; break;
        case 6: *name = "PNG"; return NistCompression::Png;
        default: *name = "compression code " + std::to_string(code); break;
    }
    return NistCompression::Unsupported;
}

NistCompression Type14Compression(const Span& s, std::string* name) {
    std::string upper;
    // Upper-cases at most 16 bytes, and control or non-ASCII bytes become '?' so the name prints
    // as plain text in a message.
    for (size_t i = 0; i < s.n && i < 16; ++i) {
        const char c = char(s.p[i]);
        upper += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    for (char& c : upper)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    *name = upper;
    if (upper == "NONE") return NistCompression::None;
    if (upper == "WSQ20" || upper == "WSQ") return NistCompression::Wsq;
    if (upper == "JPEGB") return NistCompression::Jpeg;
    if (upper == "PNG") return NistCompression::Png;
    return NistCompression::Unsupported;
}

// The Type-1 native scanning resolution, in pixels per millimetre with two decimals ("19.69").
double NativePpi(const Span& s) {
    // Only the exact form "digits.two digits" is accepted: "19.69" gives (19 + 0.69) * 25.4 =
    // 500.126; anything else gives 0.
    if (!s.present) return 0;
    size_t pos = 0;
    uint64_t whole = 0, hundredths = 0;
    if (!ReadNumber(s.p, s.n, &pos, 3, &whole) || pos >= s.n || s.p[pos] != '.') return 0;
    ++pos;
    if (!ReadNumber(s.p, s.n, &pos, 2, &hundredths) || pos != s.n) return 0;
    return (double(whole) + double(hundredths) / 100) * 25.4;
}

bool ReadType4(const uint8_t* r, size_t length, double nativePpi, NistImageRecord* out) {
    // The caller has checked that the record holds at least 18 bytes, so every header offset read
    // here exists. A position byte of 255 becomes 0.
    out->fingerPosition = r[6] == 255 ? 0 : r[6];
    // Scanned at the minimum resolution of 19.69 pixels per millimetre, else at the native one of Type-1.
    out->ppiX = out->ppiY = r[12] == 0 ? 500 : nativePpi;
    out->width = r[13] << 8 | r[14];
    out->height = r[15] << 8 | r[16];
    out->compression = Type4Compression(r[17], &out->compressionName);
    out->data = r + 18;
    out->size = length - 18;
    return true;
}

bool ReadType14(const TaggedRecord& rec, NistImageRecord* out, const std::string& name, std::string* error) {
    const auto& f = rec.fields;
    int slc = 0, hps = 0, vps = 0;
    // Fields 14.006 and 14.007 give the size; each must be a whole number no larger than 65535.
    if (!SpanNumber(f[6], 65535, &out->width) || !SpanNumber(f[7], 65535, &out->height)) {
        *error = name + " lacks a valid image size (fields 14.006 and 14.007)";
        return false;
    }
    if (!f[11].present || !rec.image.present) {
        *error = name + " lacks its " + (f[11].present ? "image data (field 14.999)" : "compression (field 14.011)");
        return false;
    }
    out->compression = Type14Compression(f[11], &out->compressionName);
    // A malformed bit depth becomes 0, which DecodeNist refuses for uncompressed images; an absent
    // field leaves the value as it was.
    if (f[12].present && !SpanNumber(f[12], 64, &out->bitsPerPixel)) out->bitsPerPixel = 0;
    if (f[13].present) {
        size_t pos = 0;
        uint64_t position = 0;
        // Only the leading number of 14.013 is used, so "2<RS>3" gives 2.
        if (ReadNumber(f[13].p, f[13].n, &pos, 3, &position)) out->fingerPosition = int(position);
    }
    // Scale units: 1 pixels per inch, 2 pixels per centimetre, 0 a bare aspect ratio.
    if (SpanNumber(f[8], 2, &slc) && slc != 0 && SpanNumber(f[9], 99999, &hps) && SpanNumber(f[10], 99999, &vps)) {
        const double perInch = slc == 1 ? 1.0 : 2.54;
        out->ppiX = hps * perInch;
        out->ppiY = vps * perInch;
    }
    out->data = rec.image.p;
    out->size = rec.image.n;
    return true;
}

// The items of one subfield, or the subfields of a field, between separators.
std::vector<Span> Split(const Span& s, uint8_t separator) {
    std::vector<Span> parts;
    size_t from = 0;
    // n separators give n + 1 parts, empty ones included, so "a<US><US>b" gives three parts.
    for (size_t i = 0; i <= s.n; ++i)
        if (i == s.n || s.p[i] == separator) {
            parts.push_back({s.p + from, i - from, true});
            from = i + 1;
        }
    return parts;
}

// The low 16 bits of v, most significant byte first.
void Put16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The INCITS 378 fields of a Type-9 record as the record they describe: one
// finger view, its minutiae and its cores.
bool ReadType9(const TaggedRecord& rec, int number, std::vector<NistMinutiae>* out, std::string* error) {
    const auto& f = rec.fields;
    bool any = false;
    for (int k = kFirstM1Field; k < kKeptFields; ++k) any = any || f[size_t(k)].present;
    if (!any) return true;  // another feature set
    const std::string name = RecordName(number, 9);
    auto fail = [&](const std::string& why) {
        *error = name + ": " + why;
        return false;
    };
    NistMinutiae m;
    m.recordNumber = number;
    int width = 0, height = 0, units = 0, scaleX = 0, scaleY = 0, count = 0;
    // The IDC is required, at most two digits.
    if (!SpanNumber(f[2], 99, &m.idc)) return fail("malformed IDC (field 9.002)");
    if (!SpanNumber(f[128], 65535, &width) || !SpanNumber(f[129], 65535, &height) || width == 0 || height == 0)
        return fail("lacks a valid image size (fields 9.128 and 9.129)");
    if (f[130].present && !SpanNumber(f[130], 2, &units)) return fail("malformed scale units (field 9.130)");
    if ((f[131].present && !SpanNumber(f[131], 99999, &scaleX)) ||
        (f[132].present && !SpanNumber(f[132], 99999, &scaleY)))
        return fail("malformed pixel scale (fields 9.131 and 9.132)");
    // The record holds pixels per centimetre; 0 leaves the resolution unknown.
    if (units == 1) scaleX = (scaleX * 100 + 127) / 254, scaleY = (scaleY * 100 + 127) / 254;
    // A resolution that does not fit its 2-byte field is zeroed instead of being truncated: units
    // 2 with 99999 gives 0.
    if (units == 0 || scaleX > 65535 || scaleY > 65535) scaleX = scaleY = 0;
    if (f[134].present && !SpanNumber(f[134], 255, &m.fingerPosition))
        return fail("malformed finger position (field 9.134)");
    if (!SpanNumber(f[136], kMaxRecordMinutiae, &count))
        return fail("lacks a valid number of minutiae (field 9.136)");
    const std::vector<Span> minutiae = f[137].present ? Split(f[137], kRs) : std::vector<Span>();
    // The count must match the entries listed.
    if (minutiae.size() != size_t(count))
        return fail("field 9.136 counts " + std::to_string(count) + " minutiae but field 9.137 lists " +
                    std::to_string(minutiae.size()));

    std::vector<uint8_t>& r = m.record;
    r = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0};  // length, product id, equipment
    // Width, height and both resolutions follow the 16-byte header as 2-byte big-endian values.
    Put16(r, width);
    Put16(r, height);
    Put16(r, scaleX);
    Put16(r, scaleY);
    r.push_back(1);  // one finger view
    r.push_back(0);
    r.push_back(uint8_t(m.fingerPosition));
    r.push_back(0);  // view 0, live-scan plain
    r.push_back(0);  // finger quality not given
    r.push_back(uint8_t(count));
    for (size_t k = 0; k < minutiae.size(); ++k) {
        const std::vector<Span> items = Split(minutiae[k], kUs);
        int index = 0, x = 0, y = 0, angle = 0, type = 0, quality = 0;
        // The index is checked to be at most three digits but is not written; the minutiae keep
        // the order in which field 9.137 lists them.
        if (items.size() != 6 || !SpanNumber(items[0], 999, &index) ||
            !SpanNumber(items[1], kMaxRecordCoordinate, &x) || !SpanNumber(items[2], kMaxRecordCoordinate, &y) ||
            !SpanNumber(items[3], kRecordAngleSteps - 1, &angle) || !SpanNumber(items[4], 2, &type) ||
            !SpanNumber(items[5], 100, &quality))
            return fail("minutia " + std::to_string(k + 1) +
                        " of field 9.137 is not index, x, y, angle 0..179, type 0..2 and quality 0..100");
        // The type fills the top two bits above the 14-bit x: type 1 and x 300 give 0x412C.
        Put16(r, type << 14 | x);
        Put16(r, y);
        r.push_back(uint8_t(angle));
        r.push_back(uint8_t(quality));
    }
    const std::vector<Span> cores = f[139].present ? Split(f[139], kRs) : std::vector<Span>();
    if (cores.size() > 15) return fail("more than 15 cores in field 9.139");
    std::vector<uint8_t> area;
    for (const Span& core : cores) {
        const std::vector<Span> items = Split(core, kUs);
        int x = 0, y = 0, angle = 0;
        if (items.size() < 2 || items.size() > 3 || !SpanNumber(items[0], kMaxRecordCoordinate, &x) ||
            !SpanNumber(items[1], kMaxRecordCoordinate, &y) ||
            (items.size() == 3 && !SpanNumber(items[2], kRecordAngleSteps - 1, &angle)))
            return fail("a core of field 9.139 is not x, y and an optional angle 0..179");
        // 0x4000 marks a core that carries an angle.
        Put16(area, (items.size() == 3 ? 0x4000 : 0) | x);
        Put16(area, y);
        if (items.size() == 3) area.push_back(uint8_t(angle));
    }
    if (cores.empty()) {
        // Extended data of length 0 means no blocks follow.
        Put16(r, 0);
    } else {
        // A core of x, y and angle is 5 area bytes, giving 4 + 2 + 5 = 11: the 4 bytes of block
        // type and length, plus the core and delta count bytes. This value is written as the
        // extended data length and as the block length.
        Put16(r, int(4 + 2 + area.size()));
        Put16(r, 0x0002);  // the core and delta area
        Put16(r, int(4 + 2 + area.size()));
        r.push_back(uint8_t(cores.size()));
        r.insert(r.end(), area.begin(), area.end());
        r.push_back(0);  // no deltas
    }
    // At most 255 minutiae and 15 cores: far below the 2-byte length's limit.
    r[8] = uint8_t(r.size() >> 8);
    r[9] = uint8_t(r.size());
    out->push_back(std::move(m));
    return true;
}

// Walks every record of the transaction by its length, keeping the first
// fingerprint image and, when asked, the minutiae of the Type-9 records.
bool WalkTransaction(const uint8_t* data, size_t size, NistImageRecord* record, std::vector<NistMinutiae>* minutiae,
                     std::string* error) {
    *record = NistImageRecord();
    TaggedRecord type1;
    if (!ParseTagged(data, size, 0, 1, 1, &type1, error)) return false;
    // Field 1.003 opens with "1<US>count", the count of the records after this one.
    const Span& cnt = type1.fields[3];
    ContentList list{cnt.p, cnt.n, 0};
    uint64_t first = 0, count = 0;
    // Needs "1<US>count" followed by a record separator or the end of the field; the entries after
    // it are then read by NextListedType.
    if (!cnt.present || !ReadNumber(cnt.p, cnt.n, &list.pos, 3, &first) || first != 1 || list.pos >= cnt.n ||
        cnt.p[list.pos++] != kUs || !ReadNumber(cnt.p, cnt.n, &list.pos, 9, &count) ||
        (list.pos < cnt.n && cnt.p[list.pos++] != kRs)) {
        *error = "transaction without a valid record list (field 1.003)";
        return false;
    }
    bool malformed = false;
    const double nativePpi = NativePpi(type1.fields[11]);
    // Records follow one another with no gap, so each starts at the end of the one before.
    size_t pos = type1.length;
    int number = 1;
    for (int type = 0; NextListedType(&list, &type, &malformed);) {
        ++number;
        const std::string name = RecordName(number, type);
        if (IsBinaryType(type)) {
            // Type-4 needs its 18-byte header for ReadType4; the other binary types need at least
            // the 4-byte length and one more byte.
            const size_t header = type == 4 ? 18 : 5;
            // pos never passes size, so size - pos cannot underflow.
            if (size - pos < 4) {
                *error = name + " is missing: truncated file";
                return false;
            }
            const uint32_t length = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 |
                                    uint32_t(data[pos + 2]) << 8 | data[pos + 3];
            if (length < header) {
                *error = name + " declares " + std::to_string(length) + " bytes, less than its header";
                return false;
            }
            if (length > size - pos) {
                *error = name + " declares " + std::to_string(length) + " bytes but " + std::to_string(size - pos) +
                         " remain: truncated file";
                return false;
            }
            // Only the first Type-4 or Type-14 record becomes the image; later ones are checked
            // only for their length.
            if (type == 4 && record->recordType == 0) {
                ReadType4(data + pos, length, nativePpi, record);
                record->recordType = 4;
                record->recordNumber = number;
            }
            pos += length;
        } else if (IsTaggedType(type)) {
            if (pos == size) {
                *error = name + " is missing: truncated file";
                return false;
            }
            TaggedRecord rec;
            if (!ParseTagged(data, size, pos, number, type, &rec, error)) return false;
            // A malformed first Type-14 record fails the whole walk; a later one is not examined.
            if (type == 14 && record->recordType == 0) {
                if (!ReadType14(rec, record, name, error)) return false;
                record->recordType = 14;
                record->recordNumber = number;
            }
            // A malformed Type-9 record fails the walk only when minutiae are asked for.
            if (type == 9 && minutiae != nullptr && !ReadType9(rec, number, minutiae, error)) return false;
            pos += rec.length;
        } else {
            *error = name + ": no such record type";
            return false;
        }
    }
    if (malformed) {
        *error = "malformed record list (field 1.003)";
        return false;
    }
    // number counts the Type-1 record too, hence number - 1.
    if (count != uint64_t(number - 1)) {
        *error = "the record list (field 1.003) counts " + std::to_string(count) + " records but names " +
                 std::to_string(number - 1);
        return false;
    }
    // Bytes after the last listed record are refused rather than ignored.
    if (pos != size) {
        *error = std::to_string(size - pos) + " bytes follow the last record of the transaction";
        return false;
    }
    return true;
}

}  // namespace

bool IsNistTransaction(const uint8_t* data, size_t size) {
    size_t pos = 0;
    uint64_t type = 0, field = 0;
    // Reads no further than 16 bytes, so any buffer can be tested cheaply; it looks for the tag
    // "1.001:".
    return ReadTag(data, std::min<size_t>(size, 16), &pos, &type, &field) && type == 1 && field == 1;
}

bool FindNistImage(const uint8_t* data, size_t size, NistImageRecord* record, std::string* error) {
    if (!WalkTransaction(data, size, record, nullptr, error)) return false;
    if (record->recordType == 0) {
        *error = "transaction without a fingerprint image (no Type-4 or Type-14 record)";
        return false;
    }
    return true;
}

bool ReadNistMinutiae(const uint8_t* data, size_t size, std::vector<NistMinutiae>* out, std::string* error) {
    out->clear();
    NistImageRecord image;
    // The output is cleared on failure so that no partial set of records is returned.
    if (WalkTransaction(data, size, &image, out, error)) return true;
    out->clear();
    return false;
}

bool DecodeNist(const uint8_t* data, size_t size, int maxSide, LoadedImage* image, std::string* error) {
    NistImageRecord r;
    if (!FindNistImage(data, size, &r, error)) return false;
    const std::string name = RecordName(r.recordNumber, r.recordType);
    LoadedImage inner;
    switch (r.compression) {
        case NistCompression::None: {
            // Type-4 records never set bitsPerPixel here, so they depend on the value
            // NistImageRecord starts with.
            if (r.bitsPerPixel != 8) {
                *error = name + ": " + std::to_string(r.bitsPerPixel) + " bits per pixel; 8 expected";
                return false;
            }
            if (r.width <= 0 || r.height <= 0 || r.width > maxSide || r.height > maxSide) {
                *error = name + ": " + std::to_string(r.width) + " x " + std::to_string(r.height) +
                         " pixels is outside 1 x 1 to " + std::to_string(maxSide) + " x " + std::to_string(maxSide) +
                         "; refused";
                return false;
            }
            // Both sides are at most maxSide, so the product cannot overflow size_t.
            const size_t pixels = size_t(r.width) * size_t(r.height);
            if (r.size < pixels) {
                *error = name + ": " + std::to_string(r.size) + " bytes of pixels where " + std::to_string(r.width) +
                         " x " + std::to_string(r.height) + " needs " + std::to_string(pixels);
                return false;
            }
            inner.grey.width = r.width;
            inner.grey.height = r.height;
            // Only width * height bytes are copied; any extra bytes in the record are ignored.
            inner.grey.pixels.assign(r.data, r.data + pixels);
            break;
        }
        case NistCompression::Wsq: {
            WsqImage wsq;
            // Checked before decoding, so a mislabelled record gets a clear message instead of a
            // decoder error.
            if (!IsWsq(r.data, r.size)) {
                *error = name + ": its image is not WSQ data as its compression field says";
                return false;
            }
            if (!DecodeWsq(r.data, r.size, maxSide, &wsq, error)) {
                *error = name + ": " + *error;
                return false;
            }
            inner.grey.width = wsq.width;
            inner.grey.height = wsq.height;
            inner.grey.pixels = std::move(wsq.pixels);
            // The WSQ resolution is only a fallback; the record's own resolution wins below.
            inner.headerDpiX = inner.headerDpiY = wsq.ppi;
            break;
        }
        case NistCompression::Jpeg:
        case NistCompression::Png: {
            const bool png = r.compression == NistCompression::Png;
            const bool matches = png ? r.size >= 8 && std::memcmp(r.data, "\x89PNG\r\n\x1a\n", 8) == 0
                                     : r.size >= 3 && r.data[0] == 0xFF && r.data[1] == 0xD8 && r.data[2] == 0xFF;
            if (!matches) {
                *error = name + ": its image is not " + r.compressionName + " data as its compression field says";
                return false;
            }
            // An empty name lets DecodeImage pick the format from the content, which was checked
            // above.
            if (!DecodeImage("", r.data, r.size, &inner, error)) {
                *error = name + ": " + *error;
                return false;
            }
            break;
        }
        case NistCompression::Unsupported:
            *error = name + ": " + r.compressionName +
                     " images are not read; uncompressed, WSQ, JPEG and PNG are";
            return false;
    }
    image->grey = std::move(inner.grey);
    image->grey.maxval = 255;
    // The resolution from the NIST record wins when it is positive; otherwise the value found in
    // the embedded image is used, which may be 0.
    image->headerDpiX = r.ppiX > 0 ? r.ppiX : inner.headerDpiX;
    image->headerDpiY = r.ppiY > 0 ? r.ppiY : inner.headerDpiY;
    return true;
}

}  // namespace revad::io
