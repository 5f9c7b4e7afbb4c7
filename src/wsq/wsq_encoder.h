#pragma once
// WSQ compression of grey fingerprint images: the 9/7 wavelet analysis into 64
// subbands, bin widths chosen per image for a target bit rate, and Huffman
// tables built from the image's own coefficients.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace revad::wsq {

// Narrower images leave the deepest subbands too short for the filters to reflect at their edges.
inline constexpr int kMinEncodeSide = 128;
// The frame header holds each side in 16 bits.
inline constexpr int kMaxEncodeSide = 65535;
// Bits per pixel: 0.75 is about 15:1, the rate agencies keep prints at.
inline constexpr double kDefaultBitrate = 0.75;
inline constexpr double kMaxBitrate = 8.0;

// Compresses width x height grey pixels (rows top down, no padding) at about
// bitrate bits per pixel; ppi goes into the file's comment (0: unknown). The
// same pixels and arguments give the same bytes on every platform. On failure
// returns false and says why in one line in *error.
bool EncodeWsq(const uint8_t* pixels, int width, int height, int ppi, double bitrate, std::vector<uint8_t>* out,
               std::string* error);

}  // namespace revad::wsq
