#pragma once
// Binary PGM (P5) files.
#include <cstdint>
#include <string>
#include <vector>

namespace revad::io {

struct GreyImage {
    int width = 0;
    int height = 0;
    int maxval = 255;
    std::vector<uint8_t> pixels;
};

// Reads a P5 file; on failure returns false and says why in *error.
bool ReadPgm(const std::string& path, GreyImage* image, std::string* error);
// Parses P5 content already in memory.
bool ParsePgm(const uint8_t* data, size_t size, GreyImage* image, std::string* error);
bool WritePgm(const std::string& path, int width, int height, int maxval, const uint8_t* pixels);

}  // namespace revad::io
