// NEON forms of the pairing loops, the cylinder similarity and the index search:
// placements four minutiae at a time in 32-bit lanes, pairing tests eight in 16-bit
// lanes, index entries eight at a time in byte lanes; the same integer results as
// the plain forms.
#include "match/match_kernels.h"

#if defined(__aarch64__)
#include <arm_neon.h>

#include <array>
#include <cstring>

#include "match/pair_minutiae.h"
#include "match/voting.h"

namespace revad::match {

namespace {

// For each mask of four 32-bit lanes, the byte indices that move the kept lanes first.
constexpr std::array<std::array<uint8_t, 16>, 16> MakeKeptFirst() {
    std::array<std::array<uint8_t, 16>, 16> table{};
    for (int mask = 0; mask < 16; ++mask) {
        int slot = 0;
        for (int lane = 0; lane < 4; ++lane)
            if (mask >> lane & 1) {
                for (int b = 0; b < 4; ++b) table[size_t(mask)][size_t(4 * slot + b)] = uint8_t(4 * lane + b);
                ++slot;
            }
        // Slots past the kept ones read nothing: table lookups give zero for indices past 15.
        for (; slot < 4; ++slot)
            for (int b = 0; b < 4; ++b) table[size_t(mask)][size_t(4 * slot + b)] = 0xff;
    }
    return table;
}
alignas(16) constexpr std::array<std::array<uint8_t, 16>, 16> kKeptFirst = MakeKeptFirst();

// The lanes a mask of four keeps: a load, where a bit count would cross to the vector registers and back.
constexpr std::array<uint8_t, 16> MakeKeptCount() {
    std::array<uint8_t, 16> table{};
    for (int mask = 0; mask < 16; ++mask)
        table[size_t(mask)] = uint8_t((mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask >> 3));
    return table;
}
constexpr std::array<uint8_t, 16> kKeptCount = MakeKeptCount();

// Four lanes of all ones or zero as a mask of four bits.
inline unsigned Mask(uint32x4_t lanes) {
    static constexpr uint32_t kBits[4] = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(lanes, vld1q_u32(kBits)));
}

// The lanes of a block of four from `first` that lie below `count`.
inline unsigned LanesBelow(int first, int count) {
    const int inBlock = count - first;
    return inBlock >= 4 ? 0xfu : (1u << inBlock) - 1;
}

// 0 less each lane, as bytes.
inline uint8x8_t Negated(uint8x8_t v) { return vreinterpret_u8_s8(vneg_s8(vreinterpret_s8_u8(v))); }

inline int32x4_t Load4(const int16_t* p) { return vmovl_s16(vld1_s16(p)); }

// Four bytes widened; reads eight, which every array read here has room for.
inline int32x4_t Load4(const uint8_t* p) {
    return vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(vld1_u8(p)))));
}

// Four points moved under the motion.
struct Moved {
    int32x4_t dx, dy, x, y;
};

// A motion in lanes, read once: the stores of placed minutiae might otherwise be
// taken to change it, and each block would read it again.
struct MotionLanes {
    int32x4_t originX, originY, targetX, targetY;
    int32_t cos, sin;
    explicit MotionLanes(const Placement& motion)
        : originX(vdupq_n_s32(motion.originX)), originY(vdupq_n_s32(motion.originY)),
          targetX(vdupq_n_s32(motion.targetX)), targetY(vdupq_n_s32(motion.targetY)), cos(motion.cos), sin(motion.sin) {}
};

inline Moved Move(const PreparedTemplate& t, int first, const MotionLanes& motion) {
    Moved p;
    p.dx = vsubq_s32(Load4(t.x + first), motion.originX);
    p.dy = vsubq_s32(Load4(t.y + first), motion.originY);
    const int32x4_t half = vdupq_n_s32(8192);
    const int32x4_t rx = vmlsq_n_s32(vmlaq_n_s32(half, p.dx, motion.cos), p.dy, motion.sin);
    const int32x4_t ry = vmlaq_n_s32(vmlaq_n_s32(half, p.dx, motion.sin), p.dy, motion.cos);
    p.x = vaddq_s32(vshrq_n_s32(rx, 14), motion.targetX);
    p.y = vaddq_s32(vshrq_n_s32(ry, 14), motion.targetY);
    return p;
}

