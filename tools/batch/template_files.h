#pragma once
// Template files for `revad convert` and `revad decode`: the records and .xyt
// files beside the character file, read, converted and printed.
#include <cstdint>
#include <string>
#include <vector>

namespace revad::tooling {

// Far above any template: keeps a device or a huge file from being read whole.
constexpr size_t kMaxTemplateFileBytes = 16 << 20;

// An output named .iso, .ansi or .xyt (any case): `revad convert` writes a template.
bool IsTemplateOutput(const std::string& path);

// A file's bytes, up to kMaxTemplateFileBytes; a folder or a device is refused.
bool ReadTemplateFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Reads a template file of any format and writes it in the format the
// output's extension names. error: "PATH: reason".
bool ConvertTemplateFile(const std::string& input, const std::string& output, std::string* error);

// `revad convert`: a template when the output names a template format, else an
// image (convert_image.h). error: "PATH: reason".
bool ConvertFile(const std::string& input, const std::string& output, double bitrate, std::string* error);

// Bytes that are a template but not a character file: an ISO or ANSI record
// (by its magic) or non-empty .xyt text.
bool IsRecordOrXyt(const std::vector<uint8_t>& bytes);

// What `revad decode` prints for a record or an .xyt file, as text or as one
// JSON object (ending in a newline). False with the reason for a malformed file.
bool DecodeRecordOrXyt(const std::vector<uint8_t>& bytes, const std::string& input, bool json, std::string* out,
                       std::string* error);

}  // namespace revad::tooling
