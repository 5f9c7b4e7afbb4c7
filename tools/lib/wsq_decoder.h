#pragma once
// Decoding of WSQ files, the wavelet-compressed grey images in which agencies
// keep 500 ppi fingerprints.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace revad::tooling {

struct WsqImage {
    int width = 0;
    int height = 0;
    // From the file's NISTCOM comment; 0 when it declares none.
    int ppi = 0;
    std::vector<uint8_t> pixels;
};

// Narrower images leave the deepest subbands too short for the filters to reflect at their edges.
inline constexpr int kMinWsqSide = 128;

// Whether the data starts with the WSQ start-of-image marker.
bool IsWsq(const uint8_t* data, size_t size);

// Decodes a whole WSQ file. Sides beyond maxSide are refused from the frame
// header, before any pixel memory is taken. On failure returns false and says
// why in one line in *error.
bool DecodeWsq(const uint8_t* data, size_t size, int maxSide, WsqImage* image, std::string* error);

}  // namespace revad::tooling
