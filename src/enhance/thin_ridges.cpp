#include "enhance/thin_ridges.h"

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 intrinsics start from an undefined vector and trip this warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
// Instruction sets for the fast forms; other processors compile only their plain fallbacks.
#define REVAD_TARGET(isa) __attribute__((target(isa)))
#else
#define REVAD_TARGET(isa)
#endif

#include "common/cpu_features.h"
#include "common/directions.h"
#include "common/image.h"

namespace revad {

// All four: live-neighbour code e -> 1 when the pixel may go (bit e % 16 of word e / 16).
constexpr uint16_t EAST_EDGE_TABLE[16] = {
    0x0000, 0xf3f0, 0x0000, 0xf3f3, 0x0000, 0xf3f3, 0x0000, 0xf3f3,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0xf3f3, 0x0000, 0xf3f3,
};
constexpr uint16_t NORTH_EDGE_TABLE[16] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x00aa, 0xbbbb, 0x00bb, 0xbbbb,
    0x0000, 0x0000, 0x0000, 0x0000, 0x00bb, 0xbbbb, 0x00bb, 0xbbbb,
};
constexpr uint16_t WEST_EDGE_TABLE[16] = {
    0xa0a8, 0xa0a8, 0x0000, 0x0000, 0xa0aa, 0xa0aa, 0xa0aa, 0xa0aa,
    0xa0aa, 0xa0aa, 0x0000, 0x0000, 0xa0aa, 0xa0aa, 0xa0aa, 0xa0aa,
};
constexpr uint16_t SOUTH_EDGE_TABLE[16] = {
    0xf0e0, 0xf0f0, 0x0000, 0xf0f0, 0xf0e0, 0xf0f0, 0x0000, 0xf0f0,
    0xa0a0, 0xa0a0, 0x0000, 0xa0a0, 0xa0a0, 0xa0a0, 0x0000, 0xa0a0,
};

namespace {

// Pixel values while thinning: bit 1 = live, bit 0 = ridge (live or deleted).
constexpr uint8_t kLive = 3;
constexpr uint8_t kDeleted = 1;
constexpr uint8_t kLiveBit = 2;
// Row flag in column 0: the row lost no pixel in the last iteration.
constexpr uint8_t kRowStable = 2;

// Ridge pixels never come closer than 8 to the border, so this window sees
// all of them and every neighbour read stays inside the image.
constexpr int kFirstRow = 6;
constexpr int kLastRow = 281;
constexpr int kFirstCol = 6;
constexpr int kLastCol = 249;

bool TableEntry(const uint16_t* table, int code) { return (table[code >> 4] >> (code & 15)) & 1; }

int LiveNeighbourCode(const uint8_t* p) {
    int code = 0;
    for (int k = 0; k < 8; ++k) code |= ((p[STEP_OFFSETS[k]] & kLiveBit) >> 1) << k;
    return code;
}

bool RowStable(const uint8_t* image, int y) { return (image[PixelIndex(0, y)] & kRowStable) != 0; }

// The decision for one live boundary pixel with live-neighbour code q; a deletion takes effect at once.
inline void Decide(uint8_t* p, int q, int across, const uint16_t* tableAcrossGone, const uint16_t* tableAcrossLive,
                   bool* rowChanged) {
    const uint16_t* table = ((q >> across) & 1) ? tableAcrossLive : tableAcrossGone;
    if (TableEntry(table, q)) {
        *p = kDeleted;
        *rowChanged = true;
    }
}

// Every pixel of the row in turn. Visit(p, q) gets each live pixel without ridge on both sides.
struct ScanEveryPixel {
    template <typename Visit>
    static void Row(uint8_t* row, int32_t ahead, int32_t behind, Visit visit) {
        for (int x = kFirstCol; x <= kLastCol; ++x) {
            uint8_t* p = row + x;
            if (!(*p & kLiveBit)) continue;
            // Ridge on both sides: not a boundary pixel in this direction.
            if (p[ahead] != 0 && p[behind] != 0) continue;
            visit(p, LiveNeighbourCode(p));
        }
    }
};

// Live boundary pixels and their codes found 32 at a time. A decision changes only its own pixel,
// and only from live to deleted, never to 0: which pixels are live and which have ridge on both
// sides is known for the whole row before its scan starts, and of a pixel's live neighbours only
// the west one, decided just before it, can have changed since.
struct ScanLivePixels {
    template <typename Visit>
    REVAD_TARGET("avx2") static void Row(uint8_t* row, int32_t ahead, int32_t behind, Visit visit) {
#if defined(__x86_64__)
        constexpr int kChunks = (kLastCol - kFirstCol + 32) / 32;
        const __m256i bit = _mm256_set1_epi8(static_cast<char>(kLiveBit));
        const __m256i zero = _mm256_setzero_si256();
        for (int c = 0; c < kChunks; ++c) {
            uint8_t* at = row + kFirstCol + 32 * c;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + ahead));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + behind));
            const __m256i isLive = _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
            const __m256i open = _mm256_or_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero));
            uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(isLive, open)));
            if (c == kChunks - 1) bits &= (1u << ((kLastCol - kFirstCol + 1) % 32)) - 1;  // past the window
            if (bits == 0) continue;
            __m256i code = zero;
            for (int k = 0; k < 8; ++k) {
                const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + STEP_OFFSETS[k]));
                const __m256i live = _mm256_cmpeq_epi8(_mm256_and_si256(n, bit), bit);
                code = _mm256_or_si256(code, _mm256_and_si256(live, _mm256_set1_epi8(static_cast<char>(1 << k))));
            }
            alignas(32) uint8_t codes[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
            for (; bits != 0; bits &= bits - 1) {
                const int i = __builtin_ctz(bits);
                visit(at + i, (codes[i] & ~16) | ((at[i - 1] & kLiveBit) << 3));
            }
        }
