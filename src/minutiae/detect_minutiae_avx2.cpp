#include <immintrin.h>

#include "common/directions.h"
#include "common/image.h"
#include "minutiae/candidate_scan.h"
#include "minutiae/detect_minutiae.h"

namespace revad {

// Ridge pixels with an odd number of ridge neighbours (the only ones that can be candidates)
// found 32 at a time; the image is not changed, so the row's pixels are known in advance.
__attribute__((target("avx2"))) int ScanCandidates_AVX2(const uint8_t* image, MinutiaLists* lists) {
    lists->endingCandidateCount = 0;
    lists->bifurcationCandidateCount = 0;
    const __m256i one = _mm256_set1_epi8(1), zero = _mm256_setzero_si256();
    for (int y = 8; y < kImageHeight - 8; ++y)
        for (int x0 = 8; x0 < kImageWidth - 8; x0 += 32) {
            const uint8_t* at = image + PixelIndex(x0, y);
            __m256i count = zero;
            for (int k = 0; k < 8; ++k)
                count = _mm256_add_epi8(count, _mm256_and_si256(
                                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + STEP_OFFSETS[k])), one));
            const __m256i set = _mm256_xor_si256(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), zero), _mm256_set1_epi8(-1));
            const __m256i odd = _mm256_cmpeq_epi8(_mm256_and_si256(count, one), one);
            uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(set, odd)));
            if (x0 + 32 > kImageWidth - 8) bits &= (1u << (kImageWidth - 8 - x0)) - 1;  // past the window
            for (; bits != 0; bits &= bits - 1)
                if (!candidates::Consider(image, x0 + __builtin_ctz(bits), y, lists)) return candidates::Verdict(*lists, false);
        }
    return candidates::Verdict(*lists, true);
}

}  // namespace revad
