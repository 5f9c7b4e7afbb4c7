// AVX2 forms of the pairing loops: eight minutiae at a time in 32-bit lanes, the
// same integer operations as the plain forms, so the same results.
#include "match/match_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <bit>

#include "match/pair_minutiae.h"
#include "match/voting.h"

#define REVAD_MATCH_AVX2 __attribute__((target("avx2,popcnt")))

namespace revad::match {

namespace {

// For each mask of eight lanes, the kept lanes first: the indices a permutation takes them from.
constexpr std::array<uint64_t, 256> MakeKeptFirst() {
    std::array<uint64_t, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        int slot = 0;
        for (int lane = 0; lane < 8; ++lane)
            if (mask >> lane & 1) table[size_t(mask)] |= uint64_t(lane) << (8 * slot++);
    }
    return table;
}
constexpr std::array<uint64_t, 256> kKeptFirst = MakeKeptFirst();

REVAD_MATCH_AVX2 inline __m256i Load8(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

REVAD_MATCH_AVX2 inline __m256i Load8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The lanes of a block of eight from `first` that lie below `count`.
inline unsigned LanesBelow(int first, int count) {
    const int inBlock = count - first;
    return inBlock >= 8 ? 0xffu : (1u << inBlock) - 1;
}

REVAD_MATCH_AVX2 inline unsigned Mask(__m256i lanes) { return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(lanes))); }

// Eight points moved under the motion.
struct Moved {
    __m256i dx, dy, x, y;
};

REVAD_MATCH_AVX2 inline Moved Move(const PreparedTemplate& t, int first, const Placement& motion) {
    Moved p;
    p.dx = _mm256_sub_epi32(Load8(t.x + first), _mm256_set1_epi32(motion.originX));
    p.dy = _mm256_sub_epi32(Load8(t.y + first), _mm256_set1_epi32(motion.originY));
    const __m256i c = _mm256_set1_epi32(motion.cos), s = _mm256_set1_epi32(motion.sin), half = _mm256_set1_epi32(8192);
    const __m256i rx = _mm256_add_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(p.dx, c), _mm256_mullo_epi32(p.dy, s)), half);
    const __m256i ry = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(p.dx, s), _mm256_mullo_epi32(p.dy, c)), half);
    p.x = _mm256_add_epi32(_mm256_srai_epi32(rx, 14), _mm256_set1_epi32(motion.targetX));
    p.y = _mm256_add_epi32(_mm256_srai_epi32(ry, 14), _mm256_set1_epi32(motion.targetY));
    return p;
}

// Which of eight points lie on the print, as a mask: the map row of each, gathered four at a time.
REVAD_MATCH_AVX2 inline unsigned OnPrint(const PreparedTemplate& on, __m256i x, __m256i y) {
    const __m256i origin = _mm256_set1_epi32(on.mapOrigin), outside = _mm256_set1_epi32(~(kMapCells - 1));
    const __m256i cx = _mm256_srai_epi32(_mm256_sub_epi32(x, origin), kCellShift);
    const __m256i cy = _mm256_srai_epi32(_mm256_sub_epi32(y, origin), kCellShift);
    // A cell index is inside when no bit above the map's size is set (negative ones have all set).
    const __m256i zero = _mm256_setzero_si256();
    const unsigned inside = Mask(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_or_si256(cx, cy), outside), zero));
    const __m256i row = _mm256_and_si256(cy, _mm256_set1_epi32(kMapCells - 1));
    const __m256i column = _mm256_and_si256(cx, _mm256_set1_epi32(63));
    const long long* map = reinterpret_cast<const long long*>(on.map);
    const __m256i low = _mm256_i32gather_epi64(map, _mm256_castsi256_si128(row), 8);
    const __m256i high = _mm256_i32gather_epi64(map, _mm256_extracti128_si256(row, 1), 8);
    // The cell's bit moved to the sign of its 64-bit lane.
    const __m256i shiftLow = _mm256_sub_epi64(_mm256_set1_epi64x(63), _mm256_cvtepu32_epi64(_mm256_castsi256_si128(column)));
    const __m256i shiftHigh = _mm256_sub_epi64(_mm256_set1_epi64x(63), _mm256_cvtepu32_epi64(_mm256_extracti128_si256(column, 1)));
    const unsigned setLow = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sllv_epi64(low, shiftLow))));
    const unsigned setHigh = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sllv_epi64(high, shiftHigh))));
    return inside & (setLow | setHigh << 4);
}

}  // namespace

