// Building the cylinders of a prepared template. The contribution of a
// neighbour to a cell falls off with its distance from the cell centre and with
// the gap between its relative direction and the layer's, both as Gaussians; a
// cell is set where the contributions add up to more than a small threshold. The
// Gaussians are tabulated when compiling, with nothing but the four basic
// operations, so the tables are the same on every platform.
#include "match/cylinders.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "match/match_kernels.h"
#include "match/prepared_template.h"

namespace revad::match {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrtTwoPi = 2.50662827463100050242;
constexpr double kSpatialSigma = 28.0 / 3.0;          // pixels
constexpr double kDirectionSigma = 2.0 * kPi / 9.0;   // 40 degrees
constexpr int kNeighbourReach = 28;                   // three spatial sigmas, pixels
constexpr int kSpatialShift = 24;                     // spatial weights in 2^-24
constexpr int kDirectionShift = 16;                   // directional weights in 2^-16
constexpr int64_t kCellThreshold = int64_t(0.01 * double(int64_t(1) << (kSpatialShift + kDirectionShift)));
constexpr int kMinNeighbours = 2;      // minutiae within the cylinder's reach
// The nearest this many within reach make a cylinder: a print has at most 42
// in the test prints, crowded minutiae up to 127, each costing every cell.
constexpr int kMaxNeighbours = 48;

constexpr double Exp(double x) {
    // exp(x) for x <= 0: a series on x / 2^k, squared back k times.
    int k = 0;
    while (x < -0.5) x /= 2, ++k;
    double term = 1, sum = 1;
    for (int i = 1; i < 24; ++i) term *= x / i, sum += term;
    while (k-- > 0) sum *= sum;
    return sum;
}

struct SpatialTable {
    int32_t w[kNeighbourReach * kNeighbourReach + 1];
};

constexpr SpatialTable MakeSpatial() {
    SpatialTable t{};
    for (int d2 = 0; d2 <= kNeighbourReach * kNeighbourReach; ++d2) {
        const double g = Exp(-double(d2) / (2 * kSpatialSigma * kSpatialSigma)) / (kSpatialSigma * kSqrtTwoPi);
        t.w[d2] = int32_t(g * double(1 << kSpatialShift) + 0.5);
    }
    return t;
}

struct DirectionTable {
    int32_t w[kCylinderLayers][256];
};

// The Gaussian of the direction gap integrated over each layer's span, as a sum
// over points in the span. Every point and every relative direction lies on a
// grid of 768ths of a turn, so the Gaussian is evaluated once per grid point.
constexpr DirectionTable MakeDirection() {
    constexpr int kSteps = 16;  // points a layer
    constexpr int kGrid = 768;
    static_assert(kGrid % (2 * kSteps * kCylinderLayers) == 0 && kGrid % 256 == 0);
    double gaussian[kGrid] = {};  // at a gap of j - kGrid / 2 grid steps
    for (int j = 0; j < kGrid; ++j) {
        const double gap = (j - kGrid / 2) * 2 * kPi / kGrid;
        gaussian[j] = Exp(-gap * gap / (2 * kDirectionSigma * kDirectionSigma));
    }
    DirectionTable t{};
    for (int k = 0; k < kCylinderLayers; ++k)
        for (int rel = 0; rel < 256; ++rel) {
            double sum = 0;
            for (int s = 0; s < kSteps; ++s) {
                // Point s of layer k minus the relative direction, in grid steps from -half a turn.
                const int point = (2 * (k * kSteps + s) + 1) * (kGrid / (2 * kSteps * kCylinderLayers));
                const int gap = ((point - rel * (kGrid / 256)) % kGrid + kGrid) % kGrid;
                sum += gaussian[gap];
            }
            const double span = 2 * kPi / kCylinderLayers;
            t.w[k][rel] = int32_t(sum * span / kSteps / (kDirectionSigma * kSqrtTwoPi) * double(1 << kDirectionShift) + 0.5);
        }
    return t;
}

constexpr SpatialTable kSpatial = MakeSpatial();
constexpr DirectionTable kDirection = MakeDirection();

// The spatial weights again as doubles, for the sums below.
struct SpatialDoubles {
    double w[kNeighbourReach * kNeighbourReach + 1];
};
constexpr SpatialDoubles MakeSpatialDoubles() {
    SpatialDoubles t{};
    for (int d2 = 0; d2 <= kNeighbourReach * kNeighbourReach; ++d2) t.w[d2] = double(kSpatial.w[d2]);
    return t;
}
constexpr SpatialDoubles kSpatialDoubles = MakeSpatialDoubles();

constexpr int32_t LargestDirectionWeight() {
    int32_t largest = 0;
    for (const auto& layer : kDirection.w)
        for (int32_t w : layer) largest = std::max(largest, w);
    return largest;
}

}  // namespace

