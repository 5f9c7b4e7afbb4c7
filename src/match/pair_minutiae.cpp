// Pairing under a rigid motion: each minutia of a, moved onto b, is paired with
// b's minutiae within reach and of about its direction, the closest agreement first.
#include "match/pair_minutiae.h"

#include "match/match_kernels.h"

namespace revad::match {

namespace {

// Tolerances at 500 dpi; angles in 256ths of a turn.
constexpr int kOverlapMargin = 2;       // minutiae added to each expected count
constexpr int kWeightOne = 256;         // a pair in perfect agreement
constexpr int kOtherKindWeight = 192;  // 256ths: an ending paired with a bifurcation
constexpr int kScoreScale = 1000;      // about this much a paired minutia

// Length of (dx, dy) within 7 %, without a square root.
int RoughLength(int dx, int dy) {
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    // Without a branch: which side is longer is a coin toss.
    const int diff = dx - dy, longer = dx - (diff & (diff >> 31)), shorter = dy + (diff & (diff >> 31));
    return longer + (3 * shorter >> 3);
}

}  // namespace

int PlaceMinutiae_C(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                    const PreparedTemplate& b, PlacedMinutiae* placed) {
    int visible = 0;
    for (int m = 0; m < a.n; ++m) {
        const int dx = a.x[m] - motion.originX, dy = a.y[m] - motion.originY;
        const TurnedOffset turned = TurnOffset(dx, dy, motion.cos, motion.sin);
        const int x = placed->x[m] = turned.x + motion.targetX;
        const int y = placed->y[m] = turned.y + motion.targetY;
        if (b.OnPrint(x, y)) ++visible;
        const int reach = placed->reach[m] = (kPairDistance + RoughLength(dx, dy) / kPairDistanceGrowth) * reachScale / 16;
        placed->reach2[m] = reach * reach;
        placed->turned[m] = uint8_t(a.angle[m] + turn);
    }
    return visible;
}

int FindCandidates_C(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, uint64_t* found) {
    int candidateCount = 0;
    // Once the candidates are full nothing more is kept: crowded minutiae need not all be looked at.
    for (int m = 0; m < count && candidateCount < kMaxCandidates; ++m) {
        const int x = placed.x[m], y = placed.y[m], reach = placed.reach[m], reach2 = placed.reach2[m];
        const uint8_t turned = placed.turned[m];
        if (x + reach < b.gridX0 || y + reach < b.gridY0) continue;
        const int cx0 = std::max(0, (x - reach - b.gridX0) >> b.gridShift);
        const int cx1 = std::min(b.gridCols - 1, (x + reach - b.gridX0) >> b.gridShift);
        const int cy0 = std::max(0, (y - reach - b.gridY0) >> b.gridShift);
        const int cy1 = std::min(b.gridRows - 1, (y + reach - b.gridY0) >> b.gridShift);
        if (cx0 > cx1) continue;
        // The cells of one grid row within reach hold consecutive items. Which
        // of them are close enough is near random, so they are kept without branches;
        // one place past the last is written and not kept.
        for (int cy = cy0; cy <= cy1; ++cy) {
            const int first = b.gridStart[cy * b.gridCols + cx0], end = b.gridStart[cy * b.gridCols + cx1 + 1];
            for (int k = first; k < end; ++k) {
                const int n = b.gridItems[k];
                const int ex = x - b.x[n], ey = y - b.y[n];
                const int d2 = ex * ex + ey * ey;
                const int dt = AbsTurn(turned, b.angle[n]);
                const int keep = int(d2 <= reach2) & int(dt <= kPairTurn) & int(candidateCount < kMaxCandidates);
                found[candidateCount] = uint64_t(uint32_t(d2)) << 22 | uint64_t(dt) << 14 | uint64_t(m) << 7 | uint64_t(n);
                candidateCount += keep;
            }
        }
    }
    return candidateCount;
}

int CountOnPrint_C(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on) {
    int visible = 0;
    for (int n = 0; n < t.n; ++n) {
        const int dx = t.x[n] - motion.originX, dy = t.y[n] - motion.originY;
        const TurnedOffset turned = TurnOffset(dx, dy, motion.cos, motion.sin);
        const int x = turned.x + motion.targetX, y = turned.y + motion.targetY;
        if (on.OnPrint(x, y)) ++visible;
    }
    return visible;
}

// Pairs a's and b's minutiae one to one under a motion, closest agreement first.
void Pair(const PreparedTemplate& a, const PreparedTemplate& b, const Motion& motion, int reachScale, Pairing* out,
          LocalSimilarity& sim, PairScratch& scratch) {
    const MatchKernelTable& kernels = MatchKernels();
    const int c = Cosine(motion.turn), s = Sine(motion.turn);
    PlacedMinutiae& placed = scratch.placed;
    const int visibleA = kernels.placeMinutiae(a, Placement{c, s, motion.fromX, motion.fromY, motion.toX, motion.toY},
                                               motion.turn, reachScale, b, &placed);
    // Pairs within reach as squared distance, turn and the two indices. Their
    // order of agreement below is unique (error, then the two indices), so the
    // order they are found in does not matter.
    uint64_t* const found = scratch.found;
    const int candidateCount = kernels.findCandidates(placed, a.n, b, found);
    const int32_t* const reach2Of = placed.reach2;
    // In place, each becomes its order of agreement: error, then the two indices.
    uint64_t* const candidates = found;
    for (int k = 0; k < candidateCount; ++k) {
        const int d2 = int(found[k] >> 22), dt = int(found[k] >> 14 & 255), m = int(found[k] >> 7 & 127);
        // Distance and turn, each as a share of its tolerance, 0..256.
        const int err = int(int64_t(d2) * 256 / (reach2Of[m] + 1)) + dt * 256 / (kPairTurn + 1);
        candidates[k] = uint64_t(err) << 14 | (found[k] & 0x3fff);
    }
    std::sort(candidates, candidates + candidateCount);
    // Bit sets: zeroing arrays of flags costs more than the few pairs tested against them.
    uint64_t usedA[kMaxPrepared / 64] = {}, usedB[kMaxPrepared / 64] = {};
    int64_t weight = 0;
    out->count = 0;
    for (int k = 0; k < candidateCount; ++k) {
        const int m = int(candidates[k] >> 7 & 127), n = int(candidates[k] & 127);
        const uint64_t bitA = uint64_t(1) << (m & 63), bitB = uint64_t(1) << (n & 63);
        if ((usedA[m >> 6] & bitA) != 0 || (usedB[n >> 6] & bitB) != 0) continue;
        usedA[m >> 6] |= bitA;
        usedB[n >> 6] |= bitB;
        // A pair weighs by how close it is, whether the kinds agree (pressure
        // turns some endings into bifurcations, but most keep their kind) and how
        // alike the neighbourhoods are: a pair without similar cylinders counts
        // half, since near the edge of either print there is too little to compare.
        int w = kWeightOne - int(candidates[k] >> 14) / 2;
        if (a.kind[m] != b.kind[n] && a.kind[m] != uint8_t(MinutiaKind::Other) && b.kind[n] != uint8_t(MinutiaKind::Other))
            w = w * kOtherKindWeight / 256;
        w = w * (kSimilarityOne + sim(m, n)) / (2 * kSimilarityOne);
        weight += w;
        out->pairA[out->count] = uint8_t(m);
        out->pairB[out->count] = uint8_t(n);
        ++out->count;
    }
    // b's minutiae that should show on a's print, under the inverse motion.
    const int visibleB = kernels.countOnPrint(b, Placement{c, -s, motion.toX, motion.toY, motion.fromX, motion.fromY}, a);
    // The pairs times the share of each print's expected minutiae they explain:
    // many pairs in a small overlap are what chance rarely gives.
    const int64_t expectA = std::max<int64_t>(int64_t(visibleA + kOverlapMargin) * kWeightOne, weight);
    const int64_t expectB = std::max<int64_t>(int64_t(visibleB + kOverlapMargin) * kWeightOne, weight);
    out->score = int(weight * weight / kWeightOne * weight * kScoreScale / (expectA * expectB));
}

// The rigid motion that fits the pairs best in the least-squares sense.
Motion FitMotion(const PreparedTemplate& a, const PreparedTemplate& b, const Pairing& p) {
    int64_t sax = 0, say = 0, sbx = 0, sby = 0;
    for (int k = 0; k < p.count; ++k) {
        sax += a.x[p.pairA[k]], say += a.y[p.pairA[k]];
        sbx += b.x[p.pairB[k]], sby += b.y[p.pairB[k]];
    }
    Motion m;
    m.fromX = int(sax / p.count), m.fromY = int(say / p.count);
    m.toX = int(sbx / p.count), m.toY = int(sby / p.count);
    int64_t dot = 0, cross = 0;
    for (int k = 0; k < p.count; ++k) {
        const int64_t ax = a.x[p.pairA[k]] - m.fromX, ay = a.y[p.pairA[k]] - m.fromY;
        const int64_t bx = b.x[p.pairB[k]] - m.toX, by = b.y[p.pairB[k]] - m.toY;
        dot += ax * bx + ay * by;
        cross += ax * by - ay * bx;
    }
    while (dot > INT32_MAX / 2 || dot < -INT32_MAX / 2 || cross > INT32_MAX / 2 || cross < -INT32_MAX / 2)
        dot /= 2, cross /= 2;
    m.turn = VectorAngle(int(dot), int(cross));
    return m;
}

}  // namespace revad::match
