#pragma once
// The WSQ subband layout and the wavelet synthesis that joins the subbands
// back into an image.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace revad::io::wsq {

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// A node of the decomposition: a region split once in each direction into a
// low and a high band; an inverted direction stores the high band first.
struct Node {
    Region region;
    bool invertX = false;
    bool invertY = false;
};

inline constexpr int kNodeCount = 20;
// Subbands 60 to 63 (the finest diagonal detail) are never transmitted.
inline constexpr int kSubbandCount = 60;

inline constexpr int kImagePadding = 16;  // at least the row padding of the synthesis

struct Layout {
    std::array<Node, kNodeCount> nodes;
    std::array<Region, kSubbandCount> subbands;
    Region unsent;  // where subbands 60 to 63 would be: zero, and never read
};

Layout BuildLayout(int width, int height);

// A quantised coefficient's reconstruction point: centre of the way into its bin,
// beyond the half zero bin; a zero coefficient gives 0.
inline float Dequantize(int16_t c, float q, float centre, float halfZero) {
    const float sign = float((c > 0) - (c < 0));
    return q * (float(c) - sign * centre) + sign * halfZero;
}

// Synthesis filters: odd lengths, symmetric about their centre.
struct Filters {
    std::vector<float> low;
    std::vector<float> high;
};

// Joins every node, deepest first, in place in the width x height coefficients,
// which are followed by kImagePadding floats of room (the unsent region is taken
// as zero whatever it holds), and writes the grey levels
// of the image to grey (width x height bytes): the synthesised value times scale
// plus shift. False when a band is too short for the filters. work is working
// memory, grown as needed and kept by the caller.
bool Reconstruct(float* image, int width, int height, const Layout& layout, const Filters& filters, float scale,
                 float shift, uint8_t* grey, std::vector<float>& work, std::string* error);

}  // namespace revad::io::wsq
