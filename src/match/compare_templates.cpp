// Comparison of two prepared templates. Neighbour edges that agree in length and
// in both relative angles vote for minutia pairs; the best-supported pairs and the
// pairs with the most similar cylinders each anchor one rigid motion, under which
// minutiae are paired one to one; the motion of the best pairing is fitted to all
// its pairs and the pairing redone. Each pair weighs by its agreement in place,
// direction, kind and cylinder; the score weighs the pairs against the minutiae
// each print should show in the other's area.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "match/prepared_template.h"
#include "match/voting.h"

namespace revad::match {

namespace {

// Tolerances at 500 dpi (those of edges in voting.h); angles in 256ths of a turn.
constexpr int kVotedAnchors = 4;       // motions tried from the best-voted pairs...
constexpr int kSimilarAnchors = 4;     // ...and from the most similar cylinders among pairs
constexpr int kSimilarMinVotes = 2;    // with at least this many votes
constexpr int kAnchors = kVotedAnchors + kSimilarAnchors;
constexpr int kRefined = 1;             // best of them refitted
constexpr int kPairDistance = 12;       // pixels at the motion's centre...
constexpr int kPairDistanceGrowth = 16; // ...one more per this many pixels away (skin stretches)
constexpr int kRefitReach = 12;         // sixteenths of that reach once the motion is fitted
constexpr int kPairTurn = 18;           // about 25 degrees
constexpr int kOverlapMargin = 2;       // minutiae added to each expected count
constexpr int kWeightOne = 256;         // a pair in perfect agreement

constexpr int kMaxRotation = 64;       // a quarter turn: fingers are not placed upside down
constexpr int kOtherKindWeight = 192;  // 256ths: an ending paired with a bifurcation
constexpr int kScoreScale = 1000;      // about this much a paired minutia

int AbsTurn(int a, int b) {
    const int d = int8_t(uint8_t(a - b));
    return d < 0 ? -d : d;
}

// Puts v among the `count` largest values of best (largest first) when it is larger than the last.
template <typename T>
void InsertBest(T* best, int count, T v) {
    if (v <= best[count - 1]) return;
    int s = count - 1;
    for (; s > 0 && best[s - 1] < v; --s) best[s] = best[s - 1];
    best[s] = v;
}

// Length of (dx, dy) within 7 %, without a square root.
int RoughLength(int dx, int dy) {
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    // Without a branch: which side is longer is a coin toss.
    const int diff = dx - dy, longer = dx - (diff & (diff >> 31)), shorter = dy + (diff & (diff >> 31));
    return longer + (3 * shorter >> 3);
}

// A rigid motion: a point p of a goes to turn(p - from) + to in b.
struct Motion {
    int turn;
    int fromX, fromY, toX, toY;
};

// Cylinder similarities of minutia pairs, computed when first asked for. Pairs
// whose directions differ by more than a quarter turn count as unlike: a finger
// is not placed upside down on the sensor.
class LocalSimilarity {
public:
    LocalSimilarity(const PreparedTemplate& a, const PreparedTemplate& b) : a_(a), b_(b) {
        for (int i = 0; i < a.n; ++i) std::memset(value_[i], 0xff, sizeof(int16_t) * size_t(b.n));
    }
    int operator()(int i, int j) {
        if (value_[i][j] < 0) {
            value_[i][j] = int16_t(AbsTurn(a_.angle[i], b_.angle[j]) <= kMaxRotation
                                        ? std::max(0, CylinderSimilarity(a_.cylinders[size_t(i)], b_.cylinders[size_t(j)]))
                                        : 0);
        }
        return value_[i][j];
    }

private:
    const PreparedTemplate& a_;
    const PreparedTemplate& b_;
    int16_t value_[kMaxPrepared][kMaxPrepared];  // -1 until computed
};

struct Pairing {
    int score = 0;
    int count = 0;
    uint8_t pairA[kMaxPrepared], pairB[kMaxPrepared];
};

// Pairs a's and b's minutiae one to one under a motion, closest agreement first.
void Pair(const PreparedTemplate& a, const PreparedTemplate& b, const Motion& motion, int reachScale, Pairing* out,
          LocalSimilarity& sim) {
    const int c = Cosine(motion.turn), s = Sine(motion.turn);
    constexpr int kMaxCandidates = kMaxPrepared * 8;
    // Pairs within reach as squared distance, turn and the two indices; one more
    // for the pair written and not kept.
    uint64_t found[kMaxCandidates + 1];
    int reach2Of[kMaxPrepared];
    int candidateCount = 0;
    int visibleA = 0;
    for (int m = 0; m < a.n; ++m) {
        const int dx = a.x[m] - motion.fromX, dy = a.y[m] - motion.fromY;
        const int x = ((dx * c - dy * s + 8192) >> 14) + motion.toX;
        const int y = ((dx * s + dy * c + 8192) >> 14) + motion.toY;
        if (b.OnPrint(x, y)) ++visibleA;
        const int reach = (kPairDistance + RoughLength(dx, dy) / kPairDistanceGrowth) * reachScale / 16;
        const int reach2 = reach2Of[m] = reach * reach;
        const uint8_t turned = uint8_t(a.angle[m] + motion.turn);
        if (x + reach < b.gridX0 || y + reach < b.gridY0) continue;
        const int cx0 = std::max(0, (x - reach - b.gridX0) >> b.gridShift);
        const int cx1 = std::min(b.gridCols - 1, (x + reach - b.gridX0) >> b.gridShift);
        const int cy0 = std::max(0, (y - reach - b.gridY0) >> b.gridShift);
        const int cy1 = std::min(b.gridRows - 1, (y + reach - b.gridY0) >> b.gridShift);
        if (cx0 > cx1) continue;
        // The cells of one grid row within reach hold consecutive items. Which
        // of them are close enough is near random, so they are kept without branches.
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
    // In place, each becomes its order of agreement: error, then the two indices.
    uint64_t* const candidates = found;
    for (int k = 0; k < candidateCount; ++k) {
        const int d2 = int(found[k] >> 22), dt = int(found[k] >> 14 & 255), m = int(found[k] >> 7 & 127);
        // Distance and turn, each as a share of its tolerance, 0..256.
        const int err = d2 * 256 / (reach2Of[m] + 1) + dt * 256 / (kPairTurn + 1);
        candidates[k] = uint64_t(err) << 14 | (found[k] & 0x3fff);
    }
    std::sort(candidates, candidates + candidateCount);
    bool usedA[kMaxPrepared] = {}, usedB[kMaxPrepared] = {};
    int64_t weight = 0;
    out->count = 0;
    for (int k = 0; k < candidateCount; ++k) {
        const int m = int(candidates[k] >> 7 & 127), n = int(candidates[k] & 127);
        if (usedA[m] || usedB[n]) continue;
        usedA[m] = usedB[n] = true;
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
    int visibleB = 0;
    for (int n = 0; n < b.n; ++n) {
        const int dx = b.x[n] - motion.toX, dy = b.y[n] - motion.toY;
        const int x = ((dx * c + dy * s + 8192) >> 14) + motion.fromX;
        const int y = ((-dx * s + dy * c + 8192) >> 14) + motion.fromY;
        if (a.OnPrint(x, y)) ++visibleB;
    }
    // The pairs times the share of each print's expected minutiae they explain:
    // many pairs in a small overlap are what chance rarely gives.
    const int64_t expectA = std::max<int64_t>(int64_t(visibleA + kOverlapMargin) * kWeightOne, weight);
    const int64_t expectB = std::max<int64_t>(int64_t(visibleB + kOverlapMargin) * kWeightOne, weight);
    out->score = int(weight * weight / kWeightOne * weight * kScoreScale / (expectA * expectB));
}

// Each edge of a against the edges of b in its sector and length window: those
// that agree in length and both angles vote for the pairs of minutiae at their
// two ends, twice when both angles agree closely. Votes are sums, so the order
// edges are tested in does not matter: a window is first tested whole, in a loop
// the compiler can run on many edges at once, and only the few that agree vote.
void Vote(const PreparedTemplate& a, const PreparedTemplate& b, VoteTable& table) {
    using F = PreparedTemplate;
    const uint8_t *aLength = a.EdgeField(F::kLength), *aAngle = a.EdgeField(F::kEdgeAngle);
    const uint8_t *aTurn = a.EdgeField(F::kTurn), *aFrom = a.EdgeField(F::kFrom), *aTo = a.EdgeField(F::kTo);
    const uint8_t *bLength = b.EdgeField(F::kLength), *bAngle = b.EdgeField(F::kEdgeAngle);
    const uint8_t *bTurn = b.EdgeField(F::kTurn), *bFrom = b.EdgeField(F::kFrom), *bTo = b.EdgeField(F::kTo);
    VoteAdder votes(table);
    for (int e = 0; e < a.edgeCount; ++e) {
        const LengthWindow window = EdgeLengthWindow(aLength[e]);
        const int lo = window.lo, hi = lo + window.span;
        // An angle d agrees within slack s when uint8(d + s) <= 2 s.
        const uint8_t span = uint8_t(window.span);
        const uint8_t angleOffset = uint8_t(kEdgeAngleSlack - aAngle[e]), turnOffset = uint8_t(kEdgeTurnSlack - aTurn[e]);
        const int from = aFrom[e], to = aTo[e];
        const int firstSector = uint8_t(aAngle[e] - kEdgeAngleSlack) >> kEdgeSectorShift;
        const int lastSector = uint8_t(aAngle[e] + kEdgeAngleSlack) >> kEdgeSectorShift;
        for (int sector = firstSector;; sector = (sector + 1) & (kEdgeSectors - 1)) {
            const int first = b.edgesFrom[sector][lo >> kLengthShift];
            const int count = b.edgesFrom[sector][(hi >> kLengthShift) + 1] - first;
            // Whole blocks of edges, reading past the window into the padding
            // after each field; what lies beyond the window weighs nothing. Each
            // block's weights are read back as words right away, from the one
            // store that wrote them.
            for (int k0 = 0; k0 < count; k0 += kEdgeBlock) {
                const uint8_t *length2 = bLength + first + k0, *angle2 = bAngle + first + k0, *turn2 = bTurn + first + k0;
                const int inWindow = count - k0;
                alignas(16) uint8_t weight[kEdgeBlock];
                for (int k = 0; k < kEdgeBlock; ++k) {
                    const uint8_t da = uint8_t(angle2[k] + angleOffset), dt = uint8_t(turn2[k] + turnOffset);
                    const uint8_t agree = uint8_t(uint8_t(length2[k] - lo) <= span) & uint8_t(da <= 2 * kEdgeAngleSlack) &
                                          uint8_t(dt <= 2 * kEdgeTurnSlack) & uint8_t(k < inWindow);
                    const uint8_t close = uint8_t(uint8_t(da - kEdgeAngleSlack / 2) <= kEdgeAngleSlack) &
                                          uint8_t(uint8_t(dt - kEdgeTurnSlack / 2) <= kEdgeTurnSlack);
                    weight[k] = uint8_t(agree + (agree & close));
                }
                for (int w = 0; w < kEdgeBlock; w += 8) {
                    uint64_t word;
                    std::memcpy(&word, weight + w, 8);
                    while (word != 0) {
                        int k = w;
                        if constexpr (std::endian::native == std::endian::little) {
                            k += std::countr_zero(word) >> 3;
                            word &= word - 1;
                        } else {
                            k += std::countl_zero(word) >> 3;
                            word &= ~(uint64_t(1) << (63 - std::countl_zero(word)));
                        }
                        const int f = first + k0 + k;
                        votes.Add(from << 7 | bFrom[f], weight[k]);
                        votes.Add(to << 7 | bTo[f], weight[k]);
                    }
                }
            }
            if (sector == lastSector) break;
        }
    }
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

}  // namespace

int RawScore(const PreparedTemplate& a, const PreparedTemplate& b, std::vector<MinutiaPair>* pairs) {
    if (a.n == 0 || b.n == 0) return 0;
    // Votes of agreeing neighbour edges for each pair of minutiae.
    VoteTable table;
    for (int i = 0; i < a.n; ++i) std::memset(table.votes + i * kMaxPrepared, 0, sizeof(uint16_t) * size_t(b.n));
    table.touchedCount = 0;
    Vote(a, b, table);
    return ScoreVoted(a, b, table, pairs);
}

int ScoreVoted(const PreparedTemplate& a, const PreparedTemplate& b, VoteTable& table, std::vector<MinutiaPair>* pairs) {
    uint16_t* const votes = table.votes;
    // Anchors: the best-voted pairs (among equal votes the more similar
    // cylinders, then the lower indices), then the pairs with the most similar
    // cylinders among those with a few votes. Votes find pairs whose nearest
    // neighbours agree; cylinders find pairs whose whole neighbourhood does, where
    // a missed or spurious neighbour has upset the nearest ones.
    LocalSimilarity sim(a, b);
    // The pairs voted for, in the order they were first voted for: each choice
    // below takes the best by keys that differ for every pair, so their order
    // does not matter.
    static_assert(kSimilarMinVotes >= 1);
    uint16_t* const voted = table.touched;
    int votedCount = table.touchedCount;
    int mostVotes[kVotedAnchors] = {};  // the highest vote counts, best first
    for (int k = 0; k < votedCount; ++k) InsertBest(mostVotes, kVotedAnchors, int(votes[voted[k]]));
    if (mostVotes[kVotedAnchors - 1] >= kSimilarMinVotes) {
        // Only pairs with a few votes can anchor: keep those (few of them) and
        // clear the others, which nothing reads again. With fewer, single votes
        // may anchor and every voted pair stays.
        votedCount = 0;
        for (int k = 0; k < table.touchedCount; ++k) {
            const int cell = voted[k], v = votes[cell];
            const int keep = int(v >= kSimilarMinVotes);
            voted[votedCount] = uint16_t(cell);
            votedCount += keep;
            votes[cell] = uint16_t(v & -keep);
        }
    }
    const int cut = std::max(1, mostVotes[kVotedAnchors - 1]);
    // Keys: votes, similarity, then the indices inverted so that ties go to the lower.
    auto pairKey = [](int i, int j) { return uint64_t(255 - i) << 8 | uint64_t(255 - j); };
    uint64_t mostVoted[kVotedAnchors] = {};
    for (int k = 0; k < votedCount; ++k) {
        const int i = voted[k] >> 7, j = voted[k] & 127, v = votes[voted[k]];
        if (v >= cut) InsertBest(mostVoted, kVotedAnchors, uint64_t(v) << 32 | uint64_t(sim(i, j)) << 16 | pairKey(i, j));
    }
    int anchorCount = 0;
    uint64_t anchors[kAnchors];
    for (int t = 0; t < kVotedAnchors && (mostVoted[t] >> 32) != 0; ++t) anchors[anchorCount++] = mostVoted[t] & 0xffff;
    const int bestVoted = anchorCount;
    uint64_t similar[kSimilarAnchors] = {};
    for (int k = 0; k < votedCount; ++k) {
        const int i = voted[k] >> 7, j = voted[k] & 127;
        if (votes[voted[k]] < kSimilarMinVotes) continue;
        const uint64_t key = uint64_t(sim(i, j)) << 16 | pairKey(i, j);
        if (key <= similar[kSimilarAnchors - 1]) continue;
        bool taken = false;
        for (int t = 0; t < bestVoted; ++t) taken |= anchors[t] == pairKey(i, j);
        if (!taken) InsertBest(similar, kSimilarAnchors, key);
    }
    for (int t = 0; t < kSimilarAnchors && (similar[t] >> 16) != 0; ++t) anchors[anchorCount++] = similar[t] & 0xffff;
    for (int k = 0; k < votedCount; ++k) votes[voted[k]] = 0;
    table.touchedCount = 0;
    // Each anchor's motion, then the best few refitted to their own pairs.
    Pairing tried[kAnchors];
    int order[kAnchors];
    for (int t = 0; t < anchorCount; ++t) {
        const int i = 255 - int(anchors[t] >> 8 & 255), j = 255 - int(anchors[t] & 255);
        Pair(a, b, Motion{b.angle[j] - a.angle[i], a.x[i], a.y[i], b.x[j], b.y[j]}, 16, &tried[t], sim);
        order[t] = t;
    }
    const int topCount = anchorCount;
    // Best first, equal scores in anchor order; in place, as the library's
    // stable sort would take a buffer from the heap on every comparison.
    for (int t = 1; t < topCount; ++t) {
        const int moving = order[t];
        int u = t;
        for (; u > 0 && tried[order[u - 1]].score < tried[moving].score; --u) order[u] = order[u - 1];
        order[u] = moving;
    }
    const Pairing* best = topCount > 0 ? &tried[order[0]] : nullptr;
    Pairing refitted[kRefined];
    for (int r = 0; r < std::min(kRefined, topCount); ++r) {
        const Pairing& p = tried[order[r]];
        if (p.count < 3) continue;
        Pair(a, b, FitMotion(a, b, p), kRefitReach, &refitted[r], sim);
        if (refitted[r].score > best->score) best = &refitted[r];
    }
    if (best == nullptr) return 0;
    if (pairs != nullptr)
        for (int k = 0; k < best->count; ++k) pairs->push_back({a.source[best->pairA[k]], b.source[best->pairB[k]]});
    return best->score;
}

namespace {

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

// No comparison scores above either template's score against itself.
int Capped(int raw, const PreparedTemplate& a, const PreparedTemplate& b) {
    return std::min(raw, std::min(a.selfScore, b.selfScore));
}

}  // namespace

const int kDefaultThreshold = 217;

int Score(const PreparedTemplate& a, const PreparedTemplate& b) {
    const bool first = GoesFirst(a, b);
    return Capped(first ? RawScore(a, b, nullptr) : RawScore(b, a, nullptr), a, b);
}

Comparison Compare(const PreparedTemplate& a, const PreparedTemplate& b) {
    Comparison result;
    if (GoesFirst(a, b)) {
        result.score = Capped(RawScore(a, b, &result.pairs), a, b);
    } else {
        result.score = Capped(RawScore(b, a, &result.pairs), a, b);
        for (MinutiaPair& p : result.pairs) std::swap(p.a, p.b);
    }
    return result;
}

int ScoreWithProbe(const ProbeIndex& index, const PreparedTemplate& other, VoteTable& table) {
    const PreparedTemplate& probe = index.Probe();
    const bool probeFirst = GoesFirst(probe, other);
    if (probe.n == 0 || other.n == 0) return Capped(0, probe, other);
    index.Vote(other, probeFirst, table);
    const int raw = probeFirst ? ScoreVoted(probe, other, table, nullptr) : ScoreVoted(other, probe, table, nullptr);
    return Capped(raw, probe, other);
}

}  // namespace revad::match
