#pragma once
// TIFF images (the usual output of scanners and of older fingerprint
// databases): 8- and 16-bit grey, or colour taken to grey, with the
// resolution of the resolution tags.
#include <cstddef>
#include <cstdint>
#include <string>

namespace revad::io {

struct LoadedImage;

bool IsTiff(const uint8_t* data, size_t size);
bool DecodeTiff(const uint8_t* data, size_t size, LoadedImage* image, std::string* error);

}  // namespace revad::io
