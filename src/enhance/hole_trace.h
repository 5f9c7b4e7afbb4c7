#pragma once
// The trace around a small background hole and its fill, shared by the plain and the vector forms
// of the hole filling, which differ only in how they find the pixels a trace starts from.
#include <cstdint>

#include "common/image.h"

namespace revad::hole {

// Trace steps indexed by direction, clockwise from east with row 0 on top: E, SE, S, SW, W, NW, N, NE.
inline constexpr int TRACE_DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int TRACE_DY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// A hole whose contour needs this many recorded pixels is left open.
inline constexpr int kContourCapacity = 40;

struct Point {
    int x;
    int y;
};

// Outside the image counts as background, so a stray ridge pixel at the border cannot lead the walk out.
inline bool IsRidge(const uint8_t* image, int x, int y) {
    return x >= 0 && x < kImageWidth && y >= 0 && y < kImageHeight && image[PixelIndex(x, y)] != 0;
}

inline bool Before(Point a, Point b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

// A walk from start records at most kContourCapacity pixels, one step apart, so from this far
// inside the image it cannot reach the edge and needs no bounds checks.
inline constexpr int kInsideMargin = kContourCapacity + 1;

inline bool FarFromEdge(Point p) {
    return p.x >= kInsideMargin && p.x < kImageWidth - kInsideMargin && p.y >= kInsideMargin &&
           p.y < kImageHeight - kInsideMargin;
}

// Follows the ridge boundary around the background below start; returns the number of recorded
// pixels when the walk closes on start without passing above or left of it, else 0.
template <bool kFarFromEdge>
inline int TraceContour(const uint8_t* image, Point start, Point (&contour)[kContourCapacity]) {
    contour[0] = start;
    int count = 1;
    Point at = start;
    int d = 3;
    for (;;) {
        // Counter-clockwise search, starting one step past the way back.
        do {
            d = (d + 7) & 7;
        } while (kFarFromEdge ? image[PixelIndex(at.x + TRACE_DX[d], at.y + TRACE_DY[d])] == 0
                              : !IsRidge(image, at.x + TRACE_DX[d], at.y + TRACE_DY[d]));
        at = {at.x + TRACE_DX[d], at.y + TRACE_DY[d]};
        d = (d + 4) & 7;
        if (at.x == start.x && at.y == start.y) return count;
        if (Before(at, start)) return 0;
        contour[count++] = at;
        if (count == kContourCapacity) return 0;
    }
}

inline bool Recorded(const Point* contour, int count, int x, int y) {
    for (int i = 0; i < count; ++i)
        if (contour[i].x == x && contour[i].y == y) return true;
    return false;
}

// Fills each background run that starts right of a contour pixel and ends on another one;
// returns whether any pixel was set.
inline bool FillContour(uint8_t* image, const Point* contour, int count) {
    bool filled = false;
    for (int i = 0; i < count; ++i) {
        const Point p = contour[i];
        if (p.x + 1 >= kImageWidth || image[PixelIndex(p.x + 1, p.y)] != 0) continue;
        int rx = p.x + 2;
        while (rx < kImageWidth && image[PixelIndex(rx, p.y)] == 0) ++rx;
        if (rx >= kImageWidth || !Recorded(contour, count, rx, p.y)) continue;
        for (int x = p.x + 1; x < rx; ++x) image[PixelIndex(x, p.y)] = 1;
        filled = true;
    }
    return filled;
}

inline bool StartsTrace(const uint8_t* image, int x, int y) {
    return image[PixelIndex(x, y)] != 0 && image[PixelIndex(x, y + 1)] == 0 && image[PixelIndex(x - 1, y + 1)] != 0;
}

// Trace and fill from one starting pixel; returns whether the image changed.
inline bool FillFrom(uint8_t* image, int x, int y) {
    Point contour[kContourCapacity];
    const Point start = {x, y};
    const int count = FarFromEdge(start) ? TraceContour<true>(image, start, contour)
                                         : TraceContour<false>(image, start, contour);
    return count > 0 && FillContour(image, contour, count);
}

}  // namespace revad::hole
