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

// One line of n samples, every stride-th of line, split into ceil(n / 2) low
// and floor(n / 2) high coefficients, written back in their bands' places.
void SplitLine(double* line, ptrdiff_t stride, int n, bool invert, std::vector<double>& in) {
    in.resize(size_t(n));
    for (int i = 0; i < n; ++i) in[size_t(i)] = line[i * stride];
    const auto at = [&](int i) { return in[size_t(Reflect(i, n))]; };
    const int lowLength = (n + 1) / 2, highLength = n / 2;
    const int lowAt = invert ? highLength : 0, highAt = invert ? 0 : lowLength;
    for (int i = 0; i < lowLength; ++i) {
        const int c = 2 * i;
        double sum = kLowPass[0] * at(c);
        for (int k = 1; k < int(kLowPass.size()); ++k) sum += kLowPass[size_t(k)] * (at(c - k) + at(c + k));
        line[(lowAt + i) * stride] = sum;
    }
    for (int i = 0; i < highLength; ++i) {
        const int c = 2 * i + 1;
        double sum = kHighPass[0] * at(c);
        for (int k = 1; k < int(kHighPass.size()); ++k) sum += kHighPass[size_t(k)] * (at(c - k) + at(c + k));
        line[(highAt + i) * stride] = sum;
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

void Analyse(std::vector<double>& image, int width, const Layout& layout) {
    std::vector<double> line;
    for (const Node& node : layout.nodes) {
        const Region& r = node.region;
        double* base = image.data() + ptrdiff_t(r.y) * width + r.x;
        for (int y = 0; y < r.height; ++y) SplitLine(base + ptrdiff_t(y) * width, 1, r.width, node.invertX, line);
        for (int x = 0; x < r.width; ++x) SplitLine(base + x, width, r.height, node.invertY, line);
    }
}

}  // namespace revad::wsq
