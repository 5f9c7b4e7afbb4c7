#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "prep/estimate_fields.h"

namespace revad {

namespace {
// 180 / 3.1415926, not pi: stored templates carry orientations on these whole degrees.
constexpr double kDegreesPerRadian = 57.295780490442965;
}  // namespace

void BlockGradientSums(const uint8_t* image, int bx, int by, int* d, int* e) {
    int gxx = 0, gyy = 0, gxy = 0;
    for (int y = by * kBlockSize; y < by * kBlockSize + kBlockSize; ++y)
        for (int x = bx * kBlockSize; x < bx * kBlockSize + kBlockSize; ++x) {
            auto p = [image](int px, int py) { return static_cast<int>(image[PixelIndex(px, py)]); };
            const int gx = (p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1)) -
                           (p(x - 1, y - 1) + 2 * p(x - 1, y) + p(x - 1, y + 1));
            const int gy = (p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1)) -
                           (p(x - 1, y - 1) + 2 * p(x, y - 1) + p(x + 1, y - 1));
            gxx += gx * gx;
            gyy += gy * gy;
            gxy += gx * gy;
        }
    *d = gxx - gyy;
    *e = 2 * gxy;
}

namespace {

// Whole degrees of the four-quadrant arc tangent, halves away from zero.
int DoubledAngle(int mx, int my) {
    if (my == 0) return mx < 0 ? 180 : 0;
    if (mx == 0) return my > 0 ? 90 : -90;
    const double t = std::atan(static_cast<double>(my) / static_cast<double>(mx)) * kDegreesPerRadian;
    if (mx > 0) return my > 0 ? static_cast<int>(t + 0.5) : static_cast<int>(t - 0.5);
    return my < 0 ? static_cast<int>(t + 0.5) - 180 : 180 - static_cast<int>(0.5 - t);
}
}  // namespace

int ReducedToInt(double v) {
    // Negatives step one further down even when whole: the orientation codes of stored templates
    // rest on this rounding, and CoarsePairFast counts its halvings by the same rule.
    return v >= 0 ? static_cast<int>(v) : static_cast<int>(v - 1.0);
}

void CoarsePair(int d, int e, int* kx, int* ky) {
    double rd = d, re = e;
    while (rd > 63 || rd < -64 || re > 63 || re < -64) {
        rd *= 0.5;
        re *= 0.5;
    }
    *kx = ReducedToInt(rd);
    *ky = -ReducedToInt(re);
}

void CoarsePairFast(int d, int e, int* kx, int* ky) {
    // The halvings needed: the smallest n with -64 <= d / 2^n <= 63, and likewise for e. Halving
    // a double is exact, so scaling once by 2^-n gives the very values the loop reaches.
    auto fits = [](int64_t v, int n) { return v <= (int64_t{63} << n) && v >= -(int64_t{64} << n); };
    // A value of bit length L is at least 2^(L-1), which no fewer than L - 7 halvings bring
    // within 64; the search starts there and takes a step or two.
    const auto magnitude = [](int v) { return static_cast<uint32_t>(std::abs(int64_t{v})); };
    const int length = static_cast<int>(std::bit_width(std::max(magnitude(d), magnitude(e))));
    int n = length > 7 ? length - 7 : 0;
    while (!fits(d, n) || !fits(e, n)) ++n;
    // 2^-n built from its exponent bits: exactly what ldexp gives, without the library call.
    const double scale = std::bit_cast<double>(static_cast<uint64_t>(1023 - n) << 52);
    *kx = ReducedToInt(d * scale);
    *ky = -ReducedToInt(e * scale);
}

void UnitPair(int kx, int ky, int* ux, int* uy) {
    const int length = static_cast<int>(256.0 * std::sqrt(static_cast<double>(kx * kx + ky * ky)));
    const int x = length == 0 ? 0 : std::abs(kx) * 32768 / length;
    const int y = length == 0 ? 0 : std::abs(ky) * 32768 / length;
    *ux = kx >= 0 ? -x : x;
    *uy = ky >= 0 ? -y : y;
}

