#include "wsq/wsq_analysis.h"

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

void SplitRows_C(double* base, ptrdiff_t stride, int n, int rows, bool invert, std::vector<double>& work) {
    SplitRowsWith(base, stride, n, rows, invert, work);
}

void SplitColumns_C(double* base, ptrdiff_t stride, int width, int n, bool invert, double* copy) {
    SplitColumnsWith(base, stride, width, n, invert, copy);
}

namespace {
constexpr AnalysisForms kPlainForms = {.splitRows = SplitRows_C, .splitColumns = SplitColumns_C};
#if defined(__x86_64__)
constexpr AnalysisForms kAvx2Forms = {.splitRows = SplitRows_AVX2, .splitColumns = SplitColumns_AVX2};
constexpr AnalysisForms kAvx512Forms = {.splitRows = SplitRows_AVX512, .splitColumns = SplitColumns_AVX512};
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
    const AnalysisForms& forms = AnalysisFormsFor(CurrentCpuLevel(KernelSet::Wsq));
    std::vector<double> line;
    for (const Node& node : layout.nodes) {
        const Region& r = node.region;
        double* base = image + ptrdiff_t(r.y) * width + r.x;
        forms.splitRows(base, width, r.width, r.height, node.invertX, line);
        forms.splitColumns(base, width, r.width, r.height, node.invertY, work.data());
    }
}

}  // namespace revad::wsq
