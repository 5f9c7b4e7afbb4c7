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
#include <memory>

#include "match/pair_minutiae.h"
#include "match/prepared_template.h"
#include "match/voting.h"
#include "match/workspace.h"

namespace revad::match {

namespace {

// Tolerances at 500 dpi (those of edges in voting.h); angles in 256ths of a turn.
constexpr int kVotedAnchors = 4;       // motions tried from the best-voted pairs...
constexpr int kSimilarAnchors = 4;     // ...and from the most similar cylinders among pairs
constexpr int kSimilarMinVotes = 3;    // with at least this many votes
constexpr int kAnchors = kVotedAnchors + kSimilarAnchors;
constexpr int kRefined = 1;             // best of them refitted
constexpr int kRefitReach = 12;         // sixteenths of that reach once the motion is fitted
// Pairs whose cylinders each pass below compares, at most: the test prints give
// up to 59 reaching the cut and 678 with kSimilarMinVotes. Many more come only
// from minutiae crowded or laid out alike: anchors are then chosen by votes alone.
constexpr int kMaxComparedCells = 1024;

// Puts v among the `count` largest values of best (largest first) when it is larger than the last.
template <typename T>
void InsertBest(T* best, int count, T v) {
    if (v <= best[count - 1]) return;
    int s = count - 1;
    for (; s > 0 && best[s - 1] < v; --s) best[s] = best[s - 1];
    best[s] = v;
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

}  // namespace

Workspace& ThreadWorkspace() {
    // Zeroed once; every comparison leaves its table as it found it.
    thread_local std::unique_ptr<Workspace> work;
    if (!work) work = std::make_unique<Workspace>();
    return *work;
}

int RawScore(const PreparedTemplate& a, const PreparedTemplate& b, std::vector<MinutiaPair>* pairs) {
    if (a.n == 0 || b.n == 0) return 0;
    // Votes of agreeing neighbour edges for each pair of minutiae.
    Workspace& work = ThreadWorkspace();
    Vote(a, b, work.table);
    return ScoreVoted(a, b, work, pairs);
}

namespace {

// A pair of minutiae as an anchor key: the indices inverted, so that among equal
// votes and similarities the larger key goes to the lower indices.
constexpr uint64_t AnchorKey(int i, int j) { return uint64_t(255 - i) << 8 | uint64_t(255 - j); }

// Anchors: the best-voted pairs (among equal votes the more similar cylinders,
// then the lower indices), then the pairs with the most similar cylinders among
// those with a few votes, each as its AnchorKey. Votes find pairs whose nearest
// neighbours agree; cylinders find pairs whose whole neighbourhood does, where a
// missed or spurious neighbour has upset the nearest ones. Leaves every cell of
// the table zero again; returns how many anchors it chose.
int ChooseAnchors(VoteTable& table, LocalSimilarity& sim, uint64_t* anchors) {
    uint16_t* const votes = table.votes;
    // The pairs voted for, in the order they were first voted for: each choice
    // below takes the best by keys that differ for every pair, so their order
    // does not matter.
    static_assert(kSimilarMinVotes >= 1);
    uint16_t* const voted = table.touched;
    int votedCount = table.touchedCount;
    int mostVotes[kVotedAnchors] = {};  // the highest vote counts, best first
    for (int k = 0; k < votedCount; ++k) InsertBest(mostVotes, kVotedAnchors, int(votes[voted[k]]));
    const bool onlyWellVoted = mostVotes[kVotedAnchors - 1] >= kSimilarMinVotes;
    if (onlyWellVoted) {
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
    uint64_t mostVoted[kVotedAnchors] = {};
    int compared = 0;
    for (int k = 0; k < votedCount; ++k) {
        const int i = voted[k] >> 7, j = voted[k] & 127, v = votes[voted[k]];
        if (v >= cut && ++compared <= kMaxComparedCells)
            InsertBest(mostVoted, kVotedAnchors, uint64_t(v) << 32 | uint64_t(sim(i, j)) << 16 | AnchorKey(i, j));
    }
    // How many pairs reach the cut does not depend on the order they were voted in.
    const bool bySimilarity = compared <= kMaxComparedCells;
    if (!bySimilarity) {
        std::fill(mostVoted, mostVoted + kVotedAnchors, 0);
        for (int k = 0; k < votedCount; ++k) {
            const int i = voted[k] >> 7, j = voted[k] & 127, v = votes[voted[k]];
            if (v >= cut) InsertBest(mostVoted, kVotedAnchors, uint64_t(v) << 32 | AnchorKey(i, j));
        }
    }
    int anchorCount = 0;
    for (int t = 0; t < kVotedAnchors && (mostVoted[t] >> 32) != 0; ++t) anchors[anchorCount++] = mostVoted[t] & 0xffff;
    const int bestVoted = anchorCount;
    uint64_t similar[kSimilarAnchors] = {};
    // Those with kSimilarMinVotes or more: every pair kept above, or else at most three.
    const int similarCount = bySimilarity && (!onlyWellVoted || votedCount <= kMaxComparedCells) ? votedCount : 0;
    for (int k = 0; k < similarCount; ++k) {
        const int i = voted[k] >> 7, j = voted[k] & 127;
        if (votes[voted[k]] < kSimilarMinVotes) continue;
        const uint64_t key = uint64_t(sim(i, j)) << 16 | AnchorKey(i, j);
        if (key <= similar[kSimilarAnchors - 1]) continue;
        bool taken = false;
        for (int t = 0; t < bestVoted; ++t) taken |= anchors[t] == AnchorKey(i, j);
        if (!taken) InsertBest(similar, kSimilarAnchors, key);
    }
    for (int t = 0; t < kSimilarAnchors && (similar[t] >> 16) != 0; ++t) anchors[anchorCount++] = similar[t] & 0xffff;
    for (int k = 0; k < votedCount; ++k) votes[voted[k]] = 0;
    table.touchedCount = 0;
    return anchorCount;
}

// Pairs the minutiae under each anchor's motion; order lists the pairings best
// first, equal scores in anchor order.
void TryAnchors(const PreparedTemplate& a, const PreparedTemplate& b, const uint64_t* anchors, int anchorCount,
                LocalSimilarity& sim, PairScratch& scratch, Pairing* tried, int* order) {
    for (int t = 0; t < anchorCount; ++t) {
        const int i = 255 - int(anchors[t] >> 8 & 255), j = 255 - int(anchors[t] & 255);
        Pair(a, b, Motion{b.angle[j] - a.angle[i], a.x[i], a.y[i], b.x[j], b.y[j]}, 16, &tried[t], sim, scratch);
        order[t] = t;
    }
    // In place, as the library's stable sort would take a buffer from the heap on every comparison.
    for (int t = 1; t < anchorCount; ++t) {
        const int moving = order[t];
        int u = t;
        for (; u > 0 && tried[order[u - 1]].score < tried[moving].score; --u) order[u] = order[u - 1];
        order[u] = moving;
    }
}

// The best pairing after the best few are paired again under the motion fitted
// to their own pairs, with a reach that fits a fitted motion; null when there is none.
const Pairing* Refit(const PreparedTemplate& a, const PreparedTemplate& b, const Pairing* tried, const int* order,
                     int triedCount, LocalSimilarity& sim, PairScratch& scratch, Pairing* refitted) {
    if (triedCount == 0) return nullptr;
    const Pairing* best = &tried[order[0]];
    for (int r = 0; r < std::min(kRefined, triedCount); ++r) {
        const Pairing& p = tried[order[r]];
        if (p.count < 3) continue;
        Pair(a, b, FitMotion(a, b, p), kRefitReach, &refitted[r], sim, scratch);
        if (refitted[r].score > best->score) best = &refitted[r];
    }
    return best;
}

}  // namespace

int ScoreVoted(const PreparedTemplate& a, const PreparedTemplate& b, Workspace& work, std::vector<MinutiaPair>* pairs) {
    LocalSimilarity sim(a, b, work.similarity);
    uint64_t anchors[kAnchors];
    const int anchorCount = ChooseAnchors(work.table, sim, anchors);
    Pairing tried[kAnchors];
    int order[kAnchors];
    TryAnchors(a, b, anchors, anchorCount, sim, work.pairing, tried, order);
    Pairing refitted[kRefined];
    const Pairing* best = Refit(a, b, tried, order, anchorCount, sim, work.pairing, refitted);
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

const int kDefaultThreshold = 215;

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

int ScoreWithProbe(const ProbeIndex& index, const PreparedTemplate& other, Workspace& work) {
    const PreparedTemplate& probe = index.Probe();
    const bool probeFirst = GoesFirst(probe, other);
    if (probe.n == 0 || other.n == 0) return Capped(0, probe, other);
    index.Vote(other, probeFirst, work.table);
    const int raw = probeFirst ? ScoreVoted(probe, other, work, nullptr) : ScoreVoted(other, probe, work, nullptr);
    return Capped(raw, probe, other);
}

}  // namespace revad::match