// Which of four points lie on the print, as a mask: the cells in lanes, the map rows read one by one.
inline unsigned OnPrint(const PreparedTemplate& on, int32x4_t origin, int32x4_t x, int32x4_t y) {
    const int32x4_t cx = vshrq_n_s32(vsubq_s32(x, origin), kCellShift);
    const int32x4_t cy = vshrq_n_s32(vsubq_s32(y, origin), kCellShift);
    // A cell index is inside when no bit above the map's size is set (negative ones have all set).
    const unsigned inside = Mask(vceqq_s32(vandq_s32(vorrq_s32(cx, cy), vdupq_n_s32(~(kMapCells - 1))), vdupq_n_s32(0)));
    static_assert(kMapCells == 64);
    alignas(16) int32_t row[4], column[4];
    vst1q_s32(row, vandq_s32(cy, vdupq_n_s32(kMapCells - 1)));
    vst1q_s32(column, vandq_s32(cx, vdupq_n_s32(63)));
    unsigned set = 0;
    for (int lane = 0; lane < 4; ++lane) set |= unsigned(on.map[row[lane]] >> column[lane] & 1) << lane;
    return inside & set;
}

}  // namespace

int PlaceMinutiae_NEON(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                       const PreparedTemplate& b, PlacedMinutiae* placed) {
    int visible = 0;
    const uint8x8_t turnBytes = vdup_n_u8(uint8_t(turn));
    const MotionLanes lanes(motion);
    const int32x4_t mapOrigin = vdupq_n_s32(b.mapOrigin);
    const int count = a.n;
    // Blocks of four within the arrays of kMaxPrepared; lanes past a.n are
    // computed from what lies there and not counted.
    for (int m = 0; m < count; m += 4) {
        const Moved p = Move(a, m, lanes);
        vst1q_s32(placed->x + m, p.x);
        vst1q_s32(placed->y + m, p.y);
        visible += kKeptCount[OnPrint(b, mapOrigin, p.x, p.y) & LanesBelow(m, count)];
        // The rough length: the longer side plus 3/8 of the shorter.
        const int32x4_t ax = vabsq_s32(p.dx), ay = vabsq_s32(p.dy);
        const int32x4_t longer = vmaxq_s32(ax, ay), shorter = vminq_s32(ax, ay);
        const int32x4_t length = vaddq_s32(longer, vshrq_n_s32(vmulq_n_s32(shorter, 3), 3));
        const int32x4_t grown = vaddq_s32(vdupq_n_s32(kPairDistance),
                                          vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(length), 4)));
        static_assert(kPairDistanceGrowth == 16);
        const int32x4_t reach = vshrq_n_s32(vmulq_n_s32(grown, reachScale), 4);
        vst1q_s32(placed->reach + m, reach);
        vst1q_s32(placed->reach2 + m, vmulq_s32(reach, reach));
        if ((m & 7) == 0) vst1_u8(placed->turned + m, vadd_u8(vld1_u8(a.angle + m), turnBytes));
    }
    return visible;
}

