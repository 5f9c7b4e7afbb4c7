// The edges of a search probe indexed by the edges they can agree with, so that
// voting against one gallery template costs a lookup and a few exact tests per
// gallery edge.
#include "match/voting.h"

#include <algorithm>

namespace revad::match {

namespace {

// Cells of the index: 8 pixels of length by 16 x 16 angle units.
constexpr int kLengthCellShift = 3;
constexpr int kAngleCellShift = 4;
constexpr int kTurnCellShift = 4;
constexpr int kAngleCells = 256 >> kAngleCellShift;
constexpr int kTurnCells = 256 >> kTurnCellShift;
constexpr int kLengthCells = (kMaxEdgeLength >> kLengthCellShift) + 1;
constexpr int kCells = kLengthCells * kAngleCells * kTurnCells;
// Entries are counted in sixteen bits: an edge agrees with a run of at most
// 39 lengths, 25 angles and 33 turns, each spanning a few cells at most.
constexpr int kMostLengthSlack = kEdgeLengthSlack + kMaxEdgeLength / 16;
constexpr int CellsSpanned(int values, int shift) { return (values - 2 + (1 << shift)) / (1 << shift) + 1; }
static_assert(kMaxPrepared * kNeighbours * CellsSpanned(2 * kMostLengthSlack + 1, kLengthCellShift) *
                  CellsSpanned(2 * kEdgeAngleSlack + 1, kAngleCellShift) *
                  CellsSpanned(2 * kEdgeTurnSlack + 1, kTurnCellShift) <
              65536);

int CellOf(int length, int angle, int turn) {
    return ((length >> kLengthCellShift) * kAngleCells + (angle >> kAngleCellShift)) * kTurnCells + (turn >> kTurnCellShift);
}

}  // namespace

ProbeIndex::ProbeIndex(const PreparedTemplate& probe) : probe_(probe) {
    Build(true, &first_);
    Build(false, &second_);
}

void ProbeIndex::Build(bool probeFirst, Side* side) const {
    using F = PreparedTemplate;
    const PreparedTemplate& p = probe_;
    const uint8_t *length = p.EdgeField(F::kLength), *angle = p.EdgeField(F::kEdgeAngle), *turn = p.EdgeField(F::kTurn);
    const uint8_t *from = p.EdgeField(F::kFrom), *to = p.EdgeField(F::kTo);
    // The cells of each dimension holding a value the edge agrees with: the
    // angles within the slacks, and the lengths passing the test voting uses
    // among those within the largest slack.
    struct Reach {
        bool length[kLengthCells], angle[kAngleCells], turn[kTurnCells];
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
            r.length[v >> kLengthCellShift] |=
                probeFirst ? uint8_t(v - own.lo) <= own.span : uint8_t(length[e] - other.lo) <= other.span;
        }
        for (int d = -kEdgeAngleSlack; d <= kEdgeAngleSlack; ++d) r.angle[uint8_t(angle[e] + d) >> kAngleCellShift] = true;
        for (int d = -kEdgeTurnSlack; d <= kEdgeTurnSlack; ++d) r.turn[uint8_t(turn[e] + d) >> kTurnCellShift] = true;
    }
    auto forEachCell = [&](int e, auto&& visit) {
        const Reach& r = reach[size_t(e)];
        for (int l = 0; l < kLengthCells; ++l)
            if (r.length[l])
                for (int a = 0; a < kAngleCells; ++a)
                    if (r.angle[a])
                        for (int t = 0; t < kTurnCells; ++t)
                            if (r.turn[t]) visit((l * kAngleCells + a) * kTurnCells + t);
    };
    side->start.assign(kCells + 1, 0);
    for (int e = 0; e < p.edgeCount; ++e) forEachCell(e, [&](int cell) { ++side->start[size_t(cell) + 1]; });
    for (int c = 0; c < kCells; ++c) side->start[size_t(c) + 1] += side->start[size_t(c)];
    side->entries.resize(side->start[kCells]);
    std::vector<uint16_t> fill(side->start.begin(), side->start.end() - 1);
    for (int e = 0; e < p.edgeCount; ++e) {
        const LengthWindow own = EdgeLengthWindow(length[e]);
        const int shift = probeFirst ? 7 : 0;
        const Entry entry{probeFirst ? uint8_t(own.lo) : length[e], probeFirst ? uint8_t(own.span) : uint8_t(0), angle[e],
                          turn[e], uint16_t(from[e] << shift), uint16_t(to[e] << shift)};
        forEachCell(e, [&](int cell) { side->entries[fill[size_t(cell)]++] = entry; });
    }
}

void ProbeIndex::Vote(const PreparedTemplate& other, bool probeFirst, VoteTable& table) const {
    if (probeFirst)
        VoteAs<true>(other, first_, table);
    else
        VoteAs<false>(other, second_, table);
}

template <bool kProbeFirst>
void ProbeIndex::VoteAs(const PreparedTemplate& other, const Side& side, VoteTable& table) const {
    using F = PreparedTemplate;
    const uint8_t *length = other.EdgeField(F::kLength), *angle = other.EdgeField(F::kEdgeAngle);
    const uint8_t *turn = other.EdgeField(F::kTurn), *from = other.EdgeField(F::kFrom), *to = other.EdgeField(F::kTo);
    const uint16_t* start = side.start.data();
    const Entry* entries = side.entries.data();
    VoteAdder votes(table);
    // Many listed entries fail the exact tests: the ones that vote are listed
    // without a branch (both cells and the weight in one word), and added in
    // the same order in one run per template, not one per gallery edge, as the
    // end of each run is a mispredicted branch. A cell lists a probe edge once
    // at most, so a run is flushed while a cell's entries still fit.
    constexpr int kHits = 2048, kMostPerCell = kMaxPrepared * kNeighbours;
    static_assert(kMostPerCell < kHits);
    uint32_t hits[kHits];
    int voting = 0;
    auto flush = [&] {
        for (int h = 0; h < voting; ++h) {
            const uint32_t hit = hits[h];
            const int w = int(hit >> 28);
            votes.Add(int(hit & 0x3fff), w);
            votes.Add(int(hit >> 14 & 0x3fff), w);
        }
        voting = 0;
    };
    for (int f = 0; f < other.edgeCount; ++f) {
        const int otherLength = length[f], cell = CellOf(otherLength, angle[f], turn[f]);
        // The first side's length sets the window: the probe's (each entry's lo
        // and span) or the other's (each entry's lo is then the probe's length).
        // Angle agreement is symmetric, so in either role the angles are the
        // other's less the probe's.
        const LengthWindow window = EdgeLengthWindow(otherLength);
        const uint8_t angleOffset = uint8_t(angle[f] + kEdgeAngleSlack), turnOffset = uint8_t(turn[f] + kEdgeTurnSlack);
        const int otherFrom = kProbeFirst ? from[f] : from[f] << 7, otherTo = kProbeFirst ? to[f] : to[f] << 7;
        if (voting > kHits - kMostPerCell) flush();
        for (int k = start[cell], end = start[cell + 1]; k < end; ++k) {
            const Entry& e = entries[k];
            const bool lengthAgrees = kProbeFirst ? uint8_t(otherLength - e.lo) <= e.span
                                                  : uint8_t(e.lo - window.lo) <= window.span;
            const int w = EdgeVote(lengthAgrees, uint8_t(angleOffset - e.angle), uint8_t(turnOffset - e.turn));
            hits[voting] = uint32_t(e.from | otherFrom) | uint32_t(e.to | otherTo) << 14 | uint32_t(w) << 28;
            voting += int(w != 0);
        }
    }
    flush();
}

}  // namespace revad::match
