#include "io/wsq_wavelet.h"

#include "common/cpu_features.h"
#include "io/wsq_join.h"

#include <algorithm>
#include <cstddef>

namespace revad::io::wsq {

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

// Mirrors a band index into the band. At a whole-sample edge the edge sample is
// the mirror's centre; at a half-sample edge it is repeated. -1 when the band is
// too short for one reflection.
int Mirror(int i, int length, bool repeatLeft, bool repeatRight) {
    if (i < 0) i = repeatLeft ? -i - 1 : -i;
    if (i >= length) i = repeatRight ? 2 * length - 1 - i : 2 * length - 2 - i;
    return i >= 0 && i < length ? i : -1;
}

// The low band holds ceil(n / 2) samples and the high band floor(n / 2). Output
// samples alternate between the two phases of each filter; sample 0 starts on
// the phase given by the filter length, and each filter reaches back to where
// its window, centred on the output, starts.
bool PlanJoin(int n, bool invert, const Filters& f, JoinPlan* plan) {
    const int lowLength = (n + 1) / 2, highLength = n / 2;
    const int lowAt = invert ? highLength : 0, highAt = invert ? 0 : lowLength;
    const int lowTaps = int(f.low.size()), highTaps = int(f.high.size());
    const int lowReach = -((lowTaps - 1) / 4), highReach = -((highTaps + 1) / 4);
    const int firstPhase = (lowTaps - 1) / 2 % 2;
    const bool odd = n % 2 != 0;
    constexpr int m = kWideMargin;
    plan->lowAt = lowAt, plan->lowLength = lowLength;
    plan->highAt = highAt, plan->highLength = highLength;
    plan->wideLowAt = m, plan->wideHighAt = 3 * m + lowLength;
    plan->wideStride = 4 * m + n;
    plan->first.clear();
    plan->terms.clear();
    plan->wideTerms.clear();
    plan->margin.clear();
    auto output = [&](int step, int phase) {
        plan->first.push_back(int(plan->terms.size()));
        for (int k = 0; phase + 2 * k < lowTaps; ++k) {
            const int v = lowReach + step + k, i = Mirror(v, lowLength, false, !odd);
            if (i < 0 || v < -m || v >= lowLength + m) return false;
            plan->terms.push_back({lowAt + i, f.low[size_t(phase + 2 * k)]});
            plan->wideTerms.push_back({plan->wideLowAt + v, f.low[size_t(phase + 2 * k)]});
        }
        for (int k = 0; phase + 2 * k < highTaps; ++k) {
            const int v = highReach + step + k, i = Mirror(v, highLength, true, odd);
            if (i < 0 || v < -m || v >= highLength + m) return false;
            plan->terms.push_back({highAt + i, f.high[size_t(phase + 2 * k)]});
            plan->wideTerms.push_back({plan->wideHighAt + v, f.high[size_t(phase + 2 * k)]});
        }
        return true;
    };
    for (int step = 0; step < highLength; ++step)
        for (int phase = step == 0 ? firstPhase : 1; phase >= 0; --phase)
            if (!output(step, phase)) return false;
    const int lastPhase = (odd ? 1 : 2) - (firstPhase == 0 ? 1 : 0);
    for (int phase = 1; phase >= lastPhase; --phase)
        if (!output(highLength, phase)) return false;
    plan->first.push_back(int(plan->terms.size()));
    if (int(plan->first.size()) != n + 1) return false;
    // The margins of the wide row repeat the band samples their mirror points at,
    // where a term reads them.
    std::vector<bool> read(size_t(plan->wideStride));
    for (const Term& t : plan->wideTerms) read[size_t(t.index)] = true;
    for (int v = -m; v < lowLength + m; ++v)
        if ((v < 0 || v >= lowLength) && read[size_t(plan->wideLowAt + v)])
            plan->margin.push_back({plan->wideLowAt + v, plan->wideLowAt + Mirror(v, lowLength, false, !odd)});
    for (int v = -m; v < highLength + m; ++v)
        if ((v < 0 || v >= highLength) && read[size_t(plan->wideHighAt + v)])
            plan->margin.push_back({plan->wideHighAt + v, plan->wideHighAt + Mirror(v, highLength, true, odd)});
    // The body: the longest stretch of outputs each made like the one two before,
    // one sample along. In the wide row that is every output but an odd one at either end.
    const auto movedOn = [&](int o) {
        const int a = plan->first[size_t(o)], b = plan->first[size_t(o) + 2];
        const int count = plan->first[size_t(o) + 1] - a;
        if (plan->first[size_t(o) + 3] - b != count) return false;
        for (int k = 0; k < count; ++k) {
            const Term& t = plan->wideTerms[size_t(a + k)];
            const Term& u = plan->wideTerms[size_t(b + k)];
            if (u.index != t.index + 1 || u.weight != t.weight) return false;
        }
        return true;
    };
    int run = 0, bestRun = 0, bestFirst = 0;
    for (int o = 0; o + 2 < n; ++o) {
        run = movedOn(o) ? run + 1 : 0;
        if (run > bestRun) bestRun = run, bestFirst = o + 1 - run;
    }
    plan->bodyFirst = bestFirst;
    plan->bodyPairs = bestRun > 0 ? (bestRun + 2) / 2 : 0;
    // Pairs of outputs whose terms are runs within the same runs of rows.
    plan->pairShape.assign(size_t(n), 0);
    const auto inBand = [&](int index, bool low) {
        return low ? unsigned(index - lowAt) < unsigned(lowLength) : unsigned(index - highAt) < unsigned(highLength);
    };
    const auto runs = [&](const Term* t, int low0, int lowN, int high0, int highN, int lowRun, int highRun) {
        for (int k = 0; k < lowN; ++k)
            if (t[k].index != lowRun + low0 + k || !inBand(t[k].index, true)) return false;
        for (int k = 0; k < highN; ++k)
            if (t[lowN + k].index != highRun + high0 + k || !inBand(t[lowN + k].index, false)) return false;
        return true;
    };
    for (int o = 0; o + 1 < n; ++o) {
        const Term* a = plan->terms.data() + plan->first[size_t(o)];
        const Term* b = plan->terms.data() + plan->first[size_t(o) + 1];
        const int countA = plan->first[size_t(o) + 1] - plan->first[size_t(o)];
        const int countB = plan->first[size_t(o) + 2] - plan->first[size_t(o) + 1];
        for (size_t k = 0; k < std::size(kPairShapes); ++k) {
            const PairShape& s = kPairShapes[k];
            if (countA != s.aLowN + s.aHighN || countB != s.bLowN + s.bHighN) continue;
            const int lowRun = a[0].index - s.aLow0, highRun = a[s.aLowN].index - s.aHigh0;
            if (runs(a, s.aLow0, s.aLowN, s.aHigh0, s.aHighN, lowRun, highRun) &&
                runs(b, s.bLow0, s.bLowN, s.bHigh0, s.bHighN, lowRun, highRun)) {
                plan->pairShape[size_t(o)] = uint8_t(k + 1);
                break;
            }
        }
    }
    return true;
}

}  // namespace

