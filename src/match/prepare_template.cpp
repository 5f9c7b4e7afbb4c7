// Template to PreparedTemplate: 500 dpi coordinates, angles in 256ths of a turn,
// neighbour edges sorted by length, the print map and the pairing grid.
#include <algorithm>
#include <cstring>

#include "common/char_file_layout.h"
#include "match/angle_tables.h"
#include "match/prepared_template.h"
#include "match/voting.h"

namespace revad::match {

namespace {

constexpr int kHullMargin = 16;  // the print reaches beyond its outermost minutiae
// Edges a comparison may test against any one edge of the other template: those
// of two neighbouring sectors in the length steps of its window. A print's
// edges spread over angles and lengths (at most 59 in a window in the test
// prints); only minutiae crowded or laid out alike give more, each of which
// every comparison would test many times.
constexpr int kMaxWindowEdges = 80;

// Floor of the square root by the bit-pair method, testing one result bit a round from the highest
// power of four not above v. For example, with v = 10 the rounds take bit 4 (v 6, r 4), then bit 1
// (v 1, r 3), and 3 is returned. Zero or negative input gives 0.
int IntSqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t r = 0, bit = int64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return int(r);
}

// Parsed records never lie beyond the 16 bits; a template built in code might.
int Rescale(int v, int resolution) {
    // Whatever AtMatchResolution gives, the result stays within 0..kMaxMatchCoordinate, so
    // negatives become 0.
    return int(std::clamp<int64_t>(AtMatchResolution(v, resolution), 0, kMaxMatchCoordinate));
}

// Cells outside the 64 x 64 map are dropped here, so callers may pass indexes past either edge.
void SetCell(PreparedTemplate& p, int cx, int cy) {
    if (cx < 0 || cy < 0 || cx >= kMapCells || cy >= kMapCells) return;
    p.map[cy] |= uint64_t(1) << cx;
}

// Twice the signed area of o, a, b: positive when b lies to one side of the line o→a, negative on
// the other side, and zero when the three points are collinear.
int64_t Cross(int ox, int oy, int ax, int ay, int bx, int by) {
    return int64_t(ax - ox) * (by - oy) - int64_t(ay - oy) * (bx - ox);
}

// Without a recorded mask: the convex hull of the minutiae, widened by a margin.
void MapFromHull(PreparedTemplate& p) {
    struct Pt {
        int x, y;
    };
    // The hull gets twice the room because the lower and upper chains are pushed one after the
    // other before the closing point is dropped.
    Pt pts[kMaxPrepared], hull[2 * kMaxPrepared];
    for (int i = 0; i < p.n; ++i) pts[i] = {p.x[i], p.y[i]};
    // Monotone chain: points sorted by x, then by y, so that equal points sit side by side.
    std::sort(pts, pts + p.n, [](Pt a, Pt b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    int h = 0;
    // Lower chain. Popping on a cross of zero or less keeps only strict turns, which drops
    // collinear and repeated points.
    for (int i = 0; i < p.n; ++i) {
        while (h >= 2 && Cross(hull[h - 2].x, hull[h - 2].y, hull[h - 1].x, hull[h - 1].y, pts[i].x, pts[i].y) <= 0) --h;
        hull[h++] = pts[i];
    }
    // Upper chain, walked back from the second-to-last point; `lower` keeps the pops from reaching
    // into the lower chain. With one minutia no point is added and h stays 1.
    for (int i = p.n - 2, lower = h + 1; i >= 0; --i) {
        while (h >= lower && Cross(hull[h - 2].x, hull[h - 2].y, hull[h - 1].x, hull[h - 1].y, pts[i].x, pts[i].y) <= 0)
            --h;
        hull[h++] = pts[i];
    }
    if (h > 1) --h;  // the last point repeats the first
    // The bounding box limits the cells tested; the hull test alone decides which of them are set.
    int x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (int i = 0; i < p.n; ++i) {
        x0 = std::min(x0, pts[i].x), x1 = std::max(x1, pts[i].x);
        y0 = std::min(y0, pts[i].y), y1 = std::max(y1, pts[i].y);
    }
    const int64_t margin2 = int64_t(kHullMargin) * kHullMargin;
    // Rows and columns are clipped at 0 here and past the map's far edge by SetCell. This map
    // keeps mapOrigin 0, so cell c starts at pixel 16 c.
    for (int cy = std::max(0, (y0 - kHullMargin) >> kCellShift); cy <= ((y1 + kHullMargin) >> kCellShift); ++cy)
        for (int cx = std::max(0, (x0 - kHullMargin) >> kCellShift); cx <= ((x1 + kHullMargin) >> kCellShift); ++cx) {
            // The centre of a 16-pixel cell.
            const int px = (cx << kCellShift) + 8, py = (cy << kCellShift) + 8;
            // One or two distinct points enclose nothing, and then only the distance test can set
            // a cell. A single minutia gives a disc of radius kHullMargin.
            bool inside = h >= 3;
            for (int e = 0; e < h && inside; ++e)
                if (Cross(hull[e].x, hull[e].y, hull[(e + 1) % h].x, hull[(e + 1) % h].y, px, py) < 0) inside = false;
            bool near = inside;
            for (int e = 0; e < h && !near; ++e) {
                // Distance from the cell centre to the hull edge e.
                const Pt a = hull[e], b = hull[(e + 1) % h];
                const int64_t vx = b.x - a.x, vy = b.y - a.y, wx = px - a.x, wy = py - a.y;
                const int64_t len2 = vx * vx + vy * vy, dot = vx * wx + vy * wy;
                int64_t d2;
                // Degenerate edges (a repeated point) and projections before a fall back to the
                // distance from a.
                if (len2 == 0 || dot <= 0) {
                    d2 = wx * wx + wy * wy;
                } else if (dot >= len2) {
                    d2 = (px - b.x) * int64_t(px - b.x) + (py - b.y) * int64_t(py - b.y);
                } else {
                    const int64_t c = vx * wy - vy * wx;
                    // Perpendicular distance squared is c² / len2, rounded up, so a cell on the
                    // limit by rounding is not counted as near.
                    d2 = (c * c + len2 - 1) / len2;
                }
                near = d2 <= margin2;
            }
            if (near) SetCell(p, cx, cy);
        }
}

void MapFromSummary(PreparedTemplate& p, const uint16_t* summary) {
    // Mask cells are offset half a cell from the hull map's, which OnPrint reads through
    // mapOrigin. Summary rows or columns past 64 are dropped by SetCell.
    p.mapOrigin = 8;
    for (int r = 0; r < char_file::kMaskSummaryRows; ++r)
        for (int c = 0; c < char_file::kMaskSummaryCols; ++c)
            if (!char_file::MaskBackground(summary[r], c)) SetCell(p, c, r);
}

void BuildEdges(PreparedTemplate& p) {
    struct Edge {
        uint8_t length, edgeAngle, turn, from, to;
    };
    std::vector<Edge> edges;
    edges.reserve(size_t(p.n) * kNeighbours);
    for (int i = 0; i < p.n; ++i) {
        // The nearest neighbours, ties by index.
        int64_t best[kNeighbours];
        int found = 0;
        for (int k = 0; k < p.n; ++k) {
            if (k == i) continue;
            const int64_t dx = p.x[k] - p.x[i], dy = p.y[k] - p.y[i];
            const int64_t d2 = dx * dx + dy * dy;
            // Neighbours beyond 255 pixels are never edges, so each length fits in a byte.
            if (d2 > int64_t(kMaxEdgeLength) * kMaxEdgeLength) continue;
            // Squared distance in the high bits and index (below 128) in the low byte. Comparing
            // keys orders by distance and breaks ties by the lower index.
            const int64_t key = d2 << 8 | k;
            if (found < kNeighbours) {
                best[found++] = key;
            } else if (key < best[kNeighbours - 1]) {
                best[kNeighbours - 1] = key;
            } else {
                continue;
            }
            // Insertion step: the new or replaced key sinks to its place, so best stays ascending
            // and best[kNeighbours - 1] is the farthest kept.
            for (int s = found - 1; s > 0 && best[s] < best[s - 1]; --s) std::swap(best[s], best[s - 1]);
        }
        for (int s = 0; s < found; ++s) {
            const int k = int(best[s] & 255);
            const int dx = p.x[k] - p.x[i], dy = p.y[k] - p.y[i];
            Edge e;
            // Length from the stored squared distance, floored. Both angles wrap modulo 256
            // through the byte casts.
            e.length = uint8_t(IntSqrt(int64_t(best[s] >> 8)));
            e.edgeAngle = uint8_t(VectorAngle(dx, dy) - p.angle[i]);
            e.turn = uint8_t(p.angle[k] - p.angle[i]);
            e.from = uint8_t(i);
            e.to = uint8_t(k);
            edges.push_back(e);
        }
    }
    // The top three bits of the edge angle, giving eight sectors.
    auto sector = [](const Edge& e) { return e.edgeAngle >> kEdgeSectorShift; };
    // By sector, then length, equal ones in the order found: counted into place
    // by length, then by sector, each pass keeping the order of the last.
    {
        // Counting sorts, first by length and then by sector. Each is stable, so the result is
        // sector-major, length-minor, with equal edges in the order found (by from, then by
        // nearness).
        Edge byLength[kMaxPrepared * kNeighbours];
        int start[256 + 1] = {};
        for (const Edge& d : edges) ++start[d.length + 1];
        for (int l = 0; l < 256; ++l) start[l + 1] += start[l];
        for (const Edge& d : edges) byLength[size_t(start[d.length]++)] = d;
        int sectorStart[kEdgeSectors + 1] = {};
        const size_t count = edges.size();
        for (size_t k = 0; k < count; ++k) ++sectorStart[sector(byLength[k]) + 1];
        for (int k = 0; k < kEdgeSectors; ++k) sectorStart[k + 1] += sectorStart[k];
        for (size_t k = 0; k < count; ++k) edges[size_t(sectorStart[sector(byLength[k])]++)] = byLength[k];
    }
    // Windows holding more than kMaxWindowEdges lose edges from their fullest
    // length step until they do not; those left are the shortest of each step.
    int kept[kEdgeSectors][kLengthSteps] = {};
    // Edges per sector and 4-pixel length step. The thinning below lowers these counts, and the
    // counts then choose which edges survive.
    for (const Edge& d : edges) ++kept[sector(d)][d.length >> kLengthShift];
    bool thinned = false;
    int lastFirst = -1, lastEnd = -1;
    for (int length = 0; length <= kMaxEdgeLength; ++length) {
        const LengthWindow w = EdgeLengthWindow(length);
        // The steps touched by this length's agreement window. For length 100 the slack is 10,
        // giving lo 90 and span 20, so steps 22..27 are covered. Lengths whose window covers the
        // same steps are skipped.
        const int first = w.lo >> kLengthShift, end = ((w.lo + w.span) >> kLengthShift) + 1;
        if (first == lastFirst && end == lastEnd) continue;
        lastFirst = first, lastEnd = end;
        for (int s = 0; s < kEdgeSectors; ++s) {
            // A sector and the next one, with sector 7 wrapping to 0.
            int* const rows[2] = {kept[s], kept[(s + 1) & (kEdgeSectors - 1)]};
            int total = 0;
            for (int* row : rows)
                for (int step = first; step < end; ++step) total += row[step];
            // One edge comes off the fullest step at a time. On ties the first step found, in the
            // lower sector and shorter step, loses it. Counts lowered here carry into the later
            // windows that overlap them.
            for (; total > kMaxWindowEdges; --total) {
                int* fullest = &rows[0][first];
                for (int* row : rows)
                    for (int step = first; step < end; ++step)
                        if (row[step] > *fullest) fullest = &row[step];
                --*fullest;
                thinned = true;
            }
        }
    }
    if (thinned) {
        int seen[kEdgeSectors][kLengthSteps] = {};
        size_t count = 0;
        // Edges are sorted by length within a step, so keeping the first kept[...] of each step
        // keeps its shortest.
        for (const Edge& d : edges)
            if (seen[sector(d)][d.length >> kLengthShift]++ < kept[sector(d)][d.length >> kLengthShift])
                edges[count++] = d;
        edges.resize(count);
    }
    const int count = int(edges.size());
    p.edgeCount = count;
    p.edgeStride = count;
    // Field f starts at f * edgeStride. For 500 edges, lengths fill bytes 0..499, angles 500..999,
    // and so on, followed by kEdgeBlock zero bytes so a block read past the last edge stays inside
    // the buffer.
    p.edgeBytes.assign(size_t(p.edgeStride) * PreparedTemplate::kEdgeFields + kEdgeBlock, 0);
    for (int k = 0; k < count; ++k) {
        const Edge& d = edges[size_t(k)];
        const uint8_t fields[PreparedTemplate::kEdgeFields] = {d.length, d.edgeAngle, d.turn, d.from, d.to};
        for (int f = 0; f < PreparedTemplate::kEdgeFields; ++f)
            p.edgeBytes[size_t(f) * size_t(p.edgeStride) + size_t(k)] = fields[f];
    }
}

// edgesFrom of edges sorted by sector, then length.
void IndexEdges(PreparedTemplate& p) {
    const uint8_t* length = p.EdgeField(PreparedTemplate::kLength);
    const uint8_t* angle = p.EdgeField(PreparedTemplate::kEdgeAngle);
    // One pass over the sorted edges. Step kLengthSteps gives the end of sector s, which is where
    // sector s + 1 begins.
    int e = 0;
    for (int s = 0; s < kEdgeSectors; ++s)
        for (int step = 0; step <= kLengthSteps; ++step) {
            while (e < p.edgeCount && ((angle[e] >> kEdgeSectorShift) < s ||
                                       ((angle[e] >> kEdgeSectorShift) == s && (length[e] >> kLengthShift) < step)))
                ++e;
            p.edgesFrom[s][step] = uint16_t(e);
        }
}

void BuildGrid(PreparedTemplate& p) {
    // With no minutiae the grid stays all zero.
    if (p.n == 0) return;
    int x0 = p.x[0], y0 = p.y[0], x1 = p.x[0], y1 = p.y[0];
    for (int i = 1; i < p.n; ++i) {
        x0 = std::min<int>(x0, p.x[i]), x1 = std::max<int>(x1, p.x[i]);
        y0 = std::min<int>(y0, p.y[i]), y1 = std::max<int>(y1, p.y[i]);
    }
    p.gridX0 = x0, p.gridY0 = y0;
    // Cells of 32 pixels, larger only for a print too big for the grid.
    while (((x1 - x0) >> p.gridShift) >= kGridCells || ((y1 - y0) >> p.gridShift) >= kGridCells) ++p.gridShift;
    p.gridCols = ((x1 - x0) >> p.gridShift) + 1;
    p.gridRows = ((y1 - y0) >> p.gridShift) + 1;
    int counts[kGridCells * kGridCells + 1] = {};
    auto cellOf = [&](int i) {
        const int cx = (p.x[i] - x0) >> p.gridShift;
        const int cy = (p.y[i] - y0) >> p.gridShift;
        return cy * p.gridCols + cx;
    };
    for (int i = 0; i < p.n; ++i) ++counts[cellOf(i) + 1];
    const int cells = p.gridCols * p.gridRows;
    for (int c = 0; c < cells; ++c) counts[c + 1] += counts[c];
    // Counting sort by cell. gridStart[c] is the first slot of cell c in gridItems, and minutiae
    // within a cell keep index order. Values fit in a byte because n is at most 128.
    for (int c = 0; c <= cells; ++c) p.gridStart[c] = uint8_t(counts[c]);
    for (int i = 0; i < p.n; ++i) p.gridItems[counts[cellOf(i)]++] = uint8_t(i);
}

void BuildRows(PreparedTemplate& p) {
    if (p.n == 0) return;
    uint8_t order[kMaxPrepared];
    for (int i = 0; i < p.n; ++i) order[i] = uint8_t(i);
    // Sorted by y, with ties by index, so the order does not depend on the sort routine.
    std::sort(order, order + p.n, [&p](uint8_t i, uint8_t j) { return p.y[i] != p.y[j] ? p.y[i] < p.y[j] : i < j; });
    for (int k = 0; k < p.n; ++k) {
        const int i = order[k];
        p.rowX[k] = p.x[i], p.rowY[k] = p.y[i], p.rowAngle[k] = p.angle[i], p.rowIndex[k] = uint8_t(i);
    }
    p.rowY0 = p.rowY[0];
    p.rowSpan = p.rowY[p.n - 1] - p.rowY0;
    while ((p.rowSpan >> p.rowShift) >= kRowSlots) ++p.rowShift;
    // rowStart[s]: how many lie in the bands before s.
    int k = 0;
    // Each minutia's band is below kRowSlots after the shift loop above, so rowStart[kRowSlots] is
    // n.
    for (int s = 0; s <= kRowSlots; ++s) {
        while (k < p.n && (p.rowY[k] - p.rowY0) >> p.rowShift < s) ++k;
        p.rowStart[s] = uint8_t(k);
    }
}

}  // namespace

// The edges must already be sorted by sector and length, as BuildEdges leaves them; the grid and
// rows depend only on the minutiae.
void BuildIndexes(PreparedTemplate& p) {
    IndexEdges(p);
    BuildGrid(p);
    BuildRows(p);
}

namespace {

// Hash of the count, each minutia's packed fields and the map rows, mixed by xor and then
// multiply. Edges and source indexes take no part in it.
uint64_t OrderKey(const PreparedTemplate& p) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(uint64_t(p.n));
    for (int i = 0; i < p.n; ++i) {
        mix(uint64_t(uint16_t(p.x[i])) | uint64_t(uint16_t(p.y[i])) << 16 | uint64_t(p.angle[i]) << 32 |
            uint64_t(p.kind[i]) << 40 | uint64_t(p.quality[i]) << 48);
    }
    // The map enters the key, so the key can only be taken once the map is built.
    for (int r = 0; r < kMapCells; ++r) mix(p.map[r]);
    return h;
}

}  // namespace

int Sine(int angle) {
    // Masking reduces any int, negatives included, to 0..255. The quarter table then covers the
    // other three quarters by symmetry.
    const int a = angle & 255;
    if (a <= 64) return kQuarterSine[a];
    if (a <= 128) return kQuarterSine[128 - a];
    if (a <= 192) return -kQuarterSine[a - 128];
    return -kQuarterSine[256 - a];
}

int VectorAngle(int dx, int dy) {
    if (dx == 0 && dy == 0) return 0;
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    // Angle within the first octant from the ratio of the smaller to the larger side.
    const bool steep = ay > ax;
    const int lo = steep ? ax : ay, hi = steep ? ay : ax;
    int a = kArcTangent[(int64_t(lo) * 256 + hi / 2) / hi];  // 1/16384 of a turn, 0..2048
    // Mirroring through the first quadrant in 1/16384 turns: steep vectors about the diagonal
    // (4096 is a quarter), negative dx about the vertical, negative dy about the horizontal.
    if (steep) a = 4096 - a;
    if (dx < 0) a = 8192 - a;
    if (dy < 0) a = 16384 - a;
    // Rounded to 256ths of a turn; a value near a full turn wraps to 0.
    return ((a + 32) >> 6) & 255;
}

int PreparedMinutiaCount(const PreparedTemplate& t) { return t.n; }

Prepared Prepare(const Template& t) {
    auto p = std::make_shared<PreparedTemplate>();
    const int total = int(t.minutiae.size());
    int order[kMaxPrepared];
    int kept = 0;
    // Up to kMaxPrepared minutiae are all kept, in file order.
    if (total <= kMaxPrepared) {
        for (int i = 0; i < total; ++i) order[kept++] = i;
    } else {
        std::vector<int> all(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) all[size_t(i)] = i;
        // The best by quality are kept, with ties going to the earlier minutia; the kept ones are
        // then put back in file order.
        std::stable_sort(all.begin(), all.end(),
                         [&](int a, int b) { return t.minutiae[size_t(a)].quality > t.minutiae[size_t(b)].quality; });
        std::sort(all.begin(), all.begin() + kMaxPrepared);
        for (int i = 0; i < kMaxPrepared; ++i) order[kept++] = all[size_t(i)];
    }
    p->n = kept;
    for (int i = 0; i < kept; ++i) {
        const Minutia& m = t.minutiae[size_t(order[i])];
        p->x[i] = int16_t(Rescale(m.x, t.resolutionX));
        p->y[i] = int16_t(Rescale(m.y, t.resolutionY));
        // Degrees wrapped to 0..359 and rounded to 256ths. For example, -90 becomes 270, and (270
        // · 256 + 180) / 360 = 192.
        p->angle[i] = uint8_t(((m.direction % 360 + 360) % 360 * 256 + 180) / 360);
        p->kind[i] = uint8_t(m.kind);
        p->quality[i] = uint8_t(std::clamp(m.quality, 0, 100));
        p->source[i] = uint16_t(order[i]);
    }
    // An empty template keeps zero edges, indexes and map, so OnPrint is false everywhere. Edges
    // come before the indexes that read them.
    if (p->n > 0) {
        BuildEdges(*p);
        BuildIndexes(*p);
        if (t.hasMaskSummary)
            MapFromSummary(*p, t.maskSummary);
        else
            MapFromHull(*p);
        BuildCylinders(*p);
    }
    p->orderKey = OrderKey(*p);
    // Taken last, since RawScore reads every part built above.
    p->selfScore = RawScore(*p, *p, nullptr);
    return p;
}

Prepared PrepareBytes(const uint8_t* bytes, size_t size, std::string* error) {
    Template t;
    // A template that fails to parse gives nullptr.
    if (!ParseTemplate(bytes, size, &t, error)) return nullptr;
    return Prepare(t);
}

}  // namespace revad::match
