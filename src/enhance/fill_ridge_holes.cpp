#include "enhance/fill_ridge_holes.h"

#include "common/cpu_dispatch.h"
#include "common/image.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace revad {

namespace {

// Trace steps indexed by direction, clockwise from east with row 0 on top: E, SE, S, SW, W, NW, N, NE.
constexpr int TRACE_DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int TRACE_DY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// A hole whose contour needs this many recorded pixels is left open.
constexpr int kContourCapacity = 40;

struct Point {
    int x;
    int y;
};

// Outside the image counts as background, so a stray ridge pixel at the border cannot lead the walk out.
bool IsRidge(const uint8_t* image, int x, int y) {
    return x >= 0 && x < kImageWidth && y >= 0 && y < kImageHeight && image[PixelIndex(x, y)] != 0;
}

bool Before(Point a, Point b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

// A walk from start records at most kContourCapacity pixels, one step apart, so from this far
// inside the image it cannot reach the edge and needs no bounds checks.
constexpr int kInsideMargin = kContourCapacity + 1;

bool FarFromEdge(Point p) {
    return p.x >= kInsideMargin && p.x < kImageWidth - kInsideMargin && p.y >= kInsideMargin &&
           p.y < kImageHeight - kInsideMargin;
}

// Follows the ridge boundary around the background below start; returns the number of recorded
// pixels when the walk closes on start without passing above or left of it, else 0.
template <bool kFarFromEdge>
int TraceContour(const uint8_t* image, Point start, Point (&contour)[kContourCapacity]) {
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

bool Recorded(const Point* contour, int count, int x, int y) {
    for (int i = 0; i < count; ++i)
        if (contour[i].x == x && contour[i].y == y) return true;
    return false;
}

// Fills each background run that starts right of a contour pixel and ends on another one;
// returns whether any pixel was set.
bool FillContour(uint8_t* image, const Point* contour, int count) {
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

bool StartsTrace(const uint8_t* image, int x, int y) {
    return image[PixelIndex(x, y)] != 0 && image[PixelIndex(x, y + 1)] == 0 && image[PixelIndex(x - 1, y + 1)] != 0;
}

// Trace and fill from one starting pixel; returns whether the image changed.
bool FillFrom(uint8_t* image, int x, int y) {
    Point contour[kContourCapacity];
    const Point start = {x, y};
    const int count = FarFromEdge(start) ? TraceContour<true>(image, start, contour)
                                         : TraceContour<false>(image, start, contour);
    return count > 0 && FillContour(image, contour, count);
}

}  // namespace

void FillRidgeHoles_C(uint8_t* image) {
    for (int y = 8; y <= 279; ++y)
        for (int x = 1; x < kImageWidth; ++x)
            if (StartsTrace(image, x, y)) FillFrom(image, x, y);
}

#if defined(__x86_64__)
// Bit i set: pixel (x0 + i, y) starts a trace.
__attribute__((target("avx2"))) inline uint32_t StartsAt(const uint8_t* image, int x0, int y) {
    const __m256i zero = _mm256_setzero_si256();
    const uint8_t* at = image + PixelIndex(x0, y);
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kImageWidth));
    const __m256i belowLeft = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kImageWidth - 1));
    const __m256i no = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(z, zero), _mm256_cmpeq_epi8(belowLeft, zero)),
                                       _mm256_xor_si256(_mm256_cmpeq_epi8(below, zero), _mm256_set1_epi8(-1)));
    uint32_t bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(no));
    if (x0 + 31 >= kImageWidth) bits &= (1u << (kImageWidth - x0)) - 1;  // past the row's end
    return bits;
}

// The starting pixels of a row found 32 at a time. Only a fill changes the image, so after one
// the rest of the row is looked at again.
__attribute__((target("avx2"))) void FillRidgeHoles_AVX2(uint8_t* image) {
    for (int y = 8; y <= 279; ++y) {
        for (int x0 = 1; x0 < kImageWidth; x0 += 32) {
            uint32_t bits = StartsAt(image, x0, y);
            while (bits != 0) {
                const int x = x0 + __builtin_ctz(bits);
                bits &= bits - 1;
                if (FillFrom(image, x, y)) bits = StartsAt(image, x0, y) & ~((2u << (x - x0)) - 1);
            }
        }
    }
}

// Bit i set: pixel (x0 + i, y) starts a trace.
__attribute__((target("avx512f,avx512bw"))) inline uint64_t StartsAt64(const uint8_t* image, int x0, int y) {
    const uint8_t* at = image + PixelIndex(x0, y);
    const __m512i zero = _mm512_setzero_si512();
    uint64_t bits = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(at), zero) &
                    _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + kImageWidth), zero) &
                    _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(at + kImageWidth - 1), zero);
    if (x0 + 63 >= kImageWidth) bits &= (1ull << (kImageWidth - x0)) - 1;  // past the row's end
    return bits;
}

// The same walk, its starting pixels found 64 at a time.
__attribute__((target("avx512f,avx512bw"))) void FillRidgeHoles_AVX512(uint8_t* image) {
    for (int y = 8; y <= 279; ++y) {
        for (int x0 = 1; x0 < kImageWidth; x0 += 64) {
            uint64_t bits = StartsAt64(image, x0, y);
            while (bits != 0) {
                const int x = x0 + __builtin_ctzll(bits);
                bits &= bits - 1;
                if (FillFrom(image, x, y)) bits = StartsAt64(image, x0, y) & ~((2ull << (x - x0)) - 1);
            }
        }
    }
}
#endif

void FillRidgeHoles(uint8_t* image) { Kernels().fillRidgeHoles(image); }

}  // namespace revad
