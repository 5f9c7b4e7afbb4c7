#include "nist_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "image_file.h"
#include "wsq_decoder.h"

namespace revad::tooling {

namespace {

// Separators of tagged records: file (ends a record), group (ends a field),
// record (between subfields) and unit (between items of a subfield).
constexpr uint8_t kFs = 0x1C, kGs = 0x1D, kRs = 0x1E, kUs = 0x1F;

// The field that holds a tagged record's image: always its last.
constexpr int kImageField = 999;
// Tagged records keep the fields the reader needs; all of them are numbered below this.
constexpr int kKeptFields = 14;

struct Span {
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool present = false;
};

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
    if (!s.present || !ReadNumber(s.p, s.n, &pos, 9, &v) || pos != s.n || v > max) return false;
    *value = int(v);
    return true;
}

// "T.NNN:" at d[*pos]: the record type and the field number.
bool ReadTag(const uint8_t* d, size_t limit, size_t* pos, uint64_t* type, uint64_t* field) {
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
    if (!ReadTag(d, size, &pos, &tagType, &field) || tagType != uint64_t(type) || field != 1) {
        *error = name + " does not start with its length field " + std::to_string(type) + ".001";
        return false;
    }
    if (!ReadNumber(d, size, &pos, 10, &length) || pos >= size || (d[pos] != kGs && d[pos] != kFs)) {
        *error = name + " has a malformed length field";
        return false;
    }
    if (length > size - start) {
        *error = name + " declares " + std::to_string(length) + " bytes but " + std::to_string(size - start) +
                 " remain: truncated file";
        return false;
    }
    const size_t end = start + size_t(length);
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
        if (!ReadTag(d, end - 1, &pos, &tagType, &field) || tagType != uint64_t(type)) {
            *error = name + " has a malformed field tag at byte " + std::to_string(pos);
            return false;
        }
        if (field == kImageField) {
            rec->image = {d + pos, end - 1 - pos, true};
            break;
        }
        const size_t from = pos;
        while (pos < end - 1 && d[pos] != kGs && d[pos] != kFs) ++pos;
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

bool IsBinaryType(int type) { return type >= 3 && type <= 8; }
bool IsTaggedType(int type) { return type == 2 || (type >= 9 && type <= 99); }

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
    if (!s.present) return 0;
    size_t pos = 0;
    uint64_t whole = 0, hundredths = 0;
    if (!ReadNumber(s.p, s.n, &pos, 3, &whole) || pos >= s.n || s.p[pos] != '.') return 0;
    ++pos;
    if (!ReadNumber(s.p, s.n, &pos, 2, &hundredths) || pos != s.n) return 0;
    return (double(whole) + double(hundredths) / 100) * 25.4;
}

bool ReadType4(const uint8_t* r, size_t length, double nativePpi, NistImageRecord* out) {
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
    if (!SpanNumber(f[6], 65535, &out->width) || !SpanNumber(f[7], 65535, &out->height)) {
        *error = name + " lacks a valid image size (fields 14.006 and 14.007)";
        return false;
    }
    if (!f[11].present || !rec.image.present) {
        *error = name + " lacks its " + (f[11].present ? "image data (field 14.999)" : "compression (field 14.011)");
        return false;
    }
    out->compression = Type14Compression(f[11], &out->compressionName);
    if (f[12].present && !SpanNumber(f[12], 64, &out->bitsPerPixel)) out->bitsPerPixel = 0;
    if (f[13].present) {
        size_t pos = 0;
        uint64_t position = 0;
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

}  // namespace

bool IsNistTransaction(const uint8_t* data, size_t size) {
    size_t pos = 0;
    uint64_t type = 0, field = 0;
    return ReadTag(data, std::min<size_t>(size, 16), &pos, &type, &field) && type == 1 && field == 1;
}

bool FindNistImage(const uint8_t* data, size_t size, NistImageRecord* record, std::string* error) {
    *record = NistImageRecord();
    TaggedRecord type1;
    if (!ParseTagged(data, size, 0, 1, 1, &type1, error)) return false;
    // Field 1.003 opens with "1<US>count", the count of the records after this one.
    const Span& cnt = type1.fields[3];
    ContentList list{cnt.p, cnt.n, 0};
    uint64_t first = 0, count = 0;
    if (!cnt.present || !ReadNumber(cnt.p, cnt.n, &list.pos, 3, &first) || first != 1 || list.pos >= cnt.n ||
        cnt.p[list.pos++] != kUs || !ReadNumber(cnt.p, cnt.n, &list.pos, 9, &count) ||
        (list.pos < cnt.n && cnt.p[list.pos++] != kRs)) {
        *error = "transaction without a valid record list (field 1.003)";
        return false;
    }
    bool malformed = false;
    const double nativePpi = NativePpi(type1.fields[11]);
    size_t pos = type1.length;
    int number = 1;
    for (int type = 0; NextListedType(&list, &type, &malformed);) {
        ++number;
        const std::string name = RecordName(number, type);
        if (IsBinaryType(type)) {
            const size_t header = type == 4 ? 18 : 5;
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
            if (type == 14 && record->recordType == 0) {
                if (!ReadType14(rec, record, name, error)) return false;
                record->recordType = 14;
                record->recordNumber = number;
            }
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
    if (count != uint64_t(number - 1)) {
        *error = "the record list (field 1.003) counts " + std::to_string(count) + " records but names " +
                 std::to_string(number - 1);
        return false;
    }
    if (pos != size) {
        *error = std::to_string(size - pos) + " bytes follow the last record of the transaction";
        return false;
    }
    if (record->recordType == 0) {
        *error = "transaction without a fingerprint image (no Type-4 or Type-14 record)";
        return false;
    }
    return true;
}

bool DecodeNist(const uint8_t* data, size_t size, int maxSide, LoadedImage* image, std::string* error) {
    NistImageRecord r;
    if (!FindNistImage(data, size, &r, error)) return false;
    const std::string name = RecordName(r.recordNumber, r.recordType);
    LoadedImage inner;
    switch (r.compression) {
        case NistCompression::None: {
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
            const size_t pixels = size_t(r.width) * size_t(r.height);
            if (r.size < pixels) {
                *error = name + ": " + std::to_string(r.size) + " bytes of pixels where " + std::to_string(r.width) +
                         " x " + std::to_string(r.height) + " needs " + std::to_string(pixels);
                return false;
            }
            inner.grey.width = r.width;
            inner.grey.height = r.height;
            inner.grey.pixels.assign(r.data, r.data + pixels);
            break;
        }
        case NistCompression::Wsq: {
            WsqImage wsq;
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
    image->headerDpiX = r.ppiX > 0 ? r.ppiX : inner.headerDpiX;
    image->headerDpiY = r.ppiY > 0 ? r.ppiY : inner.headerDpiY;
    return true;
}

}  // namespace revad::tooling
