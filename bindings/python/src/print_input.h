#pragma once
// Turns what Python hands in into the 256 x 288 frame the pipeline takes, with
// the same reading and framing rules as the command-line tool.
#include <cstdint>
#include <string>
#include <vector>

#include "template_formats.h"

namespace revad::python {

struct FramedPrint {
    std::vector<uint8_t> pixels;  // 256 x 288
    formats::SourceInfo source;   // where that window lies in the input, and at what resolution
};

// dpi 0: the file header's plausible value, else 500. exact: refuse instead of
// resampling, cropping or padding. On failure the reason is in *error.
bool FrameArray(const uint8_t* grey, int width, int height, int dpi, bool exact, FramedPrint* frame,
                std::string* error);
bool FrameFile(const std::string& path, int dpi, bool exact, FramedPrint* frame, std::string* error);
// An encoded image held in memory, or 256 x 288 raw pixels.
bool FrameBytes(const uint8_t* data, size_t size, int dpi, bool exact, FramedPrint* frame, std::string* error);

}  // namespace revad::python
