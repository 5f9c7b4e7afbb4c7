#pragma once
// Votes of agreeing neighbour edges for pairs of minutiae: the table they are
// summed in, the agreement of two edges, and the index of a search probe's edges
// that finds the probe edges agreeing with each edge of one gallery template
// after another.
#include <cstdint>
#include <vector>

#include "match/prepared_template.h"

namespace revad::match {

// Tolerances of edge agreement; angles in 256ths of a turn.
constexpr int kEdgeLengthSlack = 4;  // pixels, plus 1/16 of the first side's length
constexpr int kEdgeAngleSlack = 12;  // about 17 degrees
constexpr int kEdgeTurnSlack = 16;   // about 22 degrees

// The lengths an edge of the first side of a comparison agrees with: lo..lo + span.
struct LengthWindow {
    int lo, span;
};
constexpr LengthWindow EdgeLengthWindow(int length) {
    const int slack = kEdgeLengthSlack + length / 16;
    const int lo = length - slack < 0 ? 0 : length - slack;
    const int hi = length + slack > kMaxEdgeLength ? kMaxEdgeLength : length + slack;
    return {lo, hi - lo};
}

// The vote of two edges from their length test and their angle and turn
// differences offset by the slacks (as uint8(d + slack)): 0, 1, or 2 when both
// angles agree within half their slack.
inline int EdgeVote(bool lengthAgrees, uint8_t angleOffset, uint8_t turnOffset) {
    const int agree = int(lengthAgrees) & int(angleOffset <= 2 * kEdgeAngleSlack) & int(turnOffset <= 2 * kEdgeTurnSlack);
    const int close = int(uint8_t(angleOffset - kEdgeAngleSlack / 2) <= kEdgeAngleSlack) &
                      int(uint8_t(turnOffset - kEdgeTurnSlack / 2) <= kEdgeTurnSlack);
    return agree + (agree & close);
}

// Votes of a comparison, votes[i << 7 | j] for a's minutia i and b's minutia j. Every
// cell is zero before voting; each cell voted for is listed once in `touched`
// (as i << 7 | j) when its votes first become nonzero, so that what follows
// reads and clears only those.
// Index hits: a pair of agreeing edges as its two vote cells and its weight,
// cell | cell << 14 | weight << 28. A buffer of them holds at least one cell's
// worth more than kIndexHits, and a form may write kIndexHitSlack past the last.
constexpr int kIndexHits = 2048;
constexpr int kIndexHitSlack = 16;
static_assert(kMaxPrepared * kNeighbours < kIndexHits);

struct VoteTable {
    uint16_t votes[kMaxPrepared * kMaxPrepared];
    uint16_t touched[kMaxPrepared * kMaxPrepared];
    int touchedCount;
    uint32_t hits[kIndexHits + kIndexHitSlack];  // a search's index hits before they are added
};

// Adds votes to a table while it lives, with the count of listed cells in a
// local: kept in the table, each vote would wait for the last one's store of it.
class VoteAdder {
public:
    explicit VoteAdder(VoteTable& table) : table_(table), count_(table.touchedCount) {}
    ~VoteAdder() { table_.touchedCount = count_; }
    VoteAdder(const VoteAdder&) = delete;
    VoteAdder& operator=(const VoteAdder&) = delete;

