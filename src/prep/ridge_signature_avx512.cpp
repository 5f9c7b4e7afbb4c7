// AVX-512 form of the ridge signature without gathers. The 512 samples of a group are four
// signature positions (64 bytes) per vector; each lane's column is fixed per orientation code, so
// one byte permute of a 64-pixel stretch of an image row fills every lane whose sample lies on that
// row. Sums of absolute differences against zero then add the sixteen samples of each position.
#include "common/image.h"
#include "prep/estimate_fields.h"
#include "prep/ridge_samples.h"

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined vector and trip these warnings there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

namespace revad {

namespace {

using namespace ridge;

constexpr int kStretchLeft = 32;  // a stretch covers columns x0 - 32 .. x0 + 31

// Per orientation code and vector m (positions 4m .. 4m + 3), lane 16 (k - 4m) + s: the sample's
// column within the stretch and its row offset; and the rows the vector's samples span.
struct LaneTables {
    int8_t column[9][8][64];
    int8_t row[9][8][64];
    int8_t firstRow[9][8], lastRow[9][8];
};

constexpr LaneTables MakeLaneTables() {
    LaneTables t{};
    for (int code = 0; code < 9; ++code)
        for (int m = 0; m < 8; ++m) {
            int first = 127, last = -128;
            for (int lane = 0; lane < 64; ++lane) {
                const int k = 4 * m + lane / 16, s = lane % 16;
                const int dx = SAMPLE_OFFSETS.dx[code][k][s], dy = SAMPLE_OFFSETS.dy[code][k][s];
                t.column[code][m][lane] = static_cast<int8_t>(dx + kStretchLeft);
                t.row[code][m][lane] = static_cast<int8_t>(dy);
                first = dy < first ? dy : first;
                last = dy > last ? dy : last;
            }
            t.firstRow[code][m] = static_cast<int8_t>(first);
            t.lastRow[code][m] = static_cast<int8_t>(last);
        }
    return t;
}

// Indexed as LaneTables says.
constexpr LaneTables LANE_TABLES = MakeLaneTables();

constexpr bool ColumnsFitStretches() {
    for (int code = 0; code < 9; ++code)
        for (int m = 0; m < 8; ++m)
            for (int lane = 0; lane < 64; ++lane)
                if (LANE_TABLES.column[code][m][lane] < 0 || LANE_TABLES.column[code][m][lane] > 63) return false;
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
    __m512i sums[8];
    for (int m = 0; m < 8; ++m) {
        const __m512i column = _mm512_loadu_si512(LANE_TABLES.column[code][m]);
        const __m512i row = _mm512_loadu_si512(LANE_TABLES.row[code][m]);
        __m512i samples = _mm512_setzero_si512();
        for (int dy = LANE_TABLES.firstRow[code][m]; dy <= LANE_TABLES.lastRow[code][m]; ++dy) {
            const __mmask64 onRow = _mm512_cmpeq_epi8_mask(row, _mm512_set1_epi8(static_cast<char>(dy)));
            samples = _mm512_mask_permutexvar_epi8(samples, onRow, column, _mm512_loadu_si512(rows + dy * stride));
        }
        // Eight 64-bit sums, two per signature position.
        sums[m] = _mm512_sad_epu8(samples, _mm512_setzero_si512());
    }
    // Even and odd halves of the positions of two vectors side by side, added and divided by 16.
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    alignas(32) int raw[kSignatureLength];
    for (int m = 0; m < 8; m += 2) {
        const __m512i total = _mm512_add_epi64(_mm512_permutex2var_epi64(sums[m], even, sums[m + 1]),
                                               _mm512_permutex2var_epi64(sums[m], odd, sums[m + 1]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(raw + 4 * m), _mm512_cvtepi64_epi32(_mm512_srli_epi64(total, 4)));
    }
    SmoothSignature(raw, signature);
}

}  // namespace revad

#else

namespace revad {
void RidgeSignature_AVX512(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]) {
    RidgeSignature_Table(image, code, x0, y0, signature);
}
}  // namespace revad

#endif