namespace {

// The neighbours a cylinder is built from: those within its reach, the nearest
// kMaxNeighbours when more. Fewer than kMinNeighbours leave it without cells.
int NearNeighbours(const PreparedTemplate& t, int m, int* near) {
    constexpr int kReach = kCylinderRadius + kNeighbourReach;
    int nearCount = 0;
    for (int k = 0; k < t.n; ++k) {
        if (k == m) continue;
        const int64_t dx = t.x[k] - t.x[m], dy = t.y[k] - t.y[m];
        if (dx * dx + dy * dy <= int64_t(kReach) * kReach) near[nearCount++] = k;
    }
    if (nearCount > kMaxNeighbours) {
        // Nearest first, ties by index.
        int64_t keys[kMaxPrepared];
        for (int q = 0; q < nearCount; ++q) {
            const int64_t dx = t.x[near[q]] - t.x[m], dy = t.y[near[q]] - t.y[m];
            keys[q] = (dx * dx + dy * dy) << 8 | near[q];
        }
        std::nth_element(keys, keys + kMaxNeighbours, keys + nearCount);
        for (int q = 0; q < kMaxNeighbours; ++q) near[q] = int(keys[q] & 255);
        nearCount = kMaxNeighbours;
    }
    return nearCount;
}

// Offset of the centre of cell (i, j) from the minutia, in sixteenths of a
// pixel, for a minutia of cosine c and sine s; false outside the disc.
bool CellCentre(int i, int j, int c, int s, int* ox, int* oy) {
    const int u = 2 * i - kCylinderCells + 1, v = 2 * j - kCylinderCells + 1;
    if (u * u + v * v > kCylinderCells * kCylinderCells) return false;
    // u, v in half cells.
    const int hu = u * kCylinderRadius * 16 / kCylinderCells, hv = v * kCylinderRadius * 16 / kCylinderCells;
    *ox = (hu * c - hv * s + 8192) >> 14;
    *oy = (hu * s + hv * c + 8192) >> 14;
    return true;
}

// The cells of the disc with their centres in the minutia's own frame, in half
// cells times the sixteenths of a pixel a half cell spans.
struct DiscCell {
    int16_t cell, hu, hv;
};
struct DiscCellTable {
    DiscCell cells[DiscCells()];
};
constexpr DiscCellTable MakeDiscCells() {
    DiscCellTable t{};
    int n = 0;
    for (int j = 0; j < kCylinderCells; ++j)
        for (int i = 0; i < kCylinderCells; ++i) {
            const int u = 2 * i - kCylinderCells + 1, v = 2 * j - kCylinderCells + 1;
            if (u * u + v * v > kCylinderCells * kCylinderCells) continue;
            t.cells[n++] = {int16_t(j * kCylinderCells + i), int16_t(u * kCylinderRadius * 16 / kCylinderCells),
                            int16_t(v * kCylinderRadius * 16 / kCylinderCells)};
        }
    return t;
}
constexpr DiscCellTable kDiscCells = MakeDiscCells();

// Squared distance of a neighbour from a cell centre, in pixels, rounded, as
// the spatial table indexes it.
int CellDistance2(int ex, int ey) { return (ex * ex + ey * ey + 128) >> 8; }

}  // namespace

