#pragma once
// The subband layout of a WSQ image and the 9/7 wavelet analysis that splits
// the image into it.
#include <array>
#include <cstdint>
#include <vector>

namespace revad::wsq {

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
inline constexpr int kSentSubbands = 60;

struct Layout {
    std::array<Node, kNodeCount> nodes;  // every parent before its children
    std::array<Region, kSentSubbands> subbands;  // in the order their coefficients are sent
};

Layout BuildLayout(int width, int height);

// Analysis filters, from the centre tap out; both are symmetric. The low-pass
// filter sits on the even samples, the high-pass on the odd ones.
inline constexpr std::array<double, 5> kLowPass = {0.85269867900940, 0.37740285561265, -0.11062440441842,
                                                  -0.02384946501938, 0.03782845550699};
inline constexpr std::array<double, 4> kHighPass = {0.78848561640566, -0.41809227322221, -0.04068941760956,
                                                   0.06453888262894};

// Splits every node, the whole image first, into the coefficients (width to a
// row), which start as the normalised image; the quarter of subbands 60 to 63,
// never sent, keeps its samples. work is working memory, grown as needed and
// kept by the caller.
void Analyse(double* image, int width, const Layout& layout, std::vector<double>& work);
// The same from grey pixels, each standing for level[pixel]: the coefficients
// as Analyse gives them for those values, but for the quarter of subbands 60
// to 63, left as it was.
void AnalysePixels(const uint8_t* pixels, const std::array<double, 256>& level, double* coefficients, int width,
                   const Layout& layout, std::vector<double>& work);

}  // namespace revad::wsq
