#include "wsq/wsq_analysis.h"

#include <algorithm>
#include <cstddef>

namespace revad::wsq {

namespace {

// Quadrant q of a node (0 top left, 1 top right, 2 bottom left, 3 bottom right).
// An odd side gives the extra sample to the low band, wherever that band is stored.
Region Quadrant(const Node& node, int q) {
    const Region& r = node.region;
    const int left = node.invertX ? r.width / 2 : (r.width + 1) / 2;
    const int top = node.invertY ? r.height / 2 : (r.height + 1) / 2;
    Region out;
    out.x = r.x + ((q & 1) != 0 ? left : 0);
    out.width = (q & 1) != 0 ? r.width - left : left;
    out.y = r.y + ((q & 2) != 0 ? top : 0);
    out.height = (q & 2) != 0 ? r.height - top : top;
    return out;
}

// The line reflected about its first and last samples, which are not repeated.
int Reflect(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

constexpr int kReach = int(kLowPass.size()) - 1;  // samples either side that a filter reads

// Splits each row of a region into ceil(n / 2) low and floor(n / 2) high
// coefficients, written back in their bands' places. The reflected row is
// taken apart into its even and odd samples, so that each filter reads along
// memory; every sum adds its products in the same order, whatever the
// compiler vectorises.
void SplitRows(double* base, ptrdiff_t stride, int n, int rows, bool invert, std::vector<double>& work) {
    const int lowLength = (n + 1) / 2, highLength = n / 2;
    const int lowAt = invert ? highLength : 0, highAt = invert ? 0 : lowLength;
    // Sample 2i + j of the reflected row is even[i + j / 2] for even j, odd[i + (j - 1) / 2] for odd j.
    constexpr int kMargin = kReach / 2 + 1;
    const int half = lowLength + 2 * kMargin;
    work.resize(size_t(2 * half));
    double* const even = work.data() + kMargin;
    double* const odd = work.data() + half + kMargin;
    for (int y = 0; y < rows; ++y) {
        double* line = base + y * stride;
        // Only the margins reflect: pair i lies inside the row for i < n / 2.
        const auto reflected = [&](int i) {
            even[i] = line[Reflect(2 * i, n)];
            odd[i] = line[Reflect(2 * i + 1, n)];
        };
        for (int i = -kMargin; i < 0; ++i) reflected(i);
        for (int i = 0; i < n / 2; ++i) {
            even[i] = line[2 * i];
            odd[i] = line[2 * i + 1];
        }
        for (int i = n / 2; i < lowLength + kMargin; ++i) reflected(i);
        double* __restrict low = line + lowAt;
        for (int i = 0; i < lowLength; ++i) {
            double sum = kLowPass[0] * even[i];
            sum += kLowPass[1] * (odd[i - 1] + odd[i]);
            sum += kLowPass[2] * (even[i - 1] + even[i + 1]);
            sum += kLowPass[3] * (odd[i - 2] + odd[i + 1]);
            sum += kLowPass[4] * (even[i - 2] + even[i + 2]);
            low[i] = sum;
        }
        double* __restrict high = line + highAt;
        for (int i = 0; i < highLength; ++i) {
            double sum = kHighPass[0] * odd[i];
            sum += kHighPass[1] * (even[i] + even[i + 1]);
            sum += kHighPass[2] * (odd[i - 1] + odd[i + 1]);
            sum += kHighPass[3] * (even[i - 1] + even[i + 2]);
            high[i] = sum;
        }
    }
}

// The same down each column, a whole row of outputs at a time so that the
// inner loop runs along memory. copy has room for the region.
void SplitColumns(double* base, ptrdiff_t stride, int width, int n, bool invert, double* copy) {
    for (int y = 0; y < n; ++y)
        std::copy(base + y * stride, base + y * stride + width, copy + size_t(y) * size_t(width));
    const auto row = [&](int j) -> const double* { return copy + size_t(Reflect(j, n)) * size_t(width); };
    const int lowLength = (n + 1) / 2, highLength = n / 2;
    const int lowAt = invert ? highLength : 0, highAt = invert ? 0 : lowLength;
    for (int i = 0; i < lowLength; ++i) {
        const int c = 2 * i;
        const double *__restrict r0 = row(c), *__restrict a1 = row(c - 1), *__restrict b1 = row(c + 1),
                                 *__restrict a2 = row(c - 2), *__restrict b2 = row(c + 2),
                                 *__restrict a3 = row(c - 3), *__restrict b3 = row(c + 3),
                                 *__restrict a4 = row(c - 4), *__restrict b4 = row(c + 4);
        double* __restrict out = base + ptrdiff_t(lowAt + i) * stride;
        for (int x = 0; x < width; ++x) {
            double sum = kLowPass[0] * r0[x];
            sum += kLowPass[1] * (a1[x] + b1[x]);
            sum += kLowPass[2] * (a2[x] + b2[x]);
            sum += kLowPass[3] * (a3[x] + b3[x]);
            sum += kLowPass[4] * (a4[x] + b4[x]);
            out[x] = sum;
        }
    }
    for (int i = 0; i < highLength; ++i) {
        const int c = 2 * i + 1;
        const double *__restrict r0 = row(c), *__restrict a1 = row(c - 1), *__restrict b1 = row(c + 1),
                                 *__restrict a2 = row(c - 2), *__restrict b2 = row(c + 2),
                                 *__restrict a3 = row(c - 3), *__restrict b3 = row(c + 3);
        double* __restrict out = base + ptrdiff_t(highAt + i) * stride;
        for (int x = 0; x < width; ++x) {
            double sum = kHighPass[0] * r0[x];
            sum += kHighPass[1] * (a1[x] + b1[x]);
            sum += kHighPass[2] * (a2[x] + b2[x]);
            sum += kHighPass[3] * (a3[x] + b3[x]);
            out[x] = sum;
        }
    }
}

}  // namespace

Layout BuildLayout(int width, int height) {
    Layout l;
    auto& n = l.nodes;
    n[0].region = {0, 0, width, height};
    auto child = [&](int node, int parent, int q) {
        n[size_t(node)].region = Quadrant(n[size_t(parent)], q);
        n[size_t(node)].invertX = (q & 1) != 0;
        n[size_t(node)].invertY = (q & 2) != 0;
    };
    child(1, 0, 0), child(2, 0, 1), child(3, 0, 2);
    child(14, 1, 0), child(4, 1, 1), child(5, 1, 2);
    for (int q = 0; q < 4; ++q) child(6 + q, 4, q), child(10 + q, 5, q), child(15 + q, 14, q);
    child(19, 15, 0);

    // Coarse to fine.
    size_t k = 0;
    for (int q = 0; q < 4; ++q) l.subbands[k++] = Quadrant(n[19], q);
    for (int q = 1; q < 4; ++q) l.subbands[k++] = Quadrant(n[15], q);
    for (int node : {16, 17, 18, 6, 7, 8, 9, 10, 11, 12, 13})
        for (int q = 0; q < 4; ++q) l.subbands[k++] = Quadrant(n[size_t(node)], q);
    l.subbands[k++] = Quadrant(n[1], 3);
    for (int node : {2, 3})
        for (int q = 0; q < 4; ++q) l.subbands[k++] = Quadrant(n[size_t(node)], q);
    return l;
}

void Analyse(double* image, int width, const Layout& layout, std::vector<double>& work) {
    const Region& whole = layout.nodes[0].region;
    const size_t room = size_t(whole.width) * size_t(whole.height);
    if (work.size() < room) work.resize(room);
    std::vector<double> line;
    for (const Node& node : layout.nodes) {
        const Region& r = node.region;
        double* base = image + ptrdiff_t(r.y) * width + r.x;
        SplitRows(base, width, r.width, r.height, node.invertX, line);
        SplitColumns(base, width, r.width, r.height, node.invertY, work.data());
    }
}

}  // namespace revad::wsq
