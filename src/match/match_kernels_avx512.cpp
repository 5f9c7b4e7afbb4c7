// AVX-512 forms of the pairing loops and of the cylinder similarity: sixteen
// minutiae at a time in 32-bit lanes, the same integer operations as the plain
// forms, so the same results.
#include "match/match_kernels.h"

#if defined(__x86_64__)
#include <bit>

#include "common/avx512_intrinsics.h"
#include "match/pair_minutiae.h"
#include "match/voting.h"

#define REVAD_MATCH_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt,bmi2")))

namespace revad::match {

namespace {

REVAD_MATCH_AVX512 inline __m512i Load16(const int16_t* p) {
    return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

REVAD_MATCH_AVX512 inline __m512i Load8(const uint8_t* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The lanes of a block of sixteen from `first` that lie below `count`.
inline __mmask16 LanesBelow(int first, int count) {
    const int inBlock = count - first;
    return inBlock >= 16 ? __mmask16(0xffff) : __mmask16((1u << inBlock) - 1);
}

// Sixteen points moved under the motion.
struct Moved {
    __m512i dx, dy, x, y;
};

REVAD_MATCH_AVX512 inline Moved Move(const PreparedTemplate& t, int first, const Placement& motion) {
    Moved p;
    p.dx = _mm512_sub_epi32(Load16(t.x + first), _mm512_set1_epi32(motion.originX));
    p.dy = _mm512_sub_epi32(Load16(t.y + first), _mm512_set1_epi32(motion.originY));
    const __m512i c = _mm512_set1_epi32(motion.cos), s = _mm512_set1_epi32(motion.sin), half = _mm512_set1_epi32(8192);
    const __m512i rx = _mm512_add_epi32(_mm512_sub_epi32(_mm512_mullo_epi32(p.dx, c), _mm512_mullo_epi32(p.dy, s)), half);
    const __m512i ry = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(p.dx, s), _mm512_mullo_epi32(p.dy, c)), half);
    p.x = _mm512_add_epi32(_mm512_srai_epi32(rx, 14), _mm512_set1_epi32(motion.targetX));
    p.y = _mm512_add_epi32(_mm512_srai_epi32(ry, 14), _mm512_set1_epi32(motion.targetY));
    return p;
}

// Which of sixteen points lie on the print: the map row of each, gathered eight at a time.
REVAD_MATCH_AVX512 inline __mmask16 OnPrint(const PreparedTemplate& on, __m512i x, __m512i y) {
    const __m512i origin = _mm512_set1_epi32(on.mapOrigin), cells = _mm512_set1_epi32(kMapCells);
    const __m512i cx = _mm512_srai_epi32(_mm512_sub_epi32(x, origin), kCellShift);
    const __m512i cy = _mm512_srai_epi32(_mm512_sub_epi32(y, origin), kCellShift);
    // Left of or above the origin the cell index is negative: too large unsigned.
    const __mmask16 inside = _mm512_cmplt_epu32_mask(cx, cells) & _mm512_cmplt_epu32_mask(cy, cells);
    const __m512i row = _mm512_and_si512(cy, _mm512_set1_epi32(kMapCells - 1));
    const __m512i column = _mm512_and_si512(cx, _mm512_set1_epi32(63));
    const __m512i low = _mm512_i32gather_epi64(_mm512_castsi512_si256(row), on.map, 8);
    const __m512i high = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(row, 1), on.map, 8);
    const __m512i one = _mm512_set1_epi64(1);
    const __mmask8 setLow =
        _mm512_test_epi64_mask(_mm512_srlv_epi64(low, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(column))), one);
    const __mmask8 setHigh =
        _mm512_test_epi64_mask(_mm512_srlv_epi64(high, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(column, 1))), one);
    return inside & __mmask16(setLow | setHigh << 8);
}

}  // namespace

REVAD_MATCH_AVX512 int PlaceMinutiae_AVX512(const PreparedTemplate& a, const Placement& motion, int turn, int reachScale,
                                            const PreparedTemplate& b, PlacedMinutiae* placed) {
    int visible = 0;
    const __m128i turnBytes = _mm_set1_epi8(char(uint8_t(turn)));
    // Blocks of sixteen within the arrays of kMaxPrepared; lanes past a.n are
    // computed from what lies there and not counted.
    for (int m = 0; m < a.n; m += 16) {
        const Moved p = Move(a, m, motion);
        _mm512_store_si512(placed->x + m, p.x);
        _mm512_store_si512(placed->y + m, p.y);
        visible += std::popcount(unsigned(OnPrint(b, p.x, p.y) & LanesBelow(m, a.n)));
        // The rough length: the longer side plus 3/8 of the shorter.
        const __m512i ax = _mm512_abs_epi32(p.dx), ay = _mm512_abs_epi32(p.dy);
        const __m512i longer = _mm512_max_epi32(ax, ay), shorter = _mm512_min_epi32(ax, ay);
        const __m512i length =
            _mm512_add_epi32(longer, _mm512_srai_epi32(_mm512_mullo_epi32(shorter, _mm512_set1_epi32(3)), 3));
        const __m512i grown = _mm512_add_epi32(_mm512_set1_epi32(kPairDistance), _mm512_srli_epi32(length, 4));
        static_assert(kPairDistanceGrowth == 16);
        const __m512i reach = _mm512_srai_epi32(_mm512_mullo_epi32(grown, _mm512_set1_epi32(reachScale)), 4);
        _mm512_store_si512(placed->reach + m, reach);
        _mm512_store_si512(placed->reach2 + m, _mm512_mullo_epi32(reach, reach));
        const __m128i angle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.angle + m));
        _mm_store_si128(reinterpret_cast<__m128i*>(placed->turned + m), _mm_add_epi8(angle, turnBytes));
    }
    return visible;
}