namespace {

// One placed minutia against a run of b's sorted ones, four at a time in 32-bit lanes:
// for places and reaches too far out for 16-bit lanes (rare: out of line). False when it would keep more
// than kMaxCandidates.
__attribute__((noinline)) bool CandidatesWide(const PlacedMinutiae& placed, int m, const PreparedTemplate& b, int begin,
                                              int end, uint64_t* found, int* candidateCount) {
    const int32x4_t turnLimit = vdupq_n_s32(kPairTurn + 1);
    const int32x4_t x = vdupq_n_s32(placed.x[m]), y = vdupq_n_s32(placed.y[m]);
    // Reaches plus one, to test "at most" with "greater than".
    const int32x4_t reachLimit = vdupq_n_s32(placed.reach[m] + 1);
    const int32x4_t reach2Limit = vdupq_n_s32(placed.reach2[m] + 1);
    const int32x4_t turned = vdupq_n_s32(placed.turned[m]);
    const uint32x4_t mBits = vdupq_n_u32(uint32_t(m) << 7);
    // Blocks may read up to three sorted items past the window's end (padding at the last): not kept.
    for (int k = begin; k < end; k += 4) {
        const int32x4_t ex = vsubq_s32(x, Load4(b.rowX + k));
        const int32x4_t ey = vsubq_s32(y, Load4(b.rowY + k));
        // Within the square of the reach first: far-apart points would overflow the squares.
        const uint32x4_t inSquare = vandq_u32(vcgtq_s32(reachLimit, vabsq_s32(ex)), vcgtq_s32(reachLimit, vabsq_s32(ey)));
        const int32x4_t d2 = vmlaq_s32(vmulq_s32(ex, ex), ey, ey);
        // The turn as a signed byte, then its size.
        const int32x4_t t = vshlq_n_s32(vsubq_s32(turned, Load4(b.rowAngle + k)), 24);
        const int32x4_t dt = vabsq_s32(vshrq_n_s32(t, 24));
        const uint32x4_t close = vandq_u32(vcgtq_s32(reach2Limit, d2), vcgtq_s32(turnLimit, dt));
        const unsigned keep = Mask(vandq_u32(inSquare, close)) & LanesBelow(k, end);
        const int kept = kKeptCount[keep];
        if (*candidateCount + kept > kMaxCandidates) return false;
        const uint32x4_t low =
            vorrq_u32(vorrq_u32(vshlq_n_u32(vreinterpretq_u32_s32(dt), 14), mBits), vreinterpretq_u32_s32(Load4(b.rowIndex + k)));
        const uint8x16_t order = vld1q_u8(kKeptFirst[keep].data());
        const uint32x4_t d2Kept = vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_s32(d2), order));
        const uint32x4_t lowKept = vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(low), order));
        uint64_t* out = found + *candidateCount;
        vst1q_u64(out, vorrq_u64(vshll_n_u32(vget_low_u32(d2Kept), 22), vmovl_u32(vget_low_u32(lowKept))));
        vst1q_u64(out + 2, vorrq_u64(vshll_high_n_u32(d2Kept, 22), vmovl_high_u32(lowKept)));
        *candidateCount += kept;
    }
    return true;
}

// The lanes of a block of eight below each count of items left, 0 to 8.
constexpr std::array<std::array<uint8_t, 8>, 9> MakeWindowLanes() {
    std::array<std::array<uint8_t, 8>, 9> table{};
    for (int left = 0; left <= 8; ++left)
        for (int lane = 0; lane < left; ++lane) table[size_t(left)][size_t(lane)] = 0xff;
    return table;
}
alignas(8) constexpr std::array<std::array<uint8_t, 8>, 9> kWindowLanes = MakeWindowLanes();

// Each placed minutia's run of b's sorted minutiae as the bands of rowStart it spans
// (PreparedTemplate::RowWindow, four minutiae at a time; an empty run spans 0 to 0).
struct RowBands {
    alignas(16) int32_t first[kMaxPrepared];
    alignas(16) int32_t end[kMaxPrepared];
};

// Fills bands; false unless every placed minutia's place fits 16 bits and its reach leaves room for one more.
bool PlanShortLanes(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, RowBands* bands) {
    const uint32x4_t offset = vdupq_n_u32(32768), places = vdupq_n_u32(65536), reaches = vdupq_n_u32(32767);
    const int32x4_t rowY0 = vdupq_n_s32(b.rowY0), rowSpan = vdupq_n_s32(b.rowSpan), zero = vdupq_n_s32(0);
    const int32x4_t shift = vdupq_n_s32(-b.rowShift);
    unsigned outside = 0;
    for (int m = 0; m < count; m += 4) {
        const int32x4_t y = vld1q_s32(placed.y + m), reach = vld1q_s32(placed.reach + m);
        const uint32x4_t xFits = vcltq_u32(vaddq_u32(vreinterpretq_u32_s32(vld1q_s32(placed.x + m)), offset), places);
        const uint32x4_t yFits = vcltq_u32(vaddq_u32(vreinterpretq_u32_s32(y), offset), places);
        const uint32x4_t fits = vandq_u32(vandq_u32(xFits, yFits), vcltq_u32(vreinterpretq_u32_s32(reach), reaches));
        outside |= ~Mask(fits) & LanesBelow(m, count);
        // Within 16-bit places and reaches these sums cannot overflow.
        const int32x4_t low = vsubq_s32(vsubq_s32(y, reach), rowY0), high = vsubq_s32(vaddq_s32(y, reach), rowY0);
        const uint32x4_t empty = vorrq_u32(vorrq_u32(vcltq_s32(high, zero), vcgtq_s32(low, rowSpan)), vcgtq_s32(low, high));
        const int32x4_t first = vshlq_s32(vmaxq_s32(low, zero), shift);
        const int32x4_t end = vaddq_s32(vshlq_s32(vminq_s32(high, rowSpan), shift), vdupq_n_s32(1));
        vst1q_s32(bands->first + m, vbicq_s32(first, vreinterpretq_s32_u32(empty)));
        vst1q_s32(bands->end + m, vbicq_s32(end, vreinterpretq_s32_u32(empty)));
    }
    return outside == 0;
}

}  // namespace