void BuildCylindersCellByCell(PreparedTemplate& t) {
    t.cylinders.assign(size_t(t.n), Cylinder{});
    for (int m = 0; m < t.n; ++m) {
        Cylinder& cyl = t.cylinders[size_t(m)];
        int near[kMaxPrepared];
        const int nearCount = NearNeighbours(t, m, near);
        if (nearCount < kMinNeighbours) continue;
        const int c = Cosine(t.angle[m]), s = Sine(t.angle[m]);
        int validCells = 0;
        for (int j = 0; j < kCylinderCells; ++j)
            for (int i = 0; i < kCylinderCells; ++i) {
                int ox, oy;
                if (!CellCentre(i, j, c, s, &ox, &oy)) continue;
                const int cx = t.x[m] * 16 + ox, cy = t.y[m] * 16 + oy;
                if (!t.OnPrint((cx + 8) >> 4, (cy + 8) >> 4)) continue;
                const int cell = j * kCylinderCells + i;
                cyl.valid[cell >> 6] |= uint64_t(1) << (cell & 63);
                ++validCells;
                int64_t sum[kCylinderLayers] = {};
                for (int q = 0; q < nearCount; ++q) {
                    const int k = near[q];
                    const int d2 = CellDistance2(t.x[k] * 16 - cx, t.y[k] * 16 - cy);
                    if (d2 > kNeighbourReach * kNeighbourReach) continue;
                    const int rel = uint8_t(t.angle[k] - t.angle[m]);
                    for (int layer = 0; layer < kCylinderLayers; ++layer)
                        sum[layer] += int64_t(kSpatial.w[d2]) * kDirection.w[layer][rel];
                }
                for (int layer = 0; layer < kCylinderLayers; ++layer)
                    if (sum[layer] > kCellThreshold) cyl.bits[layer][cell >> 6] |= uint64_t(1) << (cell & 63);
            }
        // Too little on the print to share enough cells with any other cylinder.
        cyl.validCells = validCells;
        if (validCells < kMinCommonCells) cyl = Cylinder{};
    }
}

void BuildCylinders(PreparedTemplate& t) {
    // Each neighbour adds to the few cells within its reach rather than every
    // cell testing every neighbour. The sums are of whole numbers below 2^53,
    // so doubles hold them exactly, in any order, two layers to a vector.
    static_assert(kSpatial.w[0] < (1 << 21) && LargestDirectionWeight() < (1 << 17) &&
                  kMaxNeighbours * int64_t(1 << 21) * (1 << 17) < int64_t(1) << 53);
    constexpr int kCells = kCylinderCells * kCylinderCells;
    // A cell off the disc or off the print sits this far out: no neighbour
    // reaches it, and a neighbour's offset (under kFar) keeps the squares in an int.
    constexpr int kFar = 20000;
    static_assert(int64_t(2 * kFar) * (2 * kFar) < INT32_MAX);
    using Pair = double __attribute__((vector_size(16)));
    constexpr int kPairs = kCylinderLayers / 2;
    static_assert(kCylinderLayers % 2 == 0);
    Pair sum[kCells][kPairs] = {};  // left zero for the next minutia
    t.cylinders.assign(size_t(t.n), Cylinder{});
    for (int m = 0; m < t.n; ++m) {
        Cylinder& cyl = t.cylinders[size_t(m)];
        int near[kMaxPrepared];
        const int nearCount = NearNeighbours(t, m, near);
        if (nearCount < kMinNeighbours) continue;
        const int c = Cosine(t.angle[m]), s = Sine(t.angle[m]);
        int16_t ox[kCells], oy[kCells];
        std::fill_n(ox, kCells, int16_t(kFar));
        std::fill_n(oy, kCells, int16_t(kFar));
        int validCells = 0;
        for (const DiscCell& d : kDiscCells.cells) {
            const int dx = (d.hu * c - d.hv * s + 8192) >> 14, dy = (d.hu * s + d.hv * c + 8192) >> 14;
            if (!t.OnPrint((t.x[m] * 16 + dx + 8) >> 4, (t.y[m] * 16 + dy + 8) >> 4)) continue;
            ox[d.cell] = int16_t(dx), oy[d.cell] = int16_t(dy);
            cyl.valid[d.cell >> 6] |= uint64_t(1) << (d.cell & 63);
            ++validCells;
        }
        uint64_t touched[kCylinderWords] = {};
        for (int q = 0; q < nearCount; ++q) {
            const int k = near[q];
            const int rel = uint8_t(t.angle[k] - t.angle[m]);
            Pair weight[kPairs];
            for (int p = 0; p < kPairs; ++p)
                weight[p] = Pair{double(kDirection.w[2 * p][rel]), double(kDirection.w[2 * p + 1][rel])};
            // The neighbour in the cylinder's own frame, to bound the cells it can
            // reach: a cell's centre lies within a sixteenth of a pixel of where
            // the frame puts it, so a pixel more than the reach loses none.
            const int ex = (t.x[k] - t.x[m]) * 16, ey = (t.y[k] - t.y[m]) * 16;
            const int lu = (ex * c + ey * s) >> 14, lv = (ey * c - ex * s) >> 14;
            constexpr int kBound = (kNeighbourReach + 1) * 16;
            constexpr int kCellWidth = 2 * kCylinderRadius * 16 / kCylinderCells;
            static_assert(kCellWidth * kCylinderCells == 2 * kCylinderRadius * 16);
            // Cell i's centre lies (i - 7.5) cell widths along; kept positive for the divisions.
            constexpr int kShift = kCylinderCells * kCellWidth;
            const auto first = [](int l) {
                return std::max(0, (2 * (l - kBound) + (kCylinderCells - 1) * kCellWidth + 2 * kShift + 2 * kCellWidth - 1) /
                                           (2 * kCellWidth) - kCylinderCells);
            };
            const auto last = [](int l) {
                return std::min(kCylinderCells - 1,
                                (2 * (l + kBound) + (kCylinderCells - 1) * kCellWidth + 2 * kShift) / (2 * kCellWidth) -
                                    kCylinderCells);
            };
            const int i0 = first(lu), i1 = last(lu), j0 = first(lv), j1 = last(lv);
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const int cell = j * kCylinderCells + i;
                    const int d2 = CellDistance2(ex - ox[cell], ey - oy[cell]);
                    if (d2 > kNeighbourReach * kNeighbourReach) continue;
                    touched[cell >> 6] |= uint64_t(1) << (cell & 63);
                    const double w = kSpatialDoubles.w[d2];
                    for (int p = 0; p < kPairs; ++p) sum[cell][p] += w * weight[p];
                }
        }
        constexpr double kThreshold = double(kCellThreshold);
        for (int word = 0; word < kCylinderWords; ++word)
            // Only valid cells are reached; those no neighbour reached stay empty.
            for (uint64_t left = touched[word]; left != 0; left &= left - 1) {
                const int cell = word * 64 + std::countr_zero(left);
                const uint64_t bit = uint64_t(1) << (cell & 63);
                for (int p = 0; p < kPairs; ++p) {
                    const auto above = sum[cell][p] > kThreshold;  // all ones where it is
                    cyl.bits[2 * p][word] |= bit & uint64_t(above[0]);
                    cyl.bits[2 * p + 1][word] |= bit & uint64_t(above[1]);
                    sum[cell][p] = Pair{};
                }
            }
        // Too little on the print to share enough cells with any other cylinder.
        cyl.validCells = validCells;
        if (validCells < kMinCommonCells) cyl = Cylinder{};
    }
}

