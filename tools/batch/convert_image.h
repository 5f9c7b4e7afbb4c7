#pragma once
// `revad convert`: an input image as the tool reads it, before any resampling
// or framing, written as a plain grey picture.
#include <string>

namespace revad::tooling {

// Why the tool cannot write this output name (its extension picks the format),
// or empty when it can.
std::string ConvertOutputProblem(const std::string& output);

// The output's extension picks the format: .pgm, .png, or .wsq compressed at
// about bitrate bits per pixel.
bool ConvertImage(const std::string& input, const std::string& output, double bitrate, std::string* error);

}  // namespace revad::tooling