int FindCandidates_NEON(const PlacedMinutiae& placed, int count, const PreparedTemplate& b, uint64_t* found) {
    static constexpr uint8_t kLaneBits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x8_t laneBits = vld1_u8(kLaneBits);
    const uint8x8_t turnLimit = vdup_n_u8(kPairTurn);
    int candidateCount = 0;
    RowBands bands;
    if (!PlanShortLanes(placed, count, b, &bands)) {
        for (int m = 0; m < count; ++m) {
            int begin, end;
            b.RowWindow(placed.y[m], placed.reach[m], &begin, &end);
            if (!CandidatesWide(placed, m, b, begin, end, found, &candidateCount)) return FindCandidates_C(placed, count, b, found);
        }
        return candidateCount;
    }
    for (int m = 0; m < count; ++m) {
        // Only b's minutiae sorted by y within reach of this one: mostly a single block.
        const int begin = b.rowStart[bands.first[m]], end = b.rowStart[bands.end[m]];
        if (begin >= end) continue;
        const int x = placed.x[m], y = placed.y[m];
        // The plain form chooses when more might be kept than it keeps: which it keeps depends on its order.
        if (candidateCount + (end - begin) > kMaxCandidates) return FindCandidates_C(placed, count, b, found);
        // Eight at a time in 16-bit lanes: a difference beyond them saturates,
        // and its square alone passes any reach short lanes allow. Two squares
        // of 16-bit values add up within 32 bits read unsigned.
        const int16x8_t xs = vdupq_n_s16(int16_t(x)), ys = vdupq_n_s16(int16_t(y));
        const uint32x4_t reach2Limit = vdupq_n_u32(uint32_t(placed.reach2[m]) + 1);
        const uint8x8_t turned = vdup_n_u8(placed.turned[m]);
        // Blocks may read up to seven sorted items past the window's end (padding at the last): not kept.
        for (int k = begin; k < end; k += 8) {
            const int16x8_t ex = vqsubq_s16(xs, vld1q_s16(b.rowX + k));
            const int16x8_t ey = vqsubq_s16(ys, vld1q_s16(b.rowY + k));
            const uint32x4_t d2Low = vreinterpretq_u32_s32(
                vmlal_s16(vmull_s16(vget_low_s16(ex), vget_low_s16(ex)), vget_low_s16(ey), vget_low_s16(ey)));
            const uint32x4_t d2High = vreinterpretq_u32_s32(vmlal_high_s16(vmull_high_s16(ex, ex), ey, ey));
            const uint16x8_t close =
                vuzp1q_u16(vreinterpretq_u16_u32(vcgtq_u32(reach2Limit, d2Low)), vreinterpretq_u16_u32(vcgtq_u32(reach2Limit, d2High)));
            // The turn's size as a byte: -128 stays 128 read unsigned.
            const uint8x8_t dt = vreinterpret_u8_s8(vabs_s8(vreinterpret_s8_u8(vsub_u8(turned, vld1_u8(b.rowAngle + k)))));
            const uint8x8_t turnOk = vcle_u8(dt, turnLimit);
            const uint8x8_t inWindow = vld1_u8(kWindowLanes[size_t(end - k < 8 ? end - k : 8)].data());
            const uint8x8_t near = vand_u8(vand_u8(vmovn_u16(close), turnOk), inWindow);
            // Most blocks hold no partner at all.
            if (vget_lane_u64(vreinterpret_u64_u8(near), 0) == 0) continue;
            unsigned keep = vaddv_u8(vand_u8(near, laneBits));
            alignas(16) uint32_t d2[8];
            vst1q_u32(d2, d2Low);
            vst1q_u32(d2 + 4, d2High);
            alignas(8) uint8_t turns[8];
            vst1_u8(turns, dt);
            for (; keep != 0; keep &= keep - 1) {
                const int lane = __builtin_ctz(keep);
                found[candidateCount++] = uint64_t(d2[lane]) << 22 | uint64_t(turns[lane]) << 14 | uint64_t(m) << 7 |
                                          b.rowIndex[k + lane];
            }
        }
    }
    return candidateCount;
}