REVAD_MATCH_AVX2 int PlaceMinutiae_AVX2(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                                        const PreparedTemplate& b, PlacedMinutiae* placed) {
    int visible = 0;
    const __m128i turnBytes = _mm_set1_epi8(char(uint8_t(turn)));
    // Blocks of eight within the arrays of kMaxPrepared; lanes past a.n are
    // computed from what lies there and not counted.
    for (int m = 0; m < a.n; m += 8) {
        const Moved p = Move(a, m, motion);
        _mm256_store_si256(reinterpret_cast<__m256i*>(placed->x + m), p.x);
        _mm256_store_si256(reinterpret_cast<__m256i*>(placed->y + m), p.y);
        visible += std::popcount(OnPrint(b, p.x, p.y) & LanesBelow(m, a.n));
        // The rough length: the longer side plus 3/8 of the shorter.
        const __m256i ax = _mm256_abs_epi32(p.dx), ay = _mm256_abs_epi32(p.dy);
        const __m256i longer = _mm256_max_epi32(ax, ay), shorter = _mm256_min_epi32(ax, ay);
        const __m256i length =
            _mm256_add_epi32(longer, _mm256_srai_epi32(_mm256_mullo_epi32(shorter, _mm256_set1_epi32(3)), 3));
        const __m256i grown = _mm256_add_epi32(_mm256_set1_epi32(kPairDistance), _mm256_srli_epi32(length, 4));
        static_assert(kPairDistanceGrowth == 16);
        const __m256i reach = _mm256_srai_epi32(_mm256_mullo_epi32(grown, _mm256_set1_epi32(reachScale)), 4);
        _mm256_store_si256(reinterpret_cast<__m256i*>(placed->reach + m), reach);
        _mm256_store_si256(reinterpret_cast<__m256i*>(placed->reach2 + m), _mm256_mullo_epi32(reach, reach));
        const __m128i angle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.angle + m));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(placed->turned + m), _mm_add_epi8(angle, turnBytes));
    }
    return visible;
}

REVAD_MATCH_AVX2 int FindCandidates_AVX2(const PlacedMinutiae& placed, int count, const PreparedTemplate& b,
                                         uint64_t* found) {
    const __m256i turnLimit = _mm256_set1_epi32(kPairTurn + 1);
    int candidateCount = 0;
    for (int m = 0; m < count; ++m) {
        // Only b's minutiae sorted by y within reach of this one: mostly a single block.
        int begin, end;
        b.RowWindow(placed.y[m], placed.reach[m], &begin, &end);
        const __m256i x = _mm256_set1_epi32(placed.x[m]), y = _mm256_set1_epi32(placed.y[m]);
        // Reaches plus one, to test "at most" with "greater than".
        const __m256i reachLimit = _mm256_set1_epi32(placed.reach[m] + 1);
        const __m256i reach2Limit = _mm256_set1_epi32(placed.reach2[m] + 1);
        const __m256i turned = _mm256_set1_epi32(placed.turned[m]);
        const __m256i mBits = _mm256_set1_epi32(m << 7);
        // Blocks may read up to seven sorted items past the window's end (padding at the last): not kept.
        for (int k = begin; k < end; k += 8) {
            const __m256i ex = _mm256_sub_epi32(x, Load8(b.rowX + k));
            const __m256i ey = _mm256_sub_epi32(y, Load8(b.rowY + k));
            // Within the square of the reach first: far-apart points would overflow the squares.
            const __m256i inSquare = _mm256_and_si256(_mm256_cmpgt_epi32(reachLimit, _mm256_abs_epi32(ex)),
                                                      _mm256_cmpgt_epi32(reachLimit, _mm256_abs_epi32(ey)));
            const __m256i d2 = _mm256_add_epi32(_mm256_mullo_epi32(ex, ex), _mm256_mullo_epi32(ey, ey));
            // The turn as a signed byte, then its size.
            const __m256i t = _mm256_slli_epi32(_mm256_sub_epi32(turned, Load8(b.rowAngle + k)), 24);
            const __m256i dt = _mm256_abs_epi32(_mm256_srai_epi32(t, 24));
            const __m256i close = _mm256_and_si256(_mm256_cmpgt_epi32(reach2Limit, d2), _mm256_cmpgt_epi32(turnLimit, dt));
            // Whether a block keeps any is near random: all are written, the kept ones counted.
            const unsigned keep = Mask(_mm256_and_si256(inSquare, close)) & LanesBelow(k, end);
            const int kept = std::popcount(keep);
            // More than the plain form keeps: which it keeps depends on its order, so it chooses.
            if (candidateCount + kept > kMaxCandidates) return FindCandidates_C(placed, count, b, found);
            const __m256i low = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(dt, 14), mBits), Load8(b.rowIndex + k));
            const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kKeptFirst[keep])));
            const __m256i d2Kept = _mm256_permutevar8x32_epi32(d2, order);
            const __m256i lowKept = _mm256_permutevar8x32_epi32(low, order);
            const __m256i first = _mm256_or_si256(_mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(d2Kept)), 22),
                                                  _mm256_cvtepu32_epi64(_mm256_castsi256_si128(lowKept)));
            const __m256i second =
                _mm256_or_si256(_mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(d2Kept, 1)), 22),
                                _mm256_cvtepu32_epi64(_mm256_extracti128_si256(lowKept, 1)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(found + candidateCount), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(found + candidateCount + 4), second);
            candidateCount += kept;
        }
    }
    return candidateCount;
}