REVAD_MATCH_AVX512 int FindCandidates_AVX512(const PlacedMinutiae& placed, int count, const PreparedTemplate& b,
                                             uint64_t* found) {
    const __m512i maxTurn = _mm512_set1_epi32(kPairTurn);
    int candidateCount = 0;
    for (int m = 0; m < count; ++m) {
        // Only b's minutiae sorted by y within reach of this one: mostly a single block.
        int begin, end;
        b.RowWindow(placed.y[m], placed.reach[m], &begin, &end);
        const __m512i x = _mm512_set1_epi32(placed.x[m]), y = _mm512_set1_epi32(placed.y[m]);
        const __m512i reach = _mm512_set1_epi32(placed.reach[m]), reach2 = _mm512_set1_epi32(placed.reach2[m]);
        const __m512i turned = _mm512_set1_epi32(placed.turned[m]);
        const __m512i mBits = _mm512_set1_epi32(m << 7);
        // Blocks may read up to fifteen sorted items past the window's end (padding at the last): not kept.
        for (int k = begin; k < end; k += 16) {
            const __m512i ex = _mm512_sub_epi32(x, Load16(b.rowX + k));
            const __m512i ey = _mm512_sub_epi32(y, Load16(b.rowY + k));
            // Within the square of the reach first: far-apart points would overflow the squares.
            __mmask16 keep = _mm512_cmple_epi32_mask(_mm512_abs_epi32(ex), reach) &
                             _mm512_cmple_epi32_mask(_mm512_abs_epi32(ey), reach) & LanesBelow(k, end);
            const __m512i d2 = _mm512_add_epi32(_mm512_mullo_epi32(ex, ex), _mm512_mullo_epi32(ey, ey));
            // The turn as a signed byte, then its size.
            const __m512i t = _mm512_slli_epi32(_mm512_sub_epi32(turned, Load8(b.rowAngle + k)), 24);
            const __m512i dt = _mm512_abs_epi32(_mm512_srai_epi32(t, 24));
            // Whether a block keeps any is near random: all are written, the kept ones counted.
            keep &= _mm512_cmple_epi32_mask(d2, reach2) & _mm512_cmple_epi32_mask(dt, maxTurn);
            const int kept = std::popcount(unsigned(keep));
            // More than the plain form keeps: which it keeps depends on its order, so it chooses.
            if (candidateCount + kept > kMaxCandidates) return FindCandidates_C(placed, count, b, found);
            const __m512i low = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(dt, 14), mBits), Load8(b.rowIndex + k));
            const __m512i d2Kept = _mm512_maskz_compress_epi32(keep, d2), lowKept = _mm512_maskz_compress_epi32(keep, low);
            const __m512i first = _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(d2Kept)), 22),
                                                  _mm512_cvtepu32_epi64(_mm512_castsi512_si256(lowKept)));
            _mm512_storeu_si512(found + candidateCount, first);
            if (kept > 8) {
                const __m512i second =
                    _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(d2Kept, 1)), 22),
                                    _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(lowKept, 1)));
                _mm512_storeu_si512(found + candidateCount + 8, second);
            }
            candidateCount += kept;
        }
    }
    return candidateCount;
}

REVAD_MATCH_AVX512 int CountOnPrint_AVX512(const PreparedTemplate& t, const Placement& motion, const PreparedTemplate& on) {
    int visible = 0;
    for (int n = 0; n < t.n; n += 16) {
        const Moved p = Move(t, n, motion);
        visible += std::popcount(unsigned(OnPrint(on, p.x, p.y) & LanesBelow(n, t.n)));
    }
    return visible;
}