    void Add(int cell, int weight) {  // weight > 0
        const int v = votes_[cell];
        touched_[count_] = uint16_t(cell);
        count_ += int(v == 0);
        votes_[cell] = uint16_t(v + weight);
    }

private:
    VoteTable& table_;
    uint16_t* const votes_ = table_.votes;
    uint16_t* const touched_ = table_.touched;
    int count_;
};
static_assert(kMaxPrepared == 128, "vote cells are i << 7 | j");

struct Workspace;

// Everything after voting: anchors, pairings, the score (uncapped, as RawScore).
// Leaves every cell of the workspace's table zero again.
int ScoreVoted(const PreparedTemplate& a, const PreparedTemplate& b, Workspace& work, std::vector<MinutiaPair>* pairs);

// One side of a search probe's index: its edges by the quantised length, edge
// angle and turn of the edges they can agree with, for one side of a comparison
// the probe may take; each cell lists the probe edges agreeing with at least one
// point of it.
struct IndexSide {
    // Eight bytes, and cell starts in sixteen bits, so that the tables of both
    // sides stay close to the processor's fastest cache.
    struct Entry {
        uint8_t lo, span;  // as the first side, the lengths it agrees with; as the second, its length and 0
        uint8_t angle, turn;
        uint16_t from, to;  // the probe's part of a vote cell: i << 7 as the first side, j as the second
    };
    std::vector<uint16_t> start;  // first entry of each cell, one more at the end
    std::vector<Entry> entries;   // followed by kIndexEntryPadding zero entries, for whole vectors at the end
};
constexpr int kIndexEntryPadding = 8;
static_assert(sizeof(IndexSide::Entry) == 8);

// The cell of the index an edge falls in: 8 pixels of length by 16 x 16 angle units.
constexpr int kIndexLengthShift = 3;
constexpr int kIndexAngleShift = 4;
constexpr int kIndexTurnShift = 4;
constexpr int kIndexAngleCells = 256 >> kIndexAngleShift;
constexpr int kIndexTurnCells = 256 >> kIndexTurnShift;
constexpr int kIndexLengthCells = (kMaxEdgeLength >> kIndexLengthShift) + 1;
constexpr int kIndexCells = kIndexLengthCells * kIndexAngleCells * kIndexTurnCells;
inline int IndexCellOf(int length, int angle, int turn) {
    return ((length >> kIndexLengthShift) * kIndexAngleCells + (angle >> kIndexAngleShift)) * kIndexTurnCells +
           (turn >> kIndexTurnShift);
}

// The edges of the other template of a search comparison, and each as the forms
// of IndexHits test it against the entries of its index cell.
struct IndexedEdge {
    int first, count;  // the cell's entries
    int length;
    LengthWindow window;              // the lengths it agrees with as the first side
    uint8_t angleOffset, turnOffset;  // its angle and turn plus the slacks: less an entry's, what EdgeVote takes
    uint32_t cells;                   // its part of both vote cells of a hit
    // For the vector forms: what an entry's bytes are subtracted from, in their
    // places (byte 0 its length as the second side, when the entry holds the window).
    uint64_t testBytes;
};
class OtherEdges {
public:
    OtherEdges(const PreparedTemplate& other, const IndexSide& side)
        : length_(other.EdgeField(PreparedTemplate::kLength)), angle_(other.EdgeField(PreparedTemplate::kEdgeAngle)),
          turn_(other.EdgeField(PreparedTemplate::kTurn)), from_(other.EdgeField(PreparedTemplate::kFrom)),
          to_(other.EdgeField(PreparedTemplate::kTo)), start_(side.start.data()) {}
    template <bool kProbeFirst>
    IndexedEdge At(int f) const {
        IndexedEdge e;
        e.length = length_[f];
        const int cell = IndexCellOf(e.length, angle_[f], turn_[f]);
        e.first = start_[cell];
        e.count = start_[cell + 1] - e.first;
        e.window = EdgeLengthWindow(e.length);
        e.angleOffset = uint8_t(angle_[f] + kEdgeAngleSlack);
        e.turnOffset = uint8_t(turn_[f] + kEdgeTurnSlack);
        e.cells = kProbeFirst ? uint32_t(from_[f] | to_[f] << 14) : uint32_t(from_[f] << 7 | to_[f] << 21);
        e.testBytes =
            uint64_t(kProbeFirst ? e.length : 0) | uint64_t(e.angleOffset) << 16 | uint64_t(e.turnOffset) << 24;
        return e;
    }

private:
    const uint8_t *length_, *angle_, *turn_, *from_, *to_;
    const uint16_t* start_;
};

// An entry's angle and turn tests in the vector forms: bytes 2 and 3 of the
// differences at most these agree, and, less the offsets, at most these agree closely.
constexpr int64_t IndexEntryAngleBytes(int angle, int turn) { return int64_t(angle) << 16 | int64_t(turn) << 24; }
constexpr int64_t kIndexAgreeLimits = IndexEntryAngleBytes(2 * kEdgeAngleSlack, 2 * kEdgeTurnSlack);
constexpr int64_t kIndexCloseOffsets = IndexEntryAngleBytes(kEdgeAngleSlack / 2, kEdgeTurnSlack / 2);
constexpr int64_t kIndexCloseLimits = IndexEntryAngleBytes(kEdgeAngleSlack, kEdgeTurnSlack);


// The hits of other's edges from `edge` on against one side of a probe's index
// (the probe as a when probeFirst, else as b), in any order; stops at an edge
// once kIndexHits hits might not leave room for its cell. Returns the edge it
// stopped at and sets *count.
int IndexHits_C(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst, uint32_t* hits,
                int* count);

// The index of a search probe's edges, once for each side of a comparison the
// probe may take. Built once a search, read by all its threads.
class ProbeIndex {
public:
    explicit ProbeIndex(const PreparedTemplate& probe);
    const PreparedTemplate& Probe() const { return probe_; }
    // Adds the votes of other's edges against the probe's, exactly as voting the
    // two templates edge against edge: the probe as a when probeFirst, else as b.
    void Vote(const PreparedTemplate& other, bool probeFirst, VoteTable& table) const;

private:
    void Build(bool probeFirst, IndexSide* side) const;

    const PreparedTemplate& probe_;
    IndexSide first_, second_;
};

// Score(probe, other), voting through the probe's index; the table is zero before and after.
int ScoreWithProbe(const ProbeIndex& index, const PreparedTemplate& other, Workspace& work);

}  // namespace revad::match
