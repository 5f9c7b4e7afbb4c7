#include "minutiae/filter_minutiae.h"

#include <algorithm>
#include <cstdlib>

#include "common/image.h"
#include "minutiae/follow_ridge.h"
#include "common/neighbours.h"

namespace revad {

namespace {
int SquaredDistance(int x1, int y1, int x2, int y2) { return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2); }
int SquaredDistance(MinutiaRecord a, MinutiaRecord b) { return SquaredDistance(a.x, a.y, b.x, b.y); }

// Takes out the flagged records, keeping the order of the others.
void Compact(MinutiaRecord* records, int* count, const bool* removed) {
    int kept = 0;
    for (int i = 0; i < *count; ++i)
        if (!removed[i]) records[kept++] = records[i];
    *count = kept;
}

// Dense minutiae: a record with this many candidates (its own included) within the radius goes.
constexpr int kDenseRadiusSquared = 16 * 16;
constexpr int kDenseCount = 5;

// Removes every record with kDenseCount or more candidates closer than the dense radius.
void RemoveDense(MinutiaRecord* records, int* count, const MinutiaLists& lists) {
    bool removed[MAX_ENDING_CANDIDATES] = {};
    for (int i = 0; i < *count; ++i) {
        const MinutiaRecord r = records[i];
        int near = 0;
        for (int k = 0; k < lists.endingCandidateCount; ++k)
            near += SquaredDistance(r.x, r.y, lists.endingCandidates[k].x, lists.endingCandidates[k].y) <
                    kDenseRadiusSquared;
        for (int k = 0; k < lists.bifurcationCandidateCount; ++k)
            near += SquaredDistance(r.x, r.y, lists.bifurcationCandidates[k].x, lists.bifurcationCandidates[k].y) <
                    kDenseRadiusSquared;
        removed[i] = near >= kDenseCount;
    }
    Compact(records, count, removed);
}

// The three branch directions of a bifurcation, in increasing order.
void BranchDirections(const uint8_t* image, MinutiaRecord r, int branch[3]) {
    const int code = ScanNeighbours(image + PixelIndex(r.x, r.y)).code;
    branch[0] = branch[1] = branch[2] = 0;
    for (int k = 0, j = 0; k < 8 && j < 3; ++k)
        if (code >> k & 1) branch[j++] = k;
}

int FindBifurcationAt(const MinutiaLists& lists, uint16_t x, uint16_t y) {
    for (int i = 0; i < lists.bifurcationCount; ++i)
        if (lists.bifurcations[i].x == x && lists.bifurcations[i].y == y) return i;
    return -1;
}

// False forks: each branch is walked this far.
constexpr int kForkWalk = 30;
// A branch that stops sooner than this is a spur of the fork.
constexpr int kForkMinBranch = 9;
// Two branches ending sooner than this make a short piece, not a fork.
constexpr int kForkShortEnd = 12;
// A branch reaching another fork within this many steps is looked at further ...
constexpr int kForkNearFork = 16;
// ... and within this many it may not turn more than kForkMaxTurn degrees from this fork.
constexpr int kForkCloseFork = 12;
constexpr int kForkMaxTurn = 60;
// Two branches meeting forks closer together than this (20 pixels) close a small triangle.
constexpr int kForkTriangleSquared = 20 * 20;

// Marks k, or the forks around it, when its branches show a spur, a loop or a
// small triangle of the skeleton rather than a true fork.
void ExamineFork(const uint8_t* image, const MinutiaLists& lists, int k, bool* marked) {
    const MinutiaRecord r = lists.bifurcations[k];
    int branch[3];
    BranchDirections(image, r, branch);
    RidgeWalk walk[3];
    for (int j = 0; j < 3; ++j) walk[j] = FollowRidge(image, r.x, r.y, branch[j], kForkWalk);

    for (const RidgeWalk& w : walk)
        if (w.endX == r.x && w.endY == r.y) {
            marked[k] = true;
            return;
        }
    const auto ended = [](const RidgeWalk& w) { return w.reason == StopReason::RidgeEnded; };
    if (ended(walk[0]) && ended(walk[1]) && ended(walk[2])) {
        marked[k] = true;
        return;
    }
    int shortEnds = 0;
    int forkEnds = 0;
    MinutiaRecord fork[3];
    for (const RidgeWalk& w : walk) {
        if (w.reason == StopReason::AllStepsTaken) continue;
        if (w.steps < kForkMinBranch) {
            marked[k] = true;
            return;
        }
        if (ended(w)) {
            if (w.steps < kForkShortEnd) ++shortEnds;
            continue;
        }
        if (w.steps > kForkNearFork) continue;
        fork[forkEnds++] = {w.endX, w.endY, 0};
        if (w.steps <= kForkCloseFork) {
            const int other = FindBifurcationAt(lists, w.endX, w.endY);
            if (other >= 0 && AngleDiff(lists.bifurcations[other].direction, r.direction) > kForkMaxTurn) {
                marked[k] = true;
                return;
            }
        }
    }
    if (shortEnds >= 2) {
        marked[k] = true;
        return;
    }
    if (forkEnds >= 2 && SquaredDistance(fork[0], fork[1]) < kForkTriangleSquared) {
        for (int f = 0; f < 2; ++f) {
            const int other = FindBifurcationAt(lists, fork[f].x, fork[f].y);
            if (other >= 0) marked[other] = true;
        }
        marked[k] = true;
    }
}
}  // namespace

