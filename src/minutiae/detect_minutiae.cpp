#include "minutiae/detect_minutiae.h"

#include "common/cpu_dispatch.h"
#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace revad {

namespace {
// The first 199 bifurcations are all the later phases ever look at.
constexpr int kBifurcationLimit = MAX_BIFURCATION_CANDIDATES - 1;

int BlockAt(const BlockMask& blockMask, int bx, int by) { return blockMask[BlockIndex(bx, by)]; }

bool EndingNearBackground(const BlockMask& blockMask, MinutiaPoint p) {
    const int bx = p.x / kBlockSize, by = p.y / kBlockSize;
    return BlockAt(blockMask, bx, by - 1) + BlockAt(blockMask, bx, by + 1) + BlockAt(blockMask, bx - 1, by) +
               BlockAt(blockMask, bx + 1, by) >=
           1;
}

// A single background neighbour block is tolerated for a fork.
bool BifurcationNearBackground(const BlockMask& blockMask, MinutiaPoint p) {
    const int bx = p.x / kBlockSize, by = p.y / kBlockSize;
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) sum += BlockAt(blockMask, bx + dx, by + dy);
    return sum >= 2;
}
}  // namespace

namespace {
// Sorts one ridge pixel into the lists; false once the ending count fails the extraction.
bool Consider(const uint8_t* image, int x, int y, MinutiaLists* lists) {
    const NeighbourScan scan = ScanNeighbours(image + PixelIndex(x, y));
    const MinutiaPoint here{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    if (scan.count == 3) {
        int pruned = 0;
        // A pruned diagonal touches another branch: a corner of a line, not a fork.
        if (PruneNeighbourCode(scan.code, &pruned) == 0 && lists->bifurcationCandidateCount < kBifurcationLimit)
            lists->bifurcationCandidates[lists->bifurcationCandidateCount++] = here;
    } else if (scan.count % 2 == 1) {
        lists->endingCandidates[lists->endingCandidateCount++] = here;
        if (lists->endingCandidateCount == MAX_ENDING_CANDIDATES) return false;
    }
    return true;
}

int Verdict(const MinutiaLists& lists, bool complete) {
    return complete && lists.endingCandidateCount >= MIN_ENDING_CANDIDATES ? 1 : 0;
}
}  // namespace

int ScanCandidates_C(const uint8_t* image, MinutiaLists* lists) {
    lists->endingCandidateCount = 0;
    lists->bifurcationCandidateCount = 0;
    for (int y = 8; y < kImageHeight - 8; ++y)
        for (int x = 8; x < kImageWidth - 8; ++x)
            if (image[PixelIndex(x, y)] != 0 && !Consider(image, x, y, lists)) return Verdict(*lists, false);
    return Verdict(*lists, true);
}

#if defined(__x86_64__)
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
                if (!Consider(image, x0 + __builtin_ctz(bits), y, lists)) return Verdict(*lists, false);
        }
    return Verdict(*lists, true);
}
#endif

int ScanCandidates(const uint8_t* image, MinutiaLists* lists) { return Kernels().scanCandidates(image, lists); }

void ScreenCandidates(const BlockMask& blockMask, MinutiaLists* lists) {
    int kept = 0;
    for (int i = 0; i < lists->endingCandidateCount; ++i)
        if (!EndingNearBackground(blockMask, lists->endingCandidates[i]))
            lists->endingCandidates[kept++] = lists->endingCandidates[i];
    lists->endingCandidateCount = kept;
    kept = 0;
    for (int i = 0; i < lists->bifurcationCandidateCount; ++i)
        if (!BifurcationNearBackground(blockMask, lists->bifurcationCandidates[i]))
            lists->bifurcationCandidates[kept++] = lists->bifurcationCandidates[i];
    lists->bifurcationCandidateCount = kept;
}

}  // namespace revad
