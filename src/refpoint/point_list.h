#pragma once
// Small fixed-capacity lists of pixel points that the reference point search
// turns candidate blocks into: clustering, merging, core/delta cancelling and
// keeping the two points nearest the centroid. Image-free and allocation-free.
#include <cstdint>

namespace revad {

inline constexpr int kCandidateCapacity = 100;
inline constexpr int kPointListCapacity = 50;
inline constexpr int kClusterCapacity = 50;

struct Point {
    int32_t x, y;
};

// Block centres in the order they were found; a full list ignores further points.
struct CandidateList {
    Point points[kCandidateCapacity] = {};
    int count = 0;
};

void AppendCandidate(CandidateList* list, Point p);

// Parallel x and y arrays. An entry with x or y 0 is deleted; after every
// operation the live points stand first and the unused slots hold 0.
struct PointList {
    int32_t x[kPointListCapacity] = {};
    int32_t y[kPointListCapacity] = {};
    int count = 0;
};

// Integer part of the Euclidean distance.
int PointDistance(int x1, int y1, int x2, int y2);

// First index of the smallest value below 10000; 0 when there is none.
int IndexOfMin(const int* values, int n);

// Groups 8-adjacent candidate blocks into clusters and appends each cluster's
// truncated mean to *out. Single-block clusters are kept only for strength >= 6.
void ClusterCandidates(const CandidateList& candidates, int strength, PointList* out);

// Repeatedly replaces the first pair closer than threshold by its midpoint,
// appended at the end, until a pass merges nothing.
void MergeClosePoints(PointList* list, int threshold);

// Every delta deletes the cores within 30 pixels of it, and itself with them.
void CancelCoreDeltaPairs(PointList* cores, PointList* deltas);

// Keeps the two points nearest (cx, cy), nearest first. Needs 3 or more points.
void KeepNearestTwo(PointList* list, int cx, int cy);

}  // namespace revad