void JoinRows_C(const float* src, ptrdiff_t srcStride, float* dst, const JoinPlan& plan, const JoinPlan& along,
                int firstRow, int endRow, bool highCornerZero) {
    JoinRowsWith<Floats4>(src, srcStride, dst, plan, along, firstRow, endRow, highCornerZero);
}

void JoinWithinRows_C(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int rows,
                      const JoinPlan& plan) {
    if (plan.bodyPairs >= 4) {
        JoinWithinRowsWith<Floats4>(src, srcStride, dst, dstStride, rows, plan);
        return;
    }
    const int n = int(plan.first.size()) - 1;
    for (int y = 0; y < rows; ++y)
        for (int o = 0; o < n; ++o) dst[y * dstStride + o] = JoinSample(src + y * srcStride, plan, o);
}

void ToGrey_C(const float* from, uint8_t* to, size_t n, float scale, float shift) {
    for (size_t i = 0; i < n; ++i) to[i] = ToGrey(from[i], scale, shift);
}

namespace {
constexpr SynthesisForms kPlainForms = {JoinRows_C, {{0, JoinWithinRows_C}, {0, JoinWithinRows_C}, {0, JoinWithinRows_C}},
                                        ToGrey_C};
#if defined(__x86_64__)
// Short rows take the narrower vectors that their body fills.
constexpr SynthesisForms kAvx2Forms = {
    JoinRows_AVX2, {{8, JoinWithinRows_AVX2}, {0, JoinWithinRows_C}, {0, JoinWithinRows_C}}, ToGrey_AVX2};
constexpr SynthesisForms kAvx512Forms = {
    JoinRows_AVX512, {{16, JoinWithinRows_AVX512}, {8, JoinWithinRows_AVX2}, {0, JoinWithinRows_C}}, ToGrey_AVX512};
#endif
}  // namespace

const SynthesisForms& SynthesisFormsFor(CpuLevel level) {
    switch (level) {
#if defined(__x86_64__)
        case CpuLevel::Avx512: return kAvx512Forms;
        case CpuLevel::Avx2: return kAvx2Forms;
#endif
        default: break;  // no NEON form: the plain one
    }
    return kPlainForms;
}

