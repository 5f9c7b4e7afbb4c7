#pragma once
// The gallery file: prepared templates with their ids and subjects, stored so
// that opening a gallery costs a read, not a preparation of every template.
// The layout is in docs/gallery.md; every number is little-endian.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/matcher.h"

namespace revad::match {

// Version 1 stored the prepared form whole; its records are prepared again
// from their template bytes when read.
constexpr uint32_t kGalleryFileVersion = 2;

struct GalleryEntry {
    std::string id;       // unique within a gallery
    std::string subject;  // the finger or person the impressions belong to
    std::vector<uint8_t> source;  // the template bytes it was prepared from; may be empty
    Prepared prepared;
};

// The subject an entry id implies: the id up to its last underscore ("101_3"
// -> "101"), the whole id when it has none or the underscore is first.
std::string SubjectOfId(const std::string& id);

// A prepared template as bytes and back. Reading refuses anything whose
// indices could lead a comparison outside the template, with a reason.
void AppendPrepared(const PreparedTemplate& t, std::vector<uint8_t>* out);
bool ReadPrepared(const uint8_t* bytes, size_t size, PreparedTemplate* out, std::string* error);

// The whole file as bytes, and back. Parsing refuses a truncated, corrupt or
// newer file with a one-line reason.
std::vector<uint8_t> GalleryFileBytes(const std::vector<GalleryEntry>& entries);
bool ParseGalleryFile(const uint8_t* bytes, size_t size, std::vector<GalleryEntry>* out, std::string* error);

// Writes to a temporary file in the same folder, flushes it to the disk and
// renames it over `path`: a crash leaves the old file or the new one.
bool SaveGalleryFile(const std::string& path, const std::vector<GalleryEntry>& entries, std::string* error);
// Maps the file (reads it where mapping is not available) and parses it.
bool LoadGalleryFile(const std::string& path, std::vector<GalleryEntry>* out, std::string* error);

// CRC-32 (the reflected 0xEDB88320 polynomial), as the file's checksums.
uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc = 0);

}  // namespace revad::match
