#pragma once
// Turns what Python hands in into the 256 x 288 frame the pipeline takes, with
// the same reading and framing rules as the command-line tool.
#include <cstdint>
#include <string>
#include <vector>

namespace revad::python {

// dpi 0: the file header's plausible value, else 500. exact: refuse instead of
// resampling, cropping or padding. On failure the reason is in *error.
bool FrameArray(const uint8_t* grey, int width, int height, int dpi, bool exact, std::vector<uint8_t>* frame,
                std::string* error);
bool FrameFile(const std::string& path, int dpi, bool exact, std::vector<uint8_t>* frame, std::string* error);

}  // namespace revad::python