REVAD_MATCH_AVX2 int CountOnPrint_AVX2(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on) {
    int visible = 0;
    for (int n = 0; n < t.n; n += 8) {
        const Moved p = Move(t, n, motion);
        visible += std::popcount(OnPrint(on, p.x, p.y) & LanesBelow(n, t.n));
    }
    return visible;
}

namespace {

// a <= b in each unsigned byte, as all ones or zero.
REVAD_MATCH_AVX2 inline __m256i AtMost(__m256i a, __m256i b) { return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a); }

// Four index entries a register, one to a 64-bit lane, tested as the AVX-512
// form does; each test's byte is moved to the lane's lowest byte and combined there.
template <bool kProbeFirst>
REVAD_MATCH_AVX2 int IndexHitsAs(const PreparedTemplate& other, int edge, const IndexSide& side, uint32_t* hits,
                                 int* count) {
    const OtherEdges edges(other, side);
    const IndexSide::Entry* entries = side.entries.data();
    const __m256i agreeLimits = _mm256_set1_epi64x(kIndexAgreeLimits);
    const __m256i closeOffsets = _mm256_set1_epi64x(kIndexCloseOffsets);
    const __m256i closeLimits = _mm256_set1_epi64x(kIndexCloseLimits);
    const __m256i low16 = _mm256_set1_epi64x(0xffff), one = _mm256_set1_epi64x(1);
    const __m256i laneNumbers = _mm256_setr_epi64x(0, 1, 2, 3);
    int voting = 0;
    int f = edge;
    for (; f < other.edgeCount && voting <= kIndexHits - kMaxPrepared * kNeighbours; ++f) {
        const IndexedEdge g = edges.At<kProbeFirst>(f);
        const int first = g.first, n = g.count;
        const __m256i offsets = _mm256_set1_epi64x(int64_t(g.testBytes));
        const __m256i windowLo = _mm256_set1_epi8(char(g.window.lo));
        const __m256i windowHi = _mm256_set1_epi8(char(g.window.lo + g.window.span));
        const __m256i otherBits = _mm256_set1_epi64x(int64_t(g.cells | 1u << 28));
        for (int k = 0; k < n; k += 4) {
            const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - k), laneNumbers);
            const __m256i e = _mm256_maskload_epi64(reinterpret_cast<const long long*>(entries + first + k), lanes);
            const __m256i d = _mm256_sub_epi8(offsets, e);
            const __m256i lengthOk = kProbeFirst ? AtMost(d, _mm256_srli_epi64(e, 8))
                                                 : _mm256_and_si256(AtMost(windowLo, e), AtMost(e, windowHi));
            const __m256i anglesOk = AtMost(d, agreeLimits);
            const __m256i anglesClose = AtMost(_mm256_sub_epi8(d, closeOffsets), closeLimits);
            const __m256i agree = _mm256_and_si256(
                _mm256_and_si256(lengthOk, lanes),
                _mm256_and_si256(_mm256_srli_epi64(anglesOk, 16), _mm256_srli_epi64(anglesOk, 24)));
            const __m256i close = _mm256_and_si256(_mm256_srli_epi64(anglesClose, 16), _mm256_srli_epi64(anglesClose, 24));
            // One bit for the low half of each agreeing lane: the halves to keep.
            const unsigned kept =
                unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi64(agree, 24)))) & 0x55u;
            const __m256i cells = _mm256_srli_epi64(e, 32);
            const __m256i cellsApart = _mm256_slli_epi64(_mm256_srli_epi64(cells, 16), 14);
            __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(cells, low16), cellsApart), otherBits);
            hit = _mm256_add_epi64(hit, _mm256_slli_epi64(_mm256_and_si256(close, one), 28));
            const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kKeptFirst[kept])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(hits + voting),
                             _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(hit, order)));
            voting += std::popcount(kept);
        }
    }
    *count = voting;
    return f;
}

}  // namespace

REVAD_MATCH_AVX2 int IndexHits_AVX2(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst,
                                    uint32_t* hits, int* count) {
    return probeFirst ? IndexHitsAs<true>(other, edge, side, hits, count)
                      : IndexHitsAs<false>(other, edge, side, hits, count);
}

}  // namespace revad::match

#endif
