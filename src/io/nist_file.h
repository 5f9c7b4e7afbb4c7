#pragma once
// ANSI/NIST-ITL transactions (.an2, .eft, .nist): the files in which agencies
// exchange a person's prints, one record per image. The tool reads the first
// fingerprint image of a transaction: a binary Type-4 record or a tagged
// Type-14 record, uncompressed or in WSQ, JPEG or PNG; and the minutiae of its
// Type-9 records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace revad::io {

struct LoadedImage;

enum class NistCompression { None, Wsq, Jpeg, Png, Unsupported };

// The fingerprint image record chosen in a transaction, pointing into its bytes.
struct NistImageRecord {
    int recordType = 0;      // 4 or 14
    int recordNumber = 0;    // its place in the transaction, the Type-1 record being 1
    int fingerPosition = 0;  // 0 when unknown
    NistCompression compression = NistCompression::None;
    std::string compressionName;  // as the record names it, for messages
    int width = 0;
    int height = 0;
    int bitsPerPixel = 8;
    // From the record (and for Type-4 the Type-1 record); 0 when it gives none.
    double ppiX = 0;
    double ppiY = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// A Type-9 record's minutiae in its INCITS 378 fields (9.126 on), brought back
// into the INCITS 378 record they describe, which the matcher reads.
struct NistMinutiae {
    int recordNumber = 0;
    int idc = 0;
    int fingerPosition = 0;
    std::vector<uint8_t> record;
};

// Whether the data starts like a transaction: the Type-1 record's length field.
bool IsNistTransaction(const uint8_t* data, size_t size);

// Walks every record of the transaction by its length and finds the first
// fingerprint image. On failure returns false and says why in one line.
bool FindNistImage(const uint8_t* data, size_t size, NistImageRecord* record, std::string* error);

// Every Type-9 record with INCITS 378 fields, in the transaction's order (records
// of other feature sets are passed over). False, with the reason in one line,
// for a malformed transaction or such a record.
bool ReadNistMinutiae(const uint8_t* data, size_t size, std::vector<NistMinutiae>* out, std::string* error);

// Decodes that image into 8-bit grey; sides beyond maxSide are refused before
// any pixel memory is taken. The record's resolution wins over the one inside
// a compressed image.
bool DecodeNist(const uint8_t* data, size_t size, int maxSide, LoadedImage* image, std::string* error);

}  // namespace revad::io
