#pragma once
// File names are bytes, not text: these write any name into JSON and CSV so
// that it can be read back exactly, whether or not it is valid UTF-8.
#include <string>

namespace revad::formats {

// JSON text must be valid UTF-8: a name that is not gets a display form, each
// stray byte replaced by U+FFFD, and its exact bytes in base64 beside it.
bool IsValidUtf8(const std::string& bytes);
std::string Base64(const std::string& bytes);

// A CSV field. Valid UTF-8 passes through, except that a backslash is doubled;
// a byte that is not part of valid UTF-8 becomes \xXX. Quoted when it holds a
// comma, a quote or a line break.
std::string CsvNameField(const std::string& bytes);

// The length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not start one.
size_t Utf8SequenceLength(const std::string& s, size_t i);

}  // namespace revad::formats
