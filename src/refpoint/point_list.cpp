#include "refpoint/point_list.h"

#include <cmath>
#include <cstdlib>

namespace revad {

namespace {
// Larger than any distance on the image; marks a value IndexOfMin must pass over.
constexpr int kNoDistance = 10000;

bool IsLive(const PointList& list, int i) { return list.x[i] != 0 && list.y[i] != 0; }

void Delete(PointList* list, int i) {
    list->x[i] = 0;
    list->y[i] = 0;
}

void Compact(PointList* list) {
    int live = 0;
    for (int i = 0; i < list->count; ++i) {
        if (!IsLive(*list, i)) continue;
        list->x[live] = list->x[i];
        list->y[live] = list->y[i];
        ++live;
    }
    for (int i = live; i < kPointListCapacity; ++i) Delete(list, i);
    list->count = live;
}

void Append(PointList* list, int x, int y) {
    list->x[list->count] = x;
    list->y[list->count] = y;
    ++list->count;
}

bool Adjacent(Point a, Point b) {
    const int dx = std::abs(a.x - b.x);
    const int dy = std::abs(a.y - b.y);
    return (dx == 8 && dy == 0) || (dx == 0 && dy == 8) || (dx == 8 && dy == 8);
}
}  // namespace

void AppendCandidate(CandidateList* list, Point p) {
    if (list->count < kCandidateCapacity) list->points[list->count++] = p;
}

int PointDistance(int x1, int y1, int x2, int y2) {
    const int dx = x1 - x2;
    const int dy = y1 - y2;
    return static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

int IndexOfMin(const int* values, int n) {
    int best = 0;
    int bestValue = kNoDistance;
    for (int i = 0; i < n; ++i) {
        if (values[i] < bestValue) {
            bestValue = values[i];
            best = i;
        }
    }
    return best;
}

void ClusterCandidates(const CandidateList& candidates, int strength, PointList* out) {
    const int n = candidates.count;
    bool visited[kCandidateCapacity] = {};
    for (int seed = 0; seed < n; ++seed) {
        if (visited[seed]) continue;
        int members[kClusterCapacity];
        int memberCount = 1;
        members[0] = seed;
        for (int m = 0; m < memberCount; ++m) {
            const Point pm = candidates.points[members[m]];
            // Each member adds at most the first adjacent candidate after the seed;
            // its other neighbours are left for later members or later seeds.
            for (int j = seed + 1; j < n; ++j) {
                if (visited[j] || !Adjacent(candidates.points[j], pm)) continue;
                if (memberCount < kClusterCapacity) {
                    visited[j] = true;
                    members[memberCount++] = j;
                }
                break;
            }
        }
        if (memberCount < 2 && strength < 6) continue;
        if (out->count >= kPointListCapacity) continue;
        int sumX = 0, sumY = 0;
        for (int m = 0; m < memberCount; ++m) {
            sumX += candidates.points[members[m]].x;
            sumY += candidates.points[members[m]].y;
        }
        Append(out, sumX / memberCount, sumY / memberCount);
    }
}

void MergeClosePoints(PointList* list, int threshold) {
    for (;;) {
        bool merged = false;
        // The list grows during the pass and its new midpoints are walked too.
        for (int k = 0; k < list->count; ++k) {
            if (!IsLive(*list, k)) continue;
            for (int j = k + 1; j < list->count; ++j) {
                if (!IsLive(*list, j)) continue;
                if (PointDistance(list->x[k], list->y[k], list->x[j], list->y[j]) >= threshold) continue;
                // With every slot taken the pair stays as it is.
                if (list->count >= kPointListCapacity) continue;
                Append(list, (list->x[k] + list->x[j]) / 2, (list->y[k] + list->y[j]) / 2);
                Delete(list, k);
                Delete(list, j);
                merged = true;
                break;
            }
        }
        if (!merged) return;
        Compact(list);
    }
}

void CancelCoreDeltaPairs(PointList* cores, PointList* deltas) {
    bool coresLost = false;
    bool deltasLost = false;
    for (int d = 0; d < deltas->count; ++d) {
        if (!IsLive(*deltas, d)) continue;
        bool cancelled = false;
        for (int c = 0; c < cores->count; ++c) {
            if (!IsLive(*cores, c)) continue;
            if (PointDistance(cores->x[c], cores->y[c], deltas->x[d], deltas->y[d]) < 30) {
                Delete(cores, c);
                cancelled = true;
            }
        }
        if (cancelled) {
            Delete(deltas, d);
            coresLost = deltasLost = true;
        }
    }
    if (coresLost) Compact(cores);
    if (deltasLost) Compact(deltas);
}

void KeepNearestTwo(PointList* list, int cx, int cy) {
    int distance[kPointListCapacity];
    for (int i = 0; i < list->count; ++i) distance[i] = PointDistance(cx, cy, list->x[i], list->y[i]);
    const int a = IndexOfMin(distance, list->count);
    distance[a] = kNoDistance;
    const int b = IndexOfMin(distance, list->count);
    const Point first{list->x[a], list->y[a]};
    const Point second{list->x[b], list->y[b]};
    for (int i = 0; i < kPointListCapacity; ++i) Delete(list, i);
    list->x[0] = first.x;
    list->y[0] = first.y;
    list->x[1] = second.x;
    list->y[1] = second.y;
    list->count = 2;
}

}  // namespace revad