const SynthesisForms& SynthesisFormsInUse() { return SynthesisFormsFor(CurrentCpuLevel(KernelSet::Wsq)); }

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

    // Subbands in the order their coefficients are sent: coarse to fine.
    size_t k = 0;
    for (int q = 0; q < 4; ++q) l.subbands[k++] = Quadrant(n[19], q);
    for (int q = 1; q < 4; ++q) l.subbands[k++] = Quadrant(n[15], q);
    for (int node : {16, 17, 18, 6, 7, 8, 9, 10, 11, 12, 13})
        for (int q = 0; q < 4; ++q) l.subbands[k++] = Quadrant(n[size_t(node)], q);
    l.subbands[k++] = Quadrant(n[1], 3);
    for (int node : {2, 3})
        for (int q = 0; q < 4; ++q) l.subbands[k++] = Quadrant(n[size_t(node)], q);
    l.unsent = Quadrant(n[0], 3);
    return l;
}

bool Reconstruct(float* image, int width, int height, const Layout& layout, const Filters& filters, float scale,
                 float shift, uint8_t* grey, std::vector<float>& work, std::string* error) {
    constexpr int kStripRows = 8;
    // The wide rows of the largest node but the whole image (a quarter of it), or
    // the strips of the whole image: about one float per pixel, not four.
    size_t room = size_t(kStripRows) * size_t(2 * width + 4 * kWideMargin) + kRowPadding;
    for (int i = 1; i < kNodeCount; ++i) {
        const Region& r = layout.nodes[size_t(i)].region;
        room = std::max(room, size_t(r.width + 4 * kWideMargin) * size_t(r.height) + kRowPadding);
    }
    if (work.size() < room) work.resize(room);
    // Nodes repeat the same few line lengths, and a batch the same few sizes and
    // filters: each plan is made once per thread while the filters stay the same.
    struct Planned {
        int length;
        bool invert;
        bool ok;
        JoinPlan plan;
    };
    thread_local std::vector<Planned> plans;
    thread_local Filters plannedFor;
    // Room for one whole image's plans, so that no pointer handed out below moves.
    constexpr size_t kPlansKept = 2 * kNodeCount;
    if (plans.size() > kPlansKept || plannedFor.low != filters.low || plannedFor.high != filters.high) {
        plans.clear();
        plannedFor = filters;
    }
    plans.reserve(2 * kPlansKept);
    const auto plan = [&](int length, bool invert) -> const JoinPlan* {
        for (const Planned& p : plans)
            if (p.length == length && p.invert == invert) return p.ok ? &p.plan : nullptr;
        plans.push_back({length, invert, false, {}});
        plans.back().ok = PlanJoin(length, invert, filters, &plans.back().plan);
        return plans.back().ok ? &plans.back().plan : nullptr;
    };
    const SynthesisForms& forms = SynthesisFormsInUse();
    const auto JoinRows = forms.joinRows;
    const auto JoinWithinRows = [&forms](const JoinPlan& p) {
        for (const SynthesisForms::WithinRows& w : forms.withinRows)
            if (p.bodyPairs >= w.minBodyPairs) return w.join;
        return JoinWithinRows_C;
    };
    for (int i = kNodeCount - 1; i >= 0; --i) {
        const Node& node = layout.nodes[size_t(i)];
        const Region& r = node.region;
        const JoinPlan* columns = plan(r.height, node.invertY);
        const JoinPlan* rows = plan(r.width, node.invertX);
        if (columns == nullptr || rows == nullptr) {
            *error = "WSQ image of " + std::to_string(width) + " x " + std::to_string(height) +
                     " is too small for its wavelet filters";
            return false;
        }
        float* base = image + ptrdiff_t(r.y) * width + r.x;
        // Columns first, each band into its place in the wide working rows, then
        // along each row back into the image.
        float* wide = work.data();
        const ptrdiff_t stride = rows->wideStride;
        const auto margins = [&](int count) {
            for (int y = 0; y < count; ++y)
                for (const auto& [to, from] : rows->margin) wide[y * stride + to] = wide[y * stride + from];
        };
        if (i > 0) {
            JoinRows(base, width, wide, *columns, *rows, 0, r.height, false);
            margins(r.height);
            JoinWithinRows(*rows)(wide, stride, base, width, r.height, *rows);
            continue;
        }
        // The whole image, a few rows at a time straight to grey, so that the
        // working rows stay in the cache and the synthesised image is never stored.
        // Its high corner holds the subbands never sent: zero, so never read.
        float* line = wide + kStripRows * stride + kRowPadding;
        for (int y = 0; y < height; y += kStripRows) {
            const int count = std::min(kStripRows, height - y);
            JoinRows(image, width, wide, *columns, *rows, y, y + count, true);
            margins(count);
            JoinWithinRows(*rows)(wide, stride, line, width, count, *rows);
            forms.toGrey(line, grey + ptrdiff_t(y) * width, size_t(count) * size_t(width), scale, shift);
        }
    }
    return true;
}

}  // namespace revad::io::wsq
