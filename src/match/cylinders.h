#pragma once
// Local structure of each minutia as a cylinder: a disc of cells around the
// minutia, turned with its direction, in stacked layers by direction. A cell of a
// layer is set when a neighbouring minutia lies near the cell and runs in about
// the layer's direction relative to the centre minutia. Cells off the print are
// not valid: nothing can be said of them. Two minutiae in the same place on the
// same finger have cylinders that agree wherever both are valid, whatever the
// placement of the finger.
#include <cstdint>

namespace revad::match {

struct PreparedTemplate;

constexpr int kCylinderRadius = 70;   // pixels at 500 dpi: about seven ridges
constexpr int kCylinderCells = 16;    // per side of the square around the disc
constexpr int kCylinderLayers = 6;    // directions, 60 degrees each
constexpr int kCylinderWords = kCylinderCells * kCylinderCells / 64;
constexpr int kSimilarityOne = 1024;  // cylinders that agree in every common cell

// Cells whose centre lies within the radius.
constexpr int DiscCells() {
    int n = 0;
    for (int j = 0; j < kCylinderCells; ++j)
        for (int i = 0; i < kCylinderCells; ++i) {
            const int u = 2 * i - kCylinderCells + 1, v = 2 * j - kCylinderCells + 1;
            n += u * u + v * v <= kCylinderCells * kCylinderCells;
        }
    return n;
}

// Cylinders sharing less of their disc than this say too little to be compared.
inline constexpr int kMinCommonCells = DiscCells() * 60 / 100;

struct Cylinder {
    int validCells;  // 0, and the cylinder empty, when too few to compare it with any other
    uint64_t valid[kCylinderWords];  // cells inside the disc and on the print
    uint64_t bits[kCylinderLayers][kCylinderWords];
};

// Fills t.cylinders; a minutia with too few valid cells or neighbours to say
// anything gets a cylinder without valid cells.
void BuildCylinders(PreparedTemplate& t);
// The same cylinders built as they are defined, every cell summing every
// neighbour: the plain form the one above is tested against.
void BuildCylindersCellByCell(PreparedTemplate& t);

}  // namespace revad::match