namespace {

// Popcounts of the (ordinary or instruction-set specific) caller.
__attribute__((always_inline)) inline int SimilarityBody(const Cylinder& a, const Cylinder& b) {
    if (a.validCells == 0 || b.validCells == 0) return -1;
    uint64_t common[kCylinderWords];
    int commonCells = 0;
    for (int w = 0; w < kCylinderWords; ++w) {
        common[w] = a.valid[w] & b.valid[w];
        commonCells += __builtin_popcountll(common[w]);
    }
    if (commonCells < kMinCommonCells) return -1;
    // Cells set in either and in both: the set cells of the two are their sum,
    // those they disagree on their difference. Two counts a word instead of three.
    int either = 0, both = 0;
    for (int k = 0; k < kCylinderLayers; ++k)
        for (int w = 0; w < kCylinderWords; ++w) {
            const uint64_t x = a.bits[k][w], y = b.bits[k][w];
            either += __builtin_popcountll((x | y) & common[w]);
            both += __builtin_popcountll(x & y & common[w]);
        }
    if (either + both == 0) return -1;
    return kSimilarityOne - kSimilarityOne * (either - both) / (either + both);
}

}  // namespace

int CylinderSimilarity_C(const Cylinder& a, const Cylinder& b) { return SimilarityBody(a, b); }

#if defined(__x86_64__)
// The same counts with the processor's population-count instruction.
__attribute__((target("popcnt"))) int CylinderSimilarity_Popcnt(const Cylinder& a, const Cylinder& b) {
    return SimilarityBody(a, b);
}
#endif

}  // namespace revad::match