int AngleDiff(int a, int b) {
    const int d = std::abs(a - b);
    return d > 180 ? std::abs(d - 360) : d;
}

bool RidgeBetween(const uint8_t* image, MinutiaRecord p, MinutiaRecord q) {
    const bool alongY = std::abs(q.y - p.y) > std::abs(q.x - p.x);
    const int uP = alongY ? p.y : p.x, vP = alongY ? p.x : p.y;
    const int uQ = alongY ? q.y : q.x, vQ = alongY ? q.x : q.y;
    const int du = std::abs(uQ - uP), dv = std::abs(vQ - vP);
    const int su = uQ < uP ? -1 : 1;
    const int sv = vQ < vP ? -1 : vQ > vP ? 1 : 0;
    if (du <= 6) return false;
    auto ridgeAt = [&](int u, int v) { return image[alongY ? PixelIndex(v, u) : PixelIndex(u, v)] == 1; };

    int u = uP, v = vP, e = -du;
    // The two pixels next to P belong to its own ridge.
    for (int i = 0; i < 2; ++i) {
        e += 2 * dv;
        u += su;
        if (e >= 0) {
            v += sv;
            e -= 2 * du;
        }
    }
    for (int i = 0; i < du - 5; ++i) {
        e += 2 * dv;
        u += su;
        // Both sides of a minor-axis move: a diagonal ridge cannot slip through.
        if (e >= 0) {
            if (ridgeAt(u, v)) return true;
            v += sv;
            e -= 2 * du;
        }
        if (ridgeAt(u, v)) return true;
    }
    return false;
}

namespace {
// Broken ridges: two endings closer than 20 pixels, no ridge between them, each running away from
// the gap within this many degrees of its line.
constexpr int kBrokenGapSquared = 20 * 20;
constexpr int kBrokenMaxTurn = 45;

// Clusters: an ending with another within 7 pixels, or with this many within 14, goes.
constexpr int kClusterTightSquared = 7 * 7;
constexpr int kClusterRingSquared = 14 * 14;
constexpr int kClusterRingCount = 3;

// Close pairs: two endings closer than 16 pixels, no ridge between them, pointing less than this
// many degrees apart.
constexpr int kClosePairSquared = 16 * 16;
constexpr int kClosePairMaxSpread = 135;

// Spurs: an ending whose ridge forks within this many steps.
constexpr int kSpurWalk = 8;

// Wide spreads: branches walked this far; a fork whose two closest branches are further apart
// than this many degrees goes.
constexpr int kSpreadWalk = 15;
constexpr int kSpreadMaxNarrowest = 70;
}  // namespace

void RemoveBrokenRidges(const uint8_t* image, MinutiaLists* lists) {
    MinutiaRecord* rec = lists->endings;
    const int n = lists->endingCount;
    bool removed[MAX_ENDING_CANDIDATES] = {};
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n && !removed[i]; ++j) {
            if (removed[j] || SquaredDistance(rec[i], rec[j]) >= kBrokenGapSquared) continue;
            if (RidgeBetween(image, rec[i], rec[j])) continue;
            const int gap = VectorDegrees(rec[j].y - rec[i].y, rec[j].x - rec[i].x);
            const int back = gap < 180 ? gap + 180 : gap - 180;
            // Both ridges run away from the gap, in line with it: one broken ridge.
            if (AngleDiff(gap, rec[j].direction) <= kBrokenMaxTurn && AngleDiff(back, rec[i].direction) <= kBrokenMaxTurn)
                removed[i] = removed[j] = true;
        }
    }
    Compact(rec, &lists->endingCount, removed);
}

