#include "enhance/clean_skeleton.h"

#include "common/cpu_dispatch.h"
#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace revad {

namespace {

// A walk that has not met a branch or the far end after this many steps is on
// a real ridge.
constexpr int kMaxSteps = 8;

// Two ridge neighbours next to each other around the ring.
bool HasAdjacentBits(int code) {
    const int rotated = ((code >> 1) | (code << 7)) & 0xff;
    return (code & rotated) != 0;
}

bool OnImageBorder(int index) {
    const int x = index % kImageWidth, y = index / kImageWidth;
    return x < 1 || x > kImageWidth - 2 || y < 1 || y > kImageHeight - 2;
}

// The walk from one ridge ending or isolated pixel; returns whether it erased anything.
bool CleanFrom(uint8_t* image, int start, NeighbourScan first) {
    // P, up to seven walked pixels and the stopping pixel.
    int record[kMaxSteps + 1];
    int length = 0;
    record[length++] = start;
    int current = start;
    int v = first.code;
    int steps = 0;
    while (v != 0) {
        const int d = CodeToDirection(v);
        current += STEP_OFFSETS[d];
        // A skeleton keeps its frame empty, so this only guards foreign input: the image edge
        // ends the ridge, and the pixels around an edge pixel are never read.
        if (OnImageBorder(current)) {
            v = 0;
            break;
        }
        const NeighbourScan here = ScanNeighbours(image + current);
        if (here.count >= 3) {
            v = here.code;
            break;
        }
        v = here.code & ~(1 << OppositeDirection(d));
        if (++steps == kMaxSteps) return false;
        record[length++] = current;
    }
    // A branch pixel that touches the spur's ridge at neighbouring
    // pixels is the spur's own root, not a junction: it goes too.
    if (HasAdjacentBits(v)) record[length++] = current;
    for (int i = 0; i < length; ++i) image[record[i]] = 0;
    return true;
}

}  // namespace

void CleanSkeleton_C(uint8_t* image) {
    for (int y = 8; y <= 279; ++y) {
        for (int x = 1; x < kImageWidth - 1; ++x) {
            const int start = PixelIndex(x, y);
            if (!(image[start] & 1)) continue;
            const NeighbourScan first = ScanNeighbours(image + start);
            if (first.count >= 2) continue;
            CleanFrom(image, start, first);
        }
    }
}

#if defined(__x86_64__)
namespace {
// Bit i set: pixel (x0 + i, y) is a ridge pixel with at most one ridge neighbour.
__attribute__((target("avx2"))) inline uint32_t WalkStarts(const uint8_t* image, int x0, int y) {
    const uint8_t* at = image + PixelIndex(x0, y);
    const __m256i one = _mm256_set1_epi8(1);
    __m256i count = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k)
        count = _mm256_add_epi8(
            count, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + STEP_OFFSETS[k])), one));
    const __m256i ridge = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), one), one);
    const __m256i few = _mm256_cmpgt_epi8(_mm256_set1_epi8(2), count);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ridge, few)));
}
}  // namespace

// Walk starts found 32 at a time; an erasure can change any later pixel's count, so after one
// the rest of the 32 is looked at again.
__attribute__((target("avx2"))) void CleanSkeleton_AVX2(uint8_t* image) {
    for (int y = 8; y <= 279; ++y)
        for (int x0 = 0; x0 < kImageWidth; x0 += 32) {
            // The first and the last column hold no walk starts (their neighbours lie outside the row).
            const uint32_t inner = x0 == 0 ? ~1u : (x0 + 32 == kImageWidth ? ~0u >> 1 : ~0u);
            uint32_t bits = WalkStarts(image, x0, y) & inner;
            while (bits != 0) {
                const int x = x0 + __builtin_ctz(bits);
                bits &= bits - 1;
                const int start = PixelIndex(x, y);
                if (CleanFrom(image, start, ScanNeighbours(image + start)))
                    bits = WalkStarts(image, x0, y) & inner & ~((2u << (x - x0)) - 1);
            }
        }
}
#endif

void CleanSkeleton(uint8_t* image) { Kernels().cleanSkeleton(image); }

}  // namespace revad
