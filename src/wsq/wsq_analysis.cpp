#include "wsq/wsq_analysis.h"

#include <algorithm>
#include <cstddef>

#include "wsq/wsq_split.h"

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

}  // namespace

void SplitNode_C(const double* src, double* dst, ptrdiff_t stride, int width, int height, bool invertX,
                 bool invertY, double* scratch) {
    SplitNodeWith(src, nullptr, dst, stride, width, height, invertX, invertY, scratch);
}

void SplitPixels_C(const uint8_t* src, const double* level, double* dst, ptrdiff_t stride, int width, int height,
                   bool invertX, bool invertY, double* scratch) {
    SplitNodeWith(src, level, dst, stride, width, height, invertX, invertY, scratch);
}

namespace {
constexpr AnalysisForms kPlainForms = {.splitNode = SplitNode_C, .splitPixels = SplitPixels_C};
#if defined(__x86_64__)
constexpr AnalysisForms kAvx2Forms = {.splitNode = SplitNode_AVX2, .splitPixels = SplitPixels_AVX2};
constexpr AnalysisForms kAvx512Forms = {.splitNode = SplitNode_AVX512, .splitPixels = SplitPixels_AVX512};
#endif
}  // namespace

// NEON's two lanes are the plain form's, vectorised by the compiler.
const AnalysisForms& AnalysisFormsFor(CpuLevel level) {
    switch (level) {
#if defined(__x86_64__)
        case CpuLevel::Avx512: return kAvx512Forms;
        case CpuLevel::Avx2: return kAvx2Forms;
#endif
        default: break;
    }
    return kPlainForms;
}

// Splits above each node, as BuildLayout links them: each node reads its
// parent's output, so the nodes of even depth write to the other array and
// those of odd depth back to the image.
constexpr std::array<int, kNodeCount> kDepth = {0, 1, 1, 1, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 3, 4};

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

namespace {

// Splits the nodes after the first, whose output is in other, and brings the
// deepest node's output back into the coefficients.
void SplitBelowTheWhole(double* coefficients, double* other, int width, const Layout& layout, double* scratch,
                        const AnalysisForms& forms) {
    for (size_t k = 1; k < layout.nodes.size(); ++k) {
        const Region& r = layout.nodes[k].region;
        const ptrdiff_t at = ptrdiff_t(r.y) * width + r.x;
        const bool even = kDepth[k] % 2 == 0;
        forms.splitNode((even ? coefficients : other) + at, (even ? other : coefficients) + at, width, r.width,
                        r.height, layout.nodes[k].invertX, layout.nodes[k].invertY, scratch);
    }
    const Region& deepest = layout.nodes[kNodeCount - 1].region;
    static_assert(kDepth[kNodeCount - 1] % 2 == 0);
    for (int y = deepest.y; y < deepest.y + deepest.height; ++y) {
        const ptrdiff_t at = ptrdiff_t(y) * width + deepest.x;
        std::copy(other + at, other + at + deepest.width, coefficients + at);
    }
}

// Room for the other array and a node split's scratch, after it.
double* Room(const Layout& layout, std::vector<double>& work) {
    const Region& whole = layout.nodes[0].region;
    const size_t need = size_t(whole.width) * size_t(whole.height) + SplitScratchSize(whole.width);
    if (work.size() < need) work.resize(need);
    return work.data();
}

}  // namespace

void Analyse(double* image, int width, const Layout& layout, std::vector<double>& work) {
    double* const other = Room(layout, work);
    double* const scratch = other + size_t(width) * size_t(layout.nodes[0].region.height);
    const AnalysisForms& forms = AnalysisFormsFor(CurrentCpuLevel(KernelSet::Wsq));
    const Node& whole = layout.nodes[0];
    forms.splitNode(image, other, width, whole.region.width, whole.region.height, whole.invertX, whole.invertY,
                    scratch);
    SplitBelowTheWhole(image, other, width, layout, scratch, forms);
}

void AnalysePixels(const uint8_t* pixels, const std::array<double, 256>& level, double* coefficients, int width,
                   const Layout& layout, std::vector<double>& work) {
    double* const other = Room(layout, work);
    double* const scratch = other + size_t(width) * size_t(layout.nodes[0].region.height);
    const AnalysisForms& forms = AnalysisFormsFor(CurrentCpuLevel(KernelSet::Wsq));
    const Node& whole = layout.nodes[0];
    forms.splitPixels(pixels, level.data(), other, width, whole.region.width, whole.region.height, whole.invertX,
                      whole.invertY, scratch);
    SplitBelowTheWhole(coefficients, other, width, layout, scratch, forms);
}

}  // namespace revad::wsq
