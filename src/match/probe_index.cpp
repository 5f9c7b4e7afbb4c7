// The edges of a search probe indexed by the edges they can agree with, so that
// voting against one gallery template costs a lookup and a few exact tests per
// gallery edge.
#include "match/voting.h"

#include <algorithm>

#include "match/match_kernels.h"

namespace revad::match {

namespace {

// Entries are counted in sixteen bits: an edge agrees with a run of at most
// 39 lengths, 25 angles and 33 turns, each spanning a few cells at most.
constexpr int kMostLengthSlack = kEdgeLengthSlack + kMaxEdgeLength / 16;
constexpr int CellsSpanned(int values, int shift) { return (values - 2 + (1 << shift)) / (1 << shift) + 1; }
static_assert(kMaxPrepared * kNeighbours * CellsSpanned(2 * kMostLengthSlack + 1, kIndexLengthShift) *
                  CellsSpanned(2 * kEdgeAngleSlack + 1, kIndexAngleShift) *
                  CellsSpanned(2 * kEdgeTurnSlack + 1, kIndexTurnShift) <
              65536);

}  // namespace

ProbeIndex::ProbeIndex(const PreparedTemplate& probe) : probe_(probe) {
    Build(true, &first_);
    Build(false, &second_);
}

void ProbeIndex::Build(bool probeFirst, IndexSide* side) const {
    using F = PreparedTemplate;
    const PreparedTemplate& p = probe_;
    const uint8_t *length = p.EdgeField(F::kLength), *angle = p.EdgeField(F::kEdgeAngle), *turn = p.EdgeField(F::kTurn);
    const uint8_t *from = p.EdgeField(F::kFrom), *to = p.EdgeField(F::kTo);
    // The cells of each dimension holding a value the edge agrees with: the
    // angles within the slacks, and the lengths passing the test voting uses
    // among those within the largest slack.
    struct Reach {
        bool length[kIndexLengthCells], angle[kIndexAngleCells], turn[kIndexTurnCells];
    };
    std::vector<Reach> reach(size_t(p.edgeCount));
    for (int e = 0; e < p.edgeCount; ++e) {
        Reach& r = reach[size_t(e)];
        r = Reach{};
        const LengthWindow own = EdgeLengthWindow(length[e]);
        const int first = std::max(0, length[e] - kMostLengthSlack);
        const int last = std::min(kMaxEdgeLength, length[e] + kMostLengthSlack);
        for (int v = first; v <= last; ++v) {
            const LengthWindow other = EdgeLengthWindow(v);
            r.length[v >> kIndexLengthShift] |=
                probeFirst ? uint8_t(v - own.lo) <= own.span : uint8_t(length[e] - other.lo) <= other.span;
        }
        for (int d = -kEdgeAngleSlack; d <= kEdgeAngleSlack; ++d) r.angle[uint8_t(angle[e] + d) >> kIndexAngleShift] = true;
        for (int d = -kEdgeTurnSlack; d <= kEdgeTurnSlack; ++d) r.turn[uint8_t(turn[e] + d) >> kIndexTurnShift] = true;
    }
    auto forEachCell = [&](int e, auto&& visit) {
        const Reach& r = reach[size_t(e)];
        for (int l = 0; l < kIndexLengthCells; ++l)
            if (r.length[l])
                for (int a = 0; a < kIndexAngleCells; ++a)
                    if (r.angle[a])
                        for (int t = 0; t < kIndexTurnCells; ++t)
                            if (r.turn[t]) visit((l * kIndexAngleCells + a) * kIndexTurnCells + t);
    };
    side->start.assign(kIndexCells + 1, 0);
    for (int e = 0; e < p.edgeCount; ++e) forEachCell(e, [&](int cell) { ++side->start[size_t(cell) + 1]; });
    for (int c = 0; c < kIndexCells; ++c) side->start[size_t(c) + 1] += side->start[size_t(c)];
    side->entries.resize(side->start[kIndexCells] + size_t(kIndexEntryPadding));
    std::vector<uint16_t> fill(side->start.begin(), side->start.end() - 1);
    for (int e = 0; e < p.edgeCount; ++e) {
        const LengthWindow own = EdgeLengthWindow(length[e]);
        const int shift = probeFirst ? 7 : 0;
        const IndexSide::Entry entry{probeFirst ? uint8_t(own.lo) : length[e], probeFirst ? uint8_t(own.span) : uint8_t(0),
                                     angle[e], turn[e], uint16_t(from[e] << shift), uint16_t(to[e] << shift)};
        forEachCell(e, [&](int cell) { side->entries[fill[size_t(cell)]++] = entry; });
    }
}

void ProbeIndex::Vote(const PreparedTemplate& other, bool probeFirst, VoteTable& table) const {
    const IndexSide& side = probeFirst ? first_ : second_;
    const auto indexHits = MatchKernels().indexHits;
    // Many listed entries fail the exact tests: the forms list the ones that
    // vote without a branch, and they are added here in one run per template,
    // not one per gallery edge, as the end of each run is a mispredicted branch.
    uint32_t* const hits = table.hits;
    VoteAdder votes(table);
    for (int edge = 0; edge < other.edgeCount;) {
        int count = 0;
        edge = indexHits(other, edge, side, probeFirst, hits, &count);
        for (int h = 0; h < count; ++h) {
            const uint32_t hit = hits[h];
            const int w = int(hit >> 28);
            votes.Add(int(hit & 0x3fff), w);
            votes.Add(int(hit >> 14 & 0x3fff), w);
        }
    }
}

namespace {

template <bool kProbeFirst>
int IndexHitsAs(const PreparedTemplate& other, int edge, const IndexSide& side, uint32_t* hits, int* count) {
    const OtherEdges edges(other, side);
    const IndexSide::Entry* entries = side.entries.data();
    int voting = 0;
    int f = edge;
    for (; f < other.edgeCount && voting <= kIndexHits - kMaxPrepared * kNeighbours; ++f) {
        // The first side's length sets the window: the probe's (each entry's lo
        // and span) or the other's (each entry's lo is then the probe's length).
        // Angle agreement is symmetric, so in either role the angles are the
        // other's less the probe's.
        const IndexedEdge g = edges.At<kProbeFirst>(f);
        for (int k = g.first; k < g.first + g.count; ++k) {
            const IndexSide::Entry& e = entries[k];
            const bool lengthAgrees = kProbeFirst ? uint8_t(g.length - e.lo) <= e.span
                                                  : uint8_t(e.lo - g.window.lo) <= g.window.span;
            const int w = EdgeVote(lengthAgrees, uint8_t(g.angleOffset - e.angle), uint8_t(g.turnOffset - e.turn));
            hits[voting] = uint32_t(e.from | e.to << 14) | g.cells | uint32_t(w) << 28;
            voting += int(w != 0);
        }
    }
    *count = voting;
    return f;
}

}  // namespace

int IndexHits_C(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst, uint32_t* hits,
                int* count) {
    return probeFirst ? IndexHitsAs<true>(other, edge, side, hits, count)
                      : IndexHitsAs<false>(other, edge, side, hits, count);
}

}  // namespace revad::match
