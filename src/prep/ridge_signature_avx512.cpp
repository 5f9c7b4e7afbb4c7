// AVX-512 form of the ridge signature without gathers. The 512 samples of a group are 64 bytes
// per vector; each lane's column is fixed per orientation code, so one byte permute of a 64-pixel
// stretch of an image row fills every lane whose sample lies on that row.
#include "common/image.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_samples.h"

#include "common/avx512_intrinsics.h"

namespace revad {

namespace {

using namespace ridge;

constexpr int kStretchLeft = 32;  // a stretch covers columns x0 - 32 .. x0 + 31

// Two orders of the 512 samples in eight vectors: by position (vector m holds positions 4m ..
// 4m + 3, lane 16 (k - 4m) + s) or by sample (vector m holds samples 2m and 2m + 1 of every
// position, lane 32 (s - 2m) + k). Each code takes the order whose vectors span fewer rows: lines
// across steep ridges run down the image, so for those codes one sample of every position lies
// on one or two rows.
struct LaneOrder {
    int8_t column[8][64];  // the sample's column within the stretch
    int8_t row[8][64];     // its row offset
    int8_t firstRow[8], lastRow[8];
    int rows;  // row visits over the eight vectors
};

constexpr LaneOrder MakeLaneOrder(int code, bool bySample) {
    LaneOrder o{};
    for (int m = 0; m < 8; ++m) {
        int first = 127, last = -128;
        for (int lane = 0; lane < 64; ++lane) {
            const int k = bySample ? lane % 32 : 4 * m + lane / 16;
            const int s = bySample ? 2 * m + lane / 32 : lane % 16;
            const int dx = SAMPLE_OFFSETS.dx[code][k][s], dy = SAMPLE_OFFSETS.dy[code][k][s];
            o.column[m][lane] = static_cast<int8_t>(dx + kStretchLeft);
            o.row[m][lane] = static_cast<int8_t>(dy);
            first = dy < first ? dy : first;
            last = dy > last ? dy : last;
        }
        o.firstRow[m] = static_cast<int8_t>(first);
        o.lastRow[m] = static_cast<int8_t>(last);
        o.rows += last - first + 1;
    }
    return o;
}

struct LaneTables {
    LaneOrder order[9];
    bool bySample[9];
};

constexpr LaneTables MakeLaneTables() {
    LaneTables t{};
    for (int code = 0; code < 9; ++code) {
        const LaneOrder byPosition = MakeLaneOrder(code, false), bySample = MakeLaneOrder(code, true);
        t.bySample[code] = bySample.rows < byPosition.rows;
        t.order[code] = t.bySample[code] ? bySample : byPosition;
    }
    return t;
}

// Indexed as LaneTables says.
constexpr LaneTables LANE_TABLES = MakeLaneTables();

constexpr bool ColumnsFitStretches() {
    for (int code = 0; code < 9; ++code)
        for (int m = 0; m < 8; ++m)
            for (int lane = 0; lane < 64; ++lane)
                if (LANE_TABLES.order[code].column[m][lane] < 0 || LANE_TABLES.order[code].column[m][lane] > 63)
                    return false;
    return true;
}
static_assert(ColumnsFitStretches());

// Whether a group's samples need no clamping and every stretch it reads lies within the image
// buffer (a stretch may run into the neighbouring rows: no sample is taken there).
inline bool ReadsInPlace(int code, int x0, int y0) {
    const int first = PixelIndex(x0, y0 + SAMPLE_REACH.minDy[code]) - kStretchLeft;
    const int last = PixelIndex(x0, y0 + SAMPLE_REACH.maxDy[code]) - kStretchLeft + 63;
    return Inside(code, x0, y0) && first >= 0 && last < kImageSize;
}

constexpr bool RowsFitCopies() {
    for (int code = 0; code < 9; ++code)
        if (SAMPLE_REACH.maxDy[code] - SAMPLE_REACH.minDy[code] + 1 > 64) return false;
    return true;
}
static_assert(RowsFitCopies());

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void RidgeSignature_AVX512(const uint8_t* image, int code,
                                                                                 int x0, int y0,
                                                                                 int signature[kSignatureLength]) {
    // The stretch of row offset dy is at rows + dy * stride: in the image itself, or, for a group
    // next to the border, in copies whose positions are clamped into the image as the plain form
    // clamps each sample.
    const uint8_t* rows = image + PixelIndex(x0, y0) - kStretchLeft;
    int stride = kImageWidth;
    alignas(64) uint8_t clamped[64 * 64];
    if (!ReadsInPlace(code, x0, y0)) {
        const int left = x0 - kStretchLeft < 0 ? 0 : (x0 - kStretchLeft > kImageWidth - 64 ? kImageWidth - 64 : x0 - kStretchLeft);
        alignas(64) uint8_t columns[64];
        for (int lane = 0; lane < 64; ++lane) {
            const int x = x0 - kStretchLeft + lane;
            columns[lane] = static_cast<uint8_t>((x < 0 ? 0 : (x > kImageWidth - 1 ? kImageWidth - 1 : x)) - left);
        }
        const __m512i columnIndex = _mm512_load_si512(columns);
        const int first = SAMPLE_REACH.minDy[code];
        for (int dy = first; dy <= SAMPLE_REACH.maxDy[code]; ++dy) {
            const int y = y0 + dy < 0 ? 0 : (y0 + dy > kImageHeight - 1 ? kImageHeight - 1 : y0 + dy);
            _mm512_store_si512(clamped + 64 * (dy - first),
                               _mm512_permutexvar_epi8(columnIndex, _mm512_loadu_si512(image + PixelIndex(left, y))));
        }
        rows = clamped - 64 * first;
        stride = 64;
    }
    const LaneOrder& order = LANE_TABLES.order[code];
    __m512i samples[8];
    for (int m = 0; m < 8; ++m) {
        const __m512i column = _mm512_loadu_si512(order.column[m]);
        const __m512i row = _mm512_loadu_si512(order.row[m]);
        samples[m] = _mm512_setzero_si512();
        for (int dy = order.firstRow[m]; dy <= order.lastRow[m]; ++dy) {
            const __mmask64 onRow = _mm512_cmpeq_epi8_mask(row, _mm512_set1_epi8(static_cast<char>(dy)));
            samples[m] = _mm512_mask_permutexvar_epi8(samples[m], onRow, column, _mm512_loadu_si512(rows + dy * stride));
        }
    }
    alignas(64) int raw[kSignatureLength];
    if (LANE_TABLES.bySample[code]) {
        // Sixteen-bit sums of the two samples of every vector, position by position.
        __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();  // positions 0..15, 16..31
        for (int m = 0; m < 8; ++m) {
            const __m512i first = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(samples[m]));
            const __m512i second = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(samples[m], 1));
            const __m512i pair = _mm512_add_epi16(first, second);
            low = _mm512_add_epi32(low, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(pair)));
            high = _mm512_add_epi32(high, _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(pair, 1)));
        }
        _mm512_store_si512(raw, _mm512_srli_epi32(low, 4));
        _mm512_store_si512(raw + 16, _mm512_srli_epi32(high, 4));
    } else {
        // Sums of absolute differences against zero: eight 64-bit sums, two per position; the
        // even and odd halves of two vectors side by side are added and divided by 16.
        const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
        for (int m = 0; m < 8; m += 2) {
            const __m512i a = _mm512_sad_epu8(samples[m], _mm512_setzero_si512());
            const __m512i b = _mm512_sad_epu8(samples[m + 1], _mm512_setzero_si512());
            const __m512i total =
                _mm512_add_epi64(_mm512_permutex2var_epi64(a, even, b), _mm512_permutex2var_epi64(a, odd, b));
            _mm256_store_si256(reinterpret_cast<__m256i*>(raw + 4 * m),
                               _mm512_cvtepi64_epi32(_mm512_srli_epi64(total, 4)));
        }
    }
    SmoothSignature(raw, signature);
}

}  // namespace revad
