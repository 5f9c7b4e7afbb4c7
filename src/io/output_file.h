#pragma once
// Output files that appear whole or not at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace revad::io {

// Writes to a temporary name in the same folder and renames it into place, so
// an interrupted or failed write never leaves a partial file under the real name.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error);
inline bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
    return WriteFileAtomically(path, text.data(), text.size(), error);
}
inline bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    return WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}

}  // namespace revad::io
