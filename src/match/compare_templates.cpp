// Comparison of two prepared templates. Neighbour edges that agree in length and
// both relative angles vote for minutia pairs; the best-supported pairs each
// anchor one rigid alignment, under which minutiae are paired one to one; the
// score weighs the pairs against the minutiae each print should show in the
// other's area.
#include <algorithm>
#include <cstring>

#include "match/prepared_template.h"

namespace revad::match {

namespace {

// Tolerances at 500 dpi.
constexpr int kEdgeLengthSlack = 4;     // pixels, plus 1/16 of the length
constexpr int kEdgeAngleSlack = 14;     // 256ths of a turn (about 20 degrees)
constexpr int kEdgeTurnSlack = 18;      // about 25 degrees
constexpr int kAnchors = 8;
constexpr int kPairDistance = 12;       // pixels at the anchor, growing with the distance from it
constexpr int kPairDistanceGrowth = 8;  // one more pixel per this many pixels away
constexpr int kPairTurn = 22;           // about 30 degrees
constexpr int kWeightOne = 256;

int AbsTurn(int a, int b) {
    const int d = int8_t(uint8_t(a - b));
    return d < 0 ? -d : d;
}

int IntSqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t r = 0, bit = int64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return int(r);
}

struct Alignment {
    int score = 0;
    int pairCount = 0;
    uint8_t pairA[kMaxPrepared], pairB[kMaxPrepared];
};

// Pairs under the rigid motion taking a's minutia i onto b's minutia j.
void Align(const PreparedTemplate& a, const PreparedTemplate& b, int i, int j, Alignment* out) {
    const int turn = b.angle[j] - a.angle[i];
    const int c = Cosine(turn), s = Sine(turn);
    uint32_t candidates[kMaxPrepared * 8];
    int candidateCount = 0;
    int visibleA = 0;
    for (int m = 0; m < a.n; ++m) {
        const int dx = a.x[m] - a.x[i], dy = a.y[m] - a.y[i];
        const int x = ((dx * c - dy * s + 8192) >> 14) + b.x[j];
        const int y = ((dx * s + dy * c + 8192) >> 14) + b.y[j];
        if (b.OnPrint(x, y)) ++visibleA;
        const int reach = kPairDistance + IntSqrt(int64_t(dx) * dx + int64_t(dy) * dy) / kPairDistanceGrowth;
        const int64_t reach2 = int64_t(reach) * reach;
        const int cx0 = std::max(0, (x - reach - b.gridX0) >> kGridShift);
        const int cx1 = std::min(b.gridCols - 1, (x + reach - b.gridX0) >> kGridShift);
        const int cy0 = std::max(0, (y - reach - b.gridY0) >> kGridShift);
        const int cy1 = std::min(b.gridRows - 1, (y + reach - b.gridY0) >> kGridShift);
        const uint8_t ta = uint8_t(a.angle[m] + turn);
        for (int cy = cy0; cy <= cy1; ++cy)
            for (int cx = cx0; cx <= cx1; ++cx) {
                const int cell = cy * b.gridCols + cx;
                for (int k = b.gridStart[cell]; k < b.gridStart[cell + 1]; ++k) {
                    const int n = b.gridItems[k];
                    const int ex = x - b.x[n], ey = y - b.y[n];
                    const int64_t d2 = int64_t(ex) * ex + int64_t(ey) * ey;
                    if (d2 > reach2) continue;
                    const int dt = AbsTurn(ta, b.angle[n]);
                    if (dt > kPairTurn) continue;
                    if (candidateCount == kMaxPrepared * 8) continue;
                    const int err = int(d2 * 256 / (reach2 + 1)) + dt * 256 / (kPairTurn + 1);
                    candidates[candidateCount++] = uint32_t(err) << 14 | uint32_t(m) << 7 | uint32_t(n);
                }
            }
    }
    std::sort(candidates, candidates + candidateCount);
    bool usedA[kMaxPrepared] = {}, usedB[kMaxPrepared] = {};
    int64_t weight = 0;
    out->pairCount = 0;
    for (int k = 0; k < candidateCount; ++k) {
        const int m = int(candidates[k] >> 7 & 127), n = int(candidates[k] & 127);
        if (usedA[m] || usedB[n]) continue;
        usedA[m] = usedB[n] = true;
        const int err = int(candidates[k] >> 14);
        weight += kWeightOne - err / 4;
        out->pairA[out->pairCount] = uint8_t(m);
        out->pairB[out->pairCount] = uint8_t(n);
        ++out->pairCount;
    }
    // b's minutiae that should show on a's print under the inverse motion.
    int visibleB = 0;
    for (int n = 0; n < b.n; ++n) {
        const int dx = b.x[n] - b.x[j], dy = b.y[n] - b.y[j];
        const int x = ((dx * c + dy * s + 8192) >> 14) + a.x[i];
        const int y = ((-dx * s + dy * c + 8192) >> 14) + a.y[i];
        if (a.OnPrint(x, y)) ++visibleB;
    }
    // Pairs squared over the geometric mean of the minutiae expected in the
    // overlap: a template against itself scores 100 per minutia, the most any
    // comparison of it can reach.
    const int64_t expectA = std::max<int64_t>(int64_t(visibleA) * kWeightOne, weight);
    const int64_t expectB = std::max<int64_t>(int64_t(visibleB) * kWeightOne, weight);
    const int64_t root = IntSqrt(expectA * expectB);
    out->score = root == 0 ? 0 : int(weight * weight * 100 / (root * kWeightOne));
}

// Score of a against b for a fixed order of the two.
int CompareOrdered(const PreparedTemplate& a, const PreparedTemplate& b, Comparison* result) {
    if (a.n == 0 || b.n == 0) return 0;
    uint16_t votes[kMaxPrepared][kMaxPrepared];
    for (int i = 0; i < a.n; ++i) std::memset(votes[i], 0, sizeof(uint16_t) * size_t(b.n));
    for (int e = 0; e < a.edgeCount; ++e) {
        const Edge& ea = a.edges[e];
        const int slack = kEdgeLengthSlack + ea.length / 16;
        const int lo = std::max(0, ea.length - slack), hi = std::min(kMaxEdgeLength, ea.length + slack);
        for (int f = b.edgesFrom[lo]; f < b.edgesFrom[hi + 1]; ++f) {
            const Edge& eb = b.edges[f];
            if (AbsTurn(ea.edgeAngle, eb.edgeAngle) > kEdgeAngleSlack) continue;
            if (AbsTurn(ea.turn, eb.turn) > kEdgeTurnSlack) continue;
            ++votes[ea.from][eb.from];
            ++votes[ea.to][eb.to];
        }
    }
    // The best-supported pairs, ties by position.
    uint32_t top[kAnchors];
    int topCount = 0;
    for (int i = 0; i < a.n; ++i)
        for (int j = 0; j < b.n; ++j) {
            if (votes[i][j] == 0) continue;
            const uint32_t key = uint32_t(votes[i][j]) << 16 | uint32_t(255 - i) << 8 | uint32_t(255 - j);
            if (topCount < kAnchors) {
                top[topCount++] = key;
            } else if (key > top[kAnchors - 1]) {
                top[kAnchors - 1] = key;
            } else {
                continue;
            }
            for (int s = topCount - 1; s > 0 && top[s] > top[s - 1]; --s) std::swap(top[s], top[s - 1]);
        }
    Alignment best, trial;
    for (int t = 0; t < topCount; ++t) {
        const int i = 255 - int(top[t] >> 8 & 255), j = 255 - int(top[t] & 255);
        Align(a, b, i, j, &trial);
        if (trial.score > best.score) best = trial;
    }
    if (result != nullptr) {
        result->pairs.clear();
        for (int k = 0; k < best.pairCount; ++k) result->pairs.push_back({a.source[best.pairA[k]], b.source[best.pairB[k]]});
    }
    return best.score;
}

// A fixed order of any two templates, so that both argument orders run the same computation.
bool GoesFirst(const PreparedTemplate& a, const PreparedTemplate& b) {
    if (a.orderKey != b.orderKey) return a.orderKey < b.orderKey;
    if (a.n != b.n) return a.n < b.n;
    for (int i = 0; i < a.n; ++i) {
        if (a.x[i] != b.x[i]) return a.x[i] < b.x[i];
        if (a.y[i] != b.y[i]) return a.y[i] < b.y[i];
        if (a.angle[i] != b.angle[i]) return a.angle[i] < b.angle[i];
        if (a.kind[i] != b.kind[i]) return a.kind[i] < b.kind[i];
        if (a.quality[i] != b.quality[i]) return a.quality[i] < b.quality[i];
    }
    return std::memcmp(a.map, b.map, sizeof a.map) <= 0;
}

}  // namespace

const int kDefaultThreshold = 300;

int Score(const PreparedTemplate& a, const PreparedTemplate& b) {
    return GoesFirst(a, b) ? CompareOrdered(a, b, nullptr) : CompareOrdered(b, a, nullptr);
}

Comparison Compare(const PreparedTemplate& a, const PreparedTemplate& b) {
    Comparison result;
    if (GoesFirst(a, b)) {
        result.score = CompareOrdered(a, b, &result);
    } else {
        result.score = CompareOrdered(b, a, &result);
        for (MinutiaPair& p : result.pairs) std::swap(p.a, p.b);
    }
    return result;
}

}  // namespace revad::match