void RemoveClusters(MinutiaLists* lists) {
    const MinutiaRecord* rec = lists->endings;
    const int n = lists->endingCount;
    bool marked[MAX_ENDING_CANDIDATES] = {};
    int ring[MAX_ENDING_CANDIDATES];
    for (int i = 0; i < n; ++i) {
        int ringCount = 0;
        for (int j = 0; j < n; ++j) {
            const int d2 = SquaredDistance(rec[i], rec[j]);
            if (d2 == 0) continue;
            if (d2 <= kClusterTightSquared) {
                marked[i] = true;
                break;
            }
            if (d2 <= kClusterRingSquared) ring[ringCount++] = j;
        }
        if (ringCount >= kClusterRingCount) {
            for (int r = 0; r < ringCount; ++r) marked[ring[r]] = true;
            marked[i] = true;
        }
    }
    Compact(lists->endings, &lists->endingCount, marked);
}

void RemoveClosePairs(const uint8_t* image, MinutiaLists* lists) {
    const MinutiaRecord* rec = lists->endings;
    const int n = lists->endingCount;
    bool marked[MAX_ENDING_CANDIDATES] = {};
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (SquaredDistance(rec[i], rec[j]) < kClosePairSquared && !RidgeBetween(image, rec[i], rec[j]) &&
                MeanAngle(rec[i].direction, rec[j].direction).difference < kClosePairMaxSpread)
                marked[i] = marked[j] = true;
    Compact(lists->endings, &lists->endingCount, marked);
}

void RemoveSpurs(const uint8_t* image, MinutiaLists* lists) {
    const MinutiaRecord* rec = lists->endings;
    const int n = lists->endingCount;
    bool marked[MAX_ENDING_CANDIDATES] = {};
    for (int i = 0; i < n; ++i) {
        const int d0 = CodeToDirection(ScanNeighbours(image + PixelIndex(rec[i].x, rec[i].y)).code);
        marked[i] = FollowRidge(image, rec[i].x, rec[i].y, d0, kSpurWalk).reason == StopReason::ForkAhead;
    }
    Compact(lists->endings, &lists->endingCount, marked);
}

void RemoveDenseEndings(MinutiaLists* lists) { RemoveDense(lists->endings, &lists->endingCount, *lists); }

void RemoveFalseForks(const uint8_t* image, MinutiaLists* lists) {
    bool marked[MAX_BIFURCATION_CANDIDATES] = {};
    for (int k = 0; k < lists->bifurcationCount; ++k) ExamineFork(image, *lists, k, marked);
    Compact(lists->bifurcations, &lists->bifurcationCount, marked);
}

void RemoveDenseBifurcations(MinutiaLists* lists) {
    RemoveDense(lists->bifurcations, &lists->bifurcationCount, *lists);
}

void RemoveWideSpreads(const uint8_t* image, MinutiaLists* lists) {
    const MinutiaRecord* rec = lists->bifurcations;
    const int n = lists->bifurcationCount;
    bool removed[MAX_BIFURCATION_CANDIDATES] = {};
    for (int i = 0; i < n; ++i) {
        int branch[3];
        BranchDirections(image, rec[i], branch);
        int angle[3];
        for (int j = 0; j < 3; ++j) {
            const RidgeWalk w = FollowRidge(image, rec[i].x, rec[i].y, branch[j], kSpreadWalk);
            angle[j] = VectorDegrees(w.endY - rec[i].y, w.endX - rec[i].x);
        }
        const int narrowest = std::min({MeanAngle(angle[0], angle[1]).difference,
                                        MeanAngle(angle[0], angle[2]).difference,
                                        MeanAngle(angle[1], angle[2]).difference});
        // A true fork has two branches running close together.
        removed[i] = narrowest > kSpreadMaxNarrowest;
    }
    Compact(lists->bifurcations, &lists->bifurcationCount, removed);
}

void FilterEndings(const uint8_t* image, MinutiaLists* lists) {
    const int& n = lists->endingCount;
    if (n < 3) return;
    RemoveBrokenRidges(image, lists);
    if (n < 2) return;
    RemoveClusters(lists);
    if (n < 3) return;
    RemoveClosePairs(image, lists);
    if (n < 2) return;
    RemoveSpurs(image, lists);
    if (n < 2) return;
    RemoveDenseEndings(lists);
}

void FilterBifurcations(const uint8_t* image, MinutiaLists* lists) {
    const int& n = lists->bifurcationCount;
    if (n < 2) return;
    RemoveFalseForks(image, lists);
    if (n < 2) return;
    RemoveDenseBifurcations(lists);
    if (n < 2) return;
    RemoveWideSpreads(image, lists);
}

}  // namespace revad