int MedianComponent(int* values, int n) {
    std::sort(values, values + n);
    if (n % 2 != 0) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {
// Orientation code 1..8 of a doubled angle in whole degrees.
constexpr int CodeOfAngle(int a) {
    double half = a * 0.5;
    if (half < 0) half -= 0.5;
    int h = static_cast<int>(half);
    if (h < 0) h += 180;
    int q = (h * 100 + 1125) / 2250;
    if (q >= 8) q -= 8;
    return q + 1;
}

// The rounded doubled angle A of a pair, folded into 0..90, moves the code on only where it
// reaches 23, 24, 67 or 68: these are the tangents of the angles (in the stored degree scale)
// that round to those values, A - 0.5 degrees.
constexpr double kCodeEdgeTangents[4] = {0.41421355452505154, 0.4348123666417279, 2.2998424227183425,
                                         2.4142134251478535};

// Indexed by quadrant (mx > 0, my > 0 | mx > 0, my < 0 | mx < 0, my > 0 | mx < 0, my < 0) and by
// how many edges the ratio |my / mx| lies above: the code of a doubled angle in that range.
struct CodesByEdges {
    uint8_t code[4][5];
};

constexpr CodesByEdges MakeCodesByEdges() {
    constexpr int folded[5] = {0, 23, 24, 67, 68};
    CodesByEdges t{};
    for (int e = 0; e < 5; ++e) {
        const int f = folded[e];
        t.code[0][e] = static_cast<uint8_t>(CodeOfAngle(f));
        t.code[1][e] = static_cast<uint8_t>(CodeOfAngle(-f));
        t.code[2][e] = static_cast<uint8_t>(CodeOfAngle(180 - f));
        t.code[3][e] = static_cast<uint8_t>(CodeOfAngle(f - 180));
    }
    return t;
}

constexpr CodesByEdges CODES_BY_EDGES = MakeCodesByEdges();
}  // namespace

int OrientationCode(int mx, int my) { return CodeOfAngle(DoubledAngle(mx, my)); }

int OrientationCodeFast(int mx, int my) {
    if (mx == 0 || my == 0) return OrientationCode(mx, my);
    const double u = std::abs(static_cast<double>(my) / static_cast<double>(mx));
    // A ratio within a billionth of an edge takes the arc tangent: there the rounding of the
    // angle could go either way. No ratio of two numbers up to 128 comes that near.
    int above = 0;
    bool near = false;
    for (const double edge : kCodeEdgeTangents) {
        near |= std::abs(u - edge) <= 1e-9 * edge;
        above += u > edge;
    }
    if (near) return OrientationCode(mx, my);
    return CODES_BY_EDGES.code[(mx < 0) * 2 + (my < 0)][above];
}

void SmoothUnitPairsAt(const int* ux, const int* uy, const BlockMask& blockMask, int bx, int by, int* mx, int* my) {
    int xs[25], ys[25];
    int n = 0;
    for (int wy = by - 2; wy <= by + 2; ++wy)
        for (int wx = bx - 2; wx <= bx + 2; ++wx) {
            if (wx < 0 || wx >= kBlockCols || blockMask[BlockIndex(wx, wy)] != 0) continue;
            xs[n] = ux[BlockIndex(wx, wy)];
            ys[n] = uy[BlockIndex(wx, wy)];
            ++n;
        }
    *mx = MedianComponent(xs, n);
    *my = MedianComponent(ys, n);
}

void SmoothUnitPairs_C(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my) {
    for (int by = 2; by <= 33; ++by)
        for (int bx = 1; bx <= 30; ++bx) {
            const int b = BlockIndex(bx, by);
            if (blockMask[b] == 0) SmoothUnitPairsAt(ux, uy, blockMask, bx, by, &mx[b], &my[b]);
        }
}

void UnitPairsRow_C(const int d[32], const int e[32], int ux[32], int uy[32]) {
    for (int bx = 0; bx < 32; ++bx) {
        int kx, ky;
        CoarsePairFast(d[bx], e[bx], &kx, &ky);
        UnitPair(kx, ky, &ux[bx], &uy[bx]);
    }
}

void GradientSumsRow_C(const uint8_t* image, int by, int d[32], int e[32]) {
    d[0] = e[0] = d[kBlockCols - 1] = e[kBlockCols - 1] = 0;
    for (int bx = 1; bx <= 30; ++bx) BlockGradientSums(image, bx, by, &d[bx], &e[bx]);
}

void EstimateOrientation(const uint8_t* image, const BlockMask& blockMask, OrientMap& orientMap) {
    int ux[kBlockCount] = {};
    int uy[kBlockCount] = {};
    for (int by = 1; by <= 34; ++by) {
        bool any = false;
        for (int bx = 1; bx <= 30; ++bx) any |= blockMask[BlockIndex(bx, by)] == 0;
        if (!any) continue;
        int rowD[kBlockCols], rowE[kBlockCols], rowX[kBlockCols], rowY[kBlockCols];
        Kernels().gradientSumsRow(image, by, rowD, rowE);
        Kernels().unitPairsRow(rowD, rowE, rowX, rowY);
        for (int bx = 1; bx <= 30; ++bx) {
            const int b = BlockIndex(bx, by);
            if (blockMask[b] != 0) continue;
            ux[b] = rowX[bx];
            uy[b] = rowY[bx];
        }
    }

    int mx[kBlockCount] = {};
    int my[kBlockCount] = {};
    Kernels().smoothUnitPairs(ux, uy, blockMask, mx, my);

    for (int b = 0; b < kBlockCount; ++b)
        orientMap[b] = blockMask[b] != 0 ? 0 : static_cast<uint8_t>(OrientationCodeFast(mx[b], my[b]));

    // Rows 1 and 34 have no smoothed pair of their own; they borrow the next row inward.
    for (int bx = 0; bx < kBlockCols; ++bx) {
        if (orientMap[BlockIndex(bx, 1)] != 0) orientMap[BlockIndex(bx, 1)] = orientMap[BlockIndex(bx, 2)];
        if (orientMap[BlockIndex(bx, 34)] != 0) orientMap[BlockIndex(bx, 34)] = orientMap[BlockIndex(bx, 33)];
    }
}

}  // namespace revad