REVAD_MATCH_AVX512 int CylinderSimilarity_AVX512(const Cylinder& a, const Cylinder& b) {
    if (a.validCells == 0 || b.validCells == 0) return -1;
    static_assert(kCylinderWords == 4 && kCylinderLayers % 2 == 0);
    const __m256i common = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.valid)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.valid)));
    const __m512i common2 = _mm512_broadcast_i64x4(common);
    const int commonCells = int(_mm512_reduce_add_epi64(_mm512_maskz_popcnt_epi64(0x0f, common2)));
    if (commonCells < kMinCommonCells) return -1;
    // Two layers a register: cells set in either and in both, within the common ones.
    __m512i either = _mm512_setzero_si512(), both = _mm512_setzero_si512();
    for (int k = 0; k < kCylinderLayers; k += 2) {
        const __m512i x = _mm512_loadu_si512(a.bits[k]), y = _mm512_loadu_si512(b.bits[k]);
        either = _mm512_add_epi64(either, _mm512_popcnt_epi64(_mm512_ternarylogic_epi64(x, y, common2, 0xa8)));
        both = _mm512_add_epi64(both, _mm512_popcnt_epi64(_mm512_ternarylogic_epi64(x, y, common2, 0x80)));
    }
    const int e = int(_mm512_reduce_add_epi64(either)), s = int(_mm512_reduce_add_epi64(both));
    if (e + s == 0) return -1;
    return kSimilarityOne - kSimilarityOne * (e - s) / (e + s);
}

namespace {

// Eight index entries a register, one to a 64-bit lane: bytes 0 and 1 the length
// test's lo and span, 2 the angle, 3 the turn, then the two 16-bit cell parts.
// The tests run on the bytes and their results are gathered to one bit a lane.
template <bool kProbeFirst>
REVAD_MATCH_AVX512 int IndexHitsAs(const PreparedTemplate& other, int edge, const IndexSide& side, uint32_t* hits,
                                   int* count) {
    const OtherEdges edges(other, side);
    const IndexSide::Entry* entries = side.entries.data();
    constexpr uint64_t kLaneBytes = 0x0101010101010101;
    const __m512i agreeLimits = _mm512_set1_epi64(kIndexAgreeLimits);
    const __m512i closeOffsets = _mm512_set1_epi64(kIndexCloseOffsets);
    const __m512i closeLimits = _mm512_set1_epi64(kIndexCloseLimits);
    const __m512i low16 = _mm512_set1_epi64(0xffff), secondVote = _mm512_set1_epi64(1 << 28);
    int voting = 0;
    int f = edge;
    for (; f < other.edgeCount && voting <= kIndexHits - kMaxPrepared * kNeighbours; ++f) {
        const IndexedEdge g = edges.At<kProbeFirst>(f);
        const int first = g.first, n = g.count;
        const __m512i offsets = _mm512_set1_epi64(int64_t(g.testBytes));
        const __m512i windowLo = _mm512_set1_epi8(char(g.window.lo));
        const __m512i windowHi = _mm512_set1_epi8(char(g.window.lo + g.window.span));
        const __m512i otherBits = _mm512_set1_epi64(int64_t(g.cells | 1u << 28));
        for (int k = 0; k < n; k += 8) {
            const __mmask8 lanes = __mmask8(_bzhi_u32(0xff, unsigned(n - k)));
            const __m512i e = _mm512_maskz_loadu_epi64(lanes, entries + first + k);
            const __m512i d = _mm512_sub_epi8(offsets, e);
            uint64_t lengthOk;
            if constexpr (kProbeFirst) {
                lengthOk = _mm512_cmple_epu8_mask(d, _mm512_srli_epi64(e, 8));
            } else {
                // The other's window holds the probe's length: lo <= length <= lo + span, which never wraps.
                lengthOk = _mm512_cmpge_epu8_mask(e, windowLo) & _mm512_cmple_epu8_mask(e, windowHi);
            }
            const uint64_t anglesOk = _mm512_cmple_epu8_mask(d, agreeLimits);
            const uint64_t anglesClose = _mm512_cmple_epu8_mask(_mm512_sub_epi8(d, closeOffsets), closeLimits);
            const uint64_t agreeBits = lengthOk & anglesOk >> 2 & anglesOk >> 3 & kLaneBytes;
            const uint64_t closeBits = agreeBits & anglesClose >> 2 & anglesClose >> 3;
            const __mmask8 agree = __mmask8(_pext_u64(agreeBits, kLaneBytes)) & lanes;
            const __mmask8 close = __mmask8(_pext_u64(closeBits, kLaneBytes));
            const __m512i cells = _mm512_srli_epi64(e, 32);
            const __m512i cellsApart = _mm512_slli_epi64(_mm512_srli_epi64(cells, 16), 14);
            __m512i hit = _mm512_or_si512(_mm512_or_si512(_mm512_and_si512(cells, low16), cellsApart), otherBits);
            hit = _mm512_mask_add_epi64(hit, close, hit, secondVote);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits + voting),
                                _mm256_maskz_compress_epi32(agree, _mm512_cvtepi64_epi32(hit)));
            voting += std::popcount(unsigned(agree));
        }
    }
    *count = voting;
    return f;
}

}  // namespace

REVAD_MATCH_AVX512 int IndexHits_AVX512(const PreparedTemplate& other, int edge, const IndexSide& side, bool probeFirst,
                                        uint32_t* hits, int* count) {
    return probeFirst ? IndexHitsAs<true>(other, edge, side, hits, count)
                      : IndexHitsAs<false>(other, edge, side, hits, count);
}

}  // namespace revad::match

#endif