int CountOnPrint_NEON(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on) {
    int visible = 0;
    const MotionLanes lanes(motion);
    const int32x4_t mapOrigin = vdupq_n_s32(on.mapOrigin);
    for (int n = 0; n < t.n; n += 4) {
        const Moved p = Move(t, n, lanes);
        visible += kKeptCount[OnPrint(on, mapOrigin, p.x, p.y) & LanesBelow(n, t.n)];
    }
    return visible;
}

int CylinderSimilarity_NEON(const Cylinder& a, const Cylinder& b) {
    if (a.validCells == 0 || b.validCells == 0) return -1;
    static_assert(kCylinderWords == 4);
    const uint64x2_t common0 = vandq_u64(vld1q_u64(a.valid), vld1q_u64(b.valid));
    const uint64x2_t common1 = vandq_u64(vld1q_u64(a.valid + 2), vld1q_u64(b.valid + 2));
    const uint8x16_t common0Bytes = vreinterpretq_u8_u64(common0), common1Bytes = vreinterpretq_u8_u64(common1);
    const int commonCells = vaddlvq_u8(vaddq_u8(vcntq_u8(common0Bytes), vcntq_u8(common1Bytes)));
    if (commonCells < kMinCommonCells) return -1;
    // Bit counts per byte, summed over the layers: at most 8 x 2 x 6, which a byte holds.
    uint8x16_t either = vdupq_n_u8(0), both = vdupq_n_u8(0);
    for (int k = 0; k < kCylinderLayers; ++k)
        for (int half = 0; half < 2; ++half) {
            const uint8x16_t x = vreinterpretq_u8_u64(vld1q_u64(a.bits[k] + 2 * half));
            const uint8x16_t y = vreinterpretq_u8_u64(vld1q_u64(b.bits[k] + 2 * half));
            const uint8x16_t common = half == 0 ? common0Bytes : common1Bytes;
            either = vaddq_u8(either, vcntq_u8(vandq_u8(vorrq_u8(x, y), common)));
            both = vaddq_u8(both, vcntq_u8(vandq_u8(vandq_u8(x, y), common)));
        }
    const int eitherCells = vaddlvq_u8(either), bothCells = vaddlvq_u8(both);
    if (eitherCells + bothCells == 0) return -1;
    return kSimilarityOne - kSimilarityOne * (eitherCells - bothCells) / (eitherCells + bothCells);
}