#else
        ScanEveryPixel::Row(row, ahead, behind, visit);
#endif
    }
};

// One pass over the unstable rows. `across` is the direction whose neighbour
// pair is tested (E for the horizontal pass, N for the vertical); the table
// is chosen by whether that neighbour is live.
template <typename Scan>
void ThinPass(uint8_t* image, int across, const uint16_t* tableAcrossGone, const uint16_t* tableAcrossLive,
              bool* changed) {
    const int32_t ahead = STEP_OFFSETS[across];
    const int32_t behind = STEP_OFFSETS[OppositeDirection(across)];
    for (int y = kFirstRow; y <= kLastRow; ++y) {
        if (RowStable(image, y - 1) && RowStable(image, y) && RowStable(image, y + 1)) continue;
        Scan::Row(image + PixelIndex(0, y), ahead, behind,
                  [&](uint8_t* p, int q) { Decide(p, q, across, tableAcrossGone, tableAcrossLive, &changed[y]); });
    }
}

// A whole pass with AVX-512, carrying the row above in registers. Reading pixels that the row
// above has just written would wait for those stores to complete; the masks of what that row now
// holds are kept instead. Rows of the window are 244 pixels: four chunks of 64 from column 6.
struct RowMasks {
    uint64_t live[4];
    uint64_t ridge[4];  // non-zero: live or deleted
};

REVAD_TARGET("avx512f,avx512bw,avx512vbmi") void ThinPass512(uint8_t* image, int across,
                                                                         const uint16_t* tableAcrossGone,
                                                                         const uint16_t* tableAcrossLive,
                                                                         bool* changed) {
#if defined(__x86_64__)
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
#else
    ThinPass<ScanEveryPixel>(image, across, tableAcrossGone, tableAcrossLive, changed);
#endif
}

template <typename Pass>
int Thin(uint8_t* image, Pass pass) {
    for (int i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(image[i] * kLive);

    bool changedH[kImageHeight] = {};
    bool changedV[kImageHeight] = {};
    int iterations = 0;
    bool again = true;
    while (again) {
        ++iterations;
        pass(image, 0, EAST_EDGE_TABLE, WEST_EDGE_TABLE, changedH);
        pass(image, 2, NORTH_EDGE_TABLE, SOUTH_EDGE_TABLE, changedV);

        // Deleted pixels of a stable row wait for the next iteration: they must
        // keep blocking the side test until their row is examined again.
        again = false;
        for (int y = 0; y < kImageHeight; ++y) {
            if (RowStable(image, y)) continue;
            again = true;
            uint8_t* row = image + PixelIndex(0, y);
            for (int x = 1; x < kImageWidth; ++x) row[x] = row[x] == kDeleted ? 0 : row[x];
        }

        for (int y = 0; y < kImageHeight; ++y) {
            const bool stable = y < kFirstRow || y > kLastRow || !(changedH[y] || changedV[y]);
            image[PixelIndex(0, y)] = stable ? kRowStable : 0;
            changedH[y] = false;
            changedV[y] = false;
        }
    }

    for (int i = 0; i < kImageSize; ++i) image[i] &= static_cast<uint8_t>(~kLiveBit);  // live 3 -> 1, row flags 2 -> 0
    return iterations;
}

}  // namespace

int ThinRidges_C(uint8_t* image) { return Thin(image, ThinPass<ScanEveryPixel>); }

int ThinRidges_AVX2(uint8_t* image) { return Thin(image, ThinPass<ScanLivePixels>); }

int ThinRidges_AVX512(uint8_t* image) { return Thin(image, ThinPass512); }

int ThinRidges(uint8_t* image) {
    if (ActiveCpuLevel() >= CpuLevel::Avx512) return ThinRidges_AVX512(image);
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? ThinRidges_AVX2(image) : ThinRidges_C(image);
}

}  // namespace revad
