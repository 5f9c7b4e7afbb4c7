#include "refpoint/find_ref_point.h"

#include <cstdlib>

#include "common/image.h"
#include "refpoint/point_list.h"

namespace revad {

namespace {
constexpr int kCoreTurn = 8;    // half a turn around a core
constexpr int kDeltaTurn = -8;  // half a turn the other way around a delta
constexpr int kSingularMerge = 25;
constexpr int kFallbackMerge = 37;
constexpr int kFallbackFloor = 32;

Point BlockCentre(int bx, int by) { return Point{bx * kBlockSize + 4, by * kBlockSize + 4}; }

template <int N>
bool RingInForeground(const BlockMask& blockMask, int bx, int by, const RingStep (&ring)[N]) {
    if (blockMask[BlockIndex(bx, by)] != 0) return false;
    for (const RingStep& s : ring)
        if (blockMask[BlockIndex(bx + s.dx, by + s.dy)] != 0) return false;
    return true;
}

uint8_t RingCode(const OrientMap& orientMap, int bx, int by, RingStep s) {
    return orientMap[BlockIndex(bx + s.dx, by + s.dy)];
}

int Curvature(const OrientMap& orientMap, int bx, int by) {
    int sum = 0;
    for (int k = 0; k < 12; ++k)
        sum += std::abs(
            OrientStep(RingCode(orientMap, bx, by, RING12[k]), RingCode(orientMap, bx, by, RING12[(k + 1) % 12])));
    return sum;
}

// Singular-point branch; leaves both lists empty when nothing survives.
void FindSingularPoints(const OrientMap& orientMap, const BlockMask& blockMask, int centroidX, int centroidY,
                        PointList* cores, PointList* deltas) {
    CandidateList coreCandidates;
    CandidateList deltaCandidates;
    for (int by = 1; by <= 34; ++by) {
        for (int bx = 1; bx <= 30; ++bx) {
            if (!RingInForeground(blockMask, bx, by, RING8)) continue;
            // A full turn (+16, a whorl) is deliberately neither.
            const int turn = RingTurn(orientMap, bx, by);
            if (turn == kCoreTurn) AppendCandidate(&coreCandidates, BlockCentre(bx, by));
            if (turn == kDeltaTurn) AppendCandidate(&deltaCandidates, BlockCentre(bx, by));
        }
    }

    ClusterCandidates(coreCandidates, 0, cores);
    ClusterCandidates(deltaCandidates, 0, deltas);
    if (cores->count >= 2) MergeClosePoints(cores, kSingularMerge);
    if (deltas->count >= 2) MergeClosePoints(deltas, kSingularMerge);
    if (cores->count >= 1) CancelCoreDeltaPairs(cores, deltas);
    if (cores->count >= 3) KeepNearestTwo(cores, centroidX, centroidY);
    if (deltas->count >= 3) KeepNearestTwo(deltas, centroidX, centroidY);
}

// Curvature fallback: the place where the orientation varies most becomes the core.
void FindCurvaturePeak(const OrientMap& orientMap, const BlockMask& blockMask, int centroidX, int centroidY,
                       PointList* cores) {
    int32_t curvature[kBlockCount] = {};
    for (int by = 2; by <= 33; ++by)
        for (int bx = 2; bx <= 29; ++bx)
            if (RingInForeground(blockMask, bx, by, RING12)) curvature[BlockIndex(bx, by)] = Curvature(orientMap, bx, by);
    BoxSum3x3(curvature, kBlockRows, kBlockCols);

    int peak = 0;
    for (int i = 0; i < kBlockCount; ++i)
        if (curvature[i] > peak) peak = curvature[i];
    if (peak <= kFallbackFloor) return;

    // Peaks in the two outer rings of blocks are not trusted as cores.
    CandidateList candidates;
    for (int by = 3; by <= 32; ++by)
        for (int bx = 3; bx <= 28; ++bx)
            if (curvature[BlockIndex(bx, by)] == peak) AppendCandidate(&candidates, BlockCentre(bx, by));

    ClusterCandidates(candidates, peak, cores);
    if (cores->count >= 2) MergeClosePoints(cores, kFallbackMerge);
    if (cores->count >= 3) KeepNearestTwo(cores, centroidX, centroidY);
}
}  // namespace

int OrientStep(uint8_t a, uint8_t b) {
    const int d = static_cast<int>(b) - static_cast<int>(a);
    if (d > 4) return d - 8;
    if (d < -4) return d + 8;
    return d;
}

int RingTurn(const OrientMap& orientMap, int bx, int by) {
    int sum = 0;
    for (int k = 0; k < 8; ++k)
        sum += OrientStep(RingCode(orientMap, bx, by, RING8[k]), RingCode(orientMap, bx, by, RING8[(k + 1) % 8]));
    return sum;
}

void BoxSum3x3(int32_t* map, int rows, int cols) {
    if (rows * cols > kBlockCount) return;
    int32_t before[kBlockCount];
    for (int i = 0; i < rows * cols; ++i) before[i] = map[i];
    for (int r = 1; r < rows - 1; ++r) {
        for (int c = 1; c < cols - 1; ++c) {
            int32_t sum = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) sum += before[(r + dr) * cols + c + dc];
            map[r * cols + c] = sum;
        }
    }
}

int FindRefPoint(const OrientMap& orientMap, const BlockMask& blockMask, int centroidX, int centroidY,
                 RefPoint* refPoint) {
    *refPoint = RefPoint{};
    PointList cores;
    PointList deltas;
    FindSingularPoints(orientMap, blockMask, centroidX, centroidY, &cores, &deltas);
    const bool fallback = cores.count == 0 && deltas.count == 0;
    if (fallback) FindCurvaturePeak(orientMap, blockMask, centroidX, centroidY, &cores);

    if (cores.count >= 1) {
        refPoint->core1X = cores.x[0];
        refPoint->core1Y = cores.y[0];
    }
    if (cores.count >= 2) {
        refPoint->core2X = cores.x[1];
        refPoint->core2Y = cores.y[1];
    }
    if (fallback) {
        if (cores.count > 0) {
            refPoint->deltaX = FALLBACK_MARK.x;
            refPoint->deltaY = FALLBACK_MARK.y;
        }
    } else if (deltas.count > 0) {
        refPoint->deltaX = deltas.x[0];
        refPoint->deltaY = deltas.y[0];
    }
    return cores.count >= 2 ? 2 : cores.count;
}

}  // namespace revad