namespace {

// Eight index entries at a time, their fields split into lanes by one
// de-interleaving load: the byte tests in 8-bit lanes, the hits in 32-bit ones.
// The index's padding lets the last cell be read as a whole vector.
template <bool kProbeFirst>
int IndexHitsAs(const PreparedTemplate& other, int edge, const IndexSide& side, uint32_t* hits, int* count) {
    static_assert(sizeof(IndexSide::Entry) == 4 * sizeof(uint16_t) && kIndexEntryPadding >= 8);
    const OtherEdges edges(other, side);
    const uint16_t* entries = reinterpret_cast<const uint16_t*>(side.entries.data());
    static constexpr uint8_t kLaneBits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    static constexpr uint8_t kLaneNumbers[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const uint8x8_t laneBits = vld1_u8(kLaneBits), laneNumbers = vld1_u8(kLaneNumbers);
    const uint8x8_t agreeAngle = vdup_n_u8(2 * kEdgeAngleSlack), agreeTurn = vdup_n_u8(2 * kEdgeTurnSlack);
    const uint8x8_t closeAngleOffset = vdup_n_u8(kEdgeAngleSlack / 2), closeTurnOffset = vdup_n_u8(kEdgeTurnSlack / 2);
    const uint8x8_t closeAngle = vdup_n_u8(kEdgeAngleSlack), closeTurn = vdup_n_u8(kEdgeTurnSlack);
    int voting = 0;
    int f = edge;
    for (; f < other.edgeCount && voting <= kIndexHits - kMaxPrepared * kNeighbours; ++f) {
        const IndexedEdge g = edges.At<kProbeFirst>(f);
        const int first = g.first, n = g.count;
        if (n == 0) continue;
        const uint8x8_t length = vdup_n_u8(uint8_t(g.length));
        const uint8x8_t windowLo = vdup_n_u8(uint8_t(g.window.lo)), windowSpan = vdup_n_u8(uint8_t(g.window.span));
        const uint8x8_t angleOffset = vdup_n_u8(g.angleOffset), turnOffset = vdup_n_u8(g.turnOffset);
        const uint32x4_t otherCells = vdupq_n_u32(g.cells);
        const uint16_t* block = entries + 4 * first;
        for (int k = 0; k < n; k += 8, block += 32) {
            const uint16x8x4_t e = vld4q_u16(block);
            const uint8x8_t lo = vmovn_u16(e.val[0]), span = vshrn_n_u16(e.val[0], 8);
            const uint8x8_t angle = vmovn_u16(e.val[1]), turn = vshrn_n_u16(e.val[1], 8);
            const uint8x8_t lengthOk =
                kProbeFirst ? vcle_u8(vsub_u8(length, lo), span) : vcle_u8(vsub_u8(lo, windowLo), windowSpan);
            const uint8x8_t angleD = vsub_u8(angleOffset, angle), turnD = vsub_u8(turnOffset, turn);
            const uint8x8_t lanes = vcgt_u8(vdup_n_u8(uint8_t(n - k < 8 ? n - k : 8)), laneNumbers);
            const uint8x8_t agree =
                vand_u8(vand_u8(lengthOk, lanes), vand_u8(vcle_u8(angleD, agreeAngle), vcle_u8(turnD, agreeTurn)));
            const unsigned kept = vaddv_u8(vand_u8(agree, laneBits));
            // Most entries of a cell agree with none of the edge's angles.
            if (kept == 0) continue;
            const uint8x8_t close = vand_u8(vcle_u8(vsub_u8(angleD, closeAngleOffset), closeAngle),
                                            vcle_u8(vsub_u8(turnD, closeTurnOffset), closeTurn));
            // Lanes of all ones: 0 less agree is 1 where it agrees, less (agree and close) one more.
            const uint8x8_t weight = vsub_u8(Negated(agree), vand_u8(agree, close));
            const uint16x8_t weight16 = vmovl_u8(weight);
            // Most cells hold four entries or fewer: the second half only when it keeps any.
            for (int half = 0; half < (kept > 0xfu ? 2 : 1); ++half) {
                const uint16x4_t from = half == 0 ? vget_low_u16(e.val[2]) : vget_high_u16(e.val[2]);
                const uint16x4_t to = half == 0 ? vget_low_u16(e.val[3]) : vget_high_u16(e.val[3]);
                const uint16x4_t w = half == 0 ? vget_low_u16(weight16) : vget_high_u16(weight16);
                const uint32x4_t hit = vorrq_u32(vorrq_u32(vmovl_u16(from), vshll_n_u16(to, 14)),
                                                 vorrq_u32(otherCells, vshlq_n_u32(vmovl_u16(w), 28)));
                const unsigned keep = kept >> (4 * half) & 0xfu;
                vst1q_u32(hits + voting, vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(hit),
                                                                         vld1q_u8(kKeptFirst[keep].data()))));
                voting += kKeptCount[keep];
            }
        }
    }
    *count = voting;
    return f;
}

}  // namespace

int IndexHits_NEON(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst, uint32_t* hits,
                   int* count) {
    return probeFirst ? IndexHitsAs<true>(other, edge, side, hits, count)
                      : IndexHitsAs<false>(other, edge, side, hits, count);
}

}  // namespace revad::match

#endif
