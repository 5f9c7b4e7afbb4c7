#include "enhance/thin_pass.h"
#include "enhance/thin_ridges.h"

#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined vector and trip this warning there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

namespace revad {

namespace thinning {
namespace {

// A whole pass with AVX-512, carrying the row above in registers. Reading pixels that the row
// above has just written would wait for those stores to complete; the masks of what that row now
// holds are kept instead. Rows of the window are 244 pixels: four chunks of 64 from column 6.
struct RowMasks {
    uint64_t live[4];
    uint64_t ridge[4];  // non-zero: live or deleted
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ThinPass512(uint8_t* image, int across,
                                                                         const uint16_t* tableAcrossGone,
                                                                         const uint16_t* tableAcrossLive,
                                                                         bool* changed) {
    constexpr int kChunks = 4;
    constexpr uint64_t kLastChunk = (uint64_t{1} << (kLastCol - kFirstCol + 1 - 192)) - 1;  // columns 198..249
    // Entry q: whether code q deletes in this pass; the table follows the `across` bit of q itself.
    uint8_t deletes[256];
    for (int q = 0; q < 256; ++q)
        deletes[q] = TableEntry(((q >> across) & 1) ? tableAcrossLive : tableAcrossGone, q);
    const __m512i t0 = _mm512_loadu_si512(deletes), t1 = _mm512_loadu_si512(deletes + 64);
    const __m512i t2 = _mm512_loadu_si512(deletes + 128), t3 = _mm512_loadu_si512(deletes + 192);
    auto lookup = [&](__m512i code) __attribute__((target("avx512f,avx512bw,avx512vbmi"))) {
        const __m512i low = _mm512_permutex2var_epi8(t0, code, t1), high = _mm512_permutex2var_epi8(t2, code, t3);
        const __mmask64 upper = _mm512_test_epi8_mask(code, _mm512_set1_epi8(static_cast<char>(0x80)));
        return static_cast<uint64_t>(
            _mm512_test_epi8_mask(_mm512_mask_blend_epi8(upper, low, high), _mm512_set1_epi8(1)));
    };
    const __m512i liveBit = _mm512_set1_epi8(static_cast<char>(kLiveBit));
    auto window = [](int c) { return c == kChunks - 1 ? kLastChunk : ~uint64_t{0}; };
    auto read = [&](int y, RowMasks* m) __attribute__((target("avx512f,avx512bw,avx512vbmi"))) {
        for (int c = 0; c < kChunks; ++c) {
            const __m512i v = _mm512_loadu_si512(image + PixelIndex(kFirstCol + 64 * c, y));
            m->live[c] = _mm512_test_epi8_mask(v, liveBit) & window(c);
            m->ridge[c] = _mm512_test_epi8_mask(v, v) & window(c);
        }
    };
    // Bit i of the result: bit i + 1 (east) or bit i - 1 (west) of the row's masks.
    auto east = [](const uint64_t* m, int c) { return (m[c] >> 1) | (c + 1 < kChunks ? m[c + 1] << 63 : 0); };
    auto west = [](const uint64_t* m, int c) { return (m[c] << 1) | (c > 0 ? m[c - 1] >> 63 : 0); };

    RowMasks above, here, below;
    bool haveRows = false;  // whether `above` and `below` hold rows y - 2 and y as the last row left them
    for (int y = kFirstRow; y <= kLastRow; ++y) {
        if (RowStable(image, y - 1) && RowStable(image, y) && RowStable(image, y + 1)) {
            haveRows = false;
            continue;
        }
        if (haveRows) {
            here = below;  // row y, untouched since it was read as the row below
        } else {
            read(y - 1, &above);
            read(y, &here);
        }
        read(y + 1, &below);
        RowMasks after = here;
        uint64_t carry = 0;  // the pixel before the chunk was deleted in this row
        bool rowChanged = false;
        for (int c = 0; c < kChunks; ++c) {
            // Ridge on both sides across the pass's direction: not a boundary pixel.
            const uint64_t open = across == 0 ? ~(east(here.ridge, c) & west(here.ridge, c))
                                              : ~(above.ridge[c] & below.ridge[c]);
            const uint64_t candidates = here.live[c] & open;
            if (candidates == 0) {
                carry = 0;
                continue;
            }
            const uint64_t bits[8] = {east(here.live, c),  east(above.live, c), above.live[c], west(above.live, c),
                                      west(here.live, c),  west(below.live, c), below.live[c], east(below.live, c)};
            __m512i code = _mm512_setzero_si512();
            for (int k = 0; k < 8; ++k)
                code = _mm512_mask_add_epi8(code, bits[k], code, _mm512_set1_epi8(static_cast<char>(1 << k)));
            // A decision depends on the scan only through the west neighbour: both ways are looked
            // up, and the choice is made in order only where they differ.
            const uint64_t keepWest = candidates & lookup(code);
            const uint64_t westGone = candidates & lookup(_mm512_andnot_si512(_mm512_set1_epi8(16), code));
            uint64_t deleted = keepWest;
            for (uint64_t differ = keepWest ^ westGone; differ != 0; differ &= differ - 1) {
                const int i = __builtin_ctzll(differ);
                const uint64_t previous = i == 0 ? carry : (deleted >> (i - 1)) & 1;
                const uint64_t mask = uint64_t{1} << i;
                deleted = (deleted & ~mask) | ((previous ? westGone : keepWest) & mask);
            }
            carry = deleted >> 63;
            if (deleted == 0) continue;
            after.live[c] &= ~deleted;
            _mm512_mask_storeu_epi8(image + PixelIndex(kFirstCol + 64 * c, y), deleted,
                                    _mm512_set1_epi8(static_cast<char>(kDeleted)));
            rowChanged = true;
        }
        if (rowChanged) changed[y] = true;
        above = after;
        haveRows = true;
    }
}

}  // namespace
}  // namespace thinning

int ThinRidges_AVX512(uint8_t* image) { return thinning::Thin(image, thinning::ThinPass512); }

}  // namespace revad

#else

namespace revad {
int ThinRidges_AVX512(uint8_t* image) { return ThinRidges_C(image); }
}  // namespace revad

#endif
