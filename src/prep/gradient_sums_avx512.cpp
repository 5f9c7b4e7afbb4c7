// AVX-512 form of the block Sobel sums: thirty-two pixels (four blocks, one per 128-bit lane) per
// step in 16-bit lanes, squares and products summed in 32 bits. Integer sums are exact in any order.
#include <initializer_list>

#include "common/image.h"
#include "prep/estimate_fields.h"

#include "common/avx512_intrinsics.h"

namespace revad {

namespace {
__attribute__((target("avx512f,avx512bw"))) inline __m512i Load32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
}  // namespace

__attribute__((target("avx512f,avx512bw"))) void GradientSumsRow_AVX512(const uint8_t* image, int by, int d[32],
                                                                        int e[32]) {
    d[0] = e[0] = d[kBlockCols - 1] = e[kBlockCols - 1] = 0;
    // Blocks 1..30 in steps of four; the last step starts at 27 and does 27 and 28 again.
    for (int bx : {1, 5, 9, 13, 17, 21, 25, 27}) {
        __m512i gxx = _mm512_setzero_si512(), gyy = _mm512_setzero_si512(), gxy = _mm512_setzero_si512();
        const int x0 = bx * kBlockSize;
        // Per image row, its horizontal difference and its 1-2-1 sum: each of the ten rows the
        // block row's windows span is read once, and a window's gradients are three rows' worth.
        __m512i diff[kBlockSize + 2], smooth[kBlockSize + 2];
        for (int t = 0; t < kBlockSize + 2; ++t) {
            const uint8_t* row = image + PixelIndex(x0, by * kBlockSize + t - 1);
            const __m512i l = Load32(row - 1), c = Load32(row), r = Load32(row + 1);
            diff[t] = _mm512_sub_epi16(r, l);
            smooth[t] = _mm512_add_epi16(_mm512_add_epi16(l, r), _mm512_add_epi16(c, c));
        }
        for (int t = 1; t <= kBlockSize; ++t) {
            const __m512i gx = _mm512_add_epi16(_mm512_add_epi16(diff[t - 1], diff[t + 1]),
                                                _mm512_add_epi16(diff[t], diff[t]));
            const __m512i gy = _mm512_sub_epi16(smooth[t + 1], smooth[t - 1]);
            gxx = _mm512_add_epi32(gxx, _mm512_madd_epi16(gx, gx));
            gyy = _mm512_add_epi32(gyy, _mm512_madd_epi16(gy, gy));
            gxy = _mm512_add_epi32(gxy, _mm512_madd_epi16(gx, gy));
        }
        alignas(64) int dSums[16], eSums[16];
        _mm512_store_si512(dSums, _mm512_sub_epi32(gxx, gyy));
        _mm512_store_si512(eSums, _mm512_add_epi32(gxy, gxy));
        for (int lane = 0; lane < 4; ++lane) {
            const int* dLane = dSums + 4 * lane;
            const int* eLane = eSums + 4 * lane;
            d[bx + lane] = dLane[0] + dLane[1] + dLane[2] + dLane[3];
            e[bx + lane] = eLane[0] + eLane[1] + eLane[2] + eLane[3];
        }
    }
}

}  // namespace revad
