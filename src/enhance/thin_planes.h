#pragma once
// Thinning on bit planes of the window, a row as one vector of four 64-bit words: the same
// passes, row flags and clean-ups as Thin. For the vector forms only, where every function here
// is inlined into a function built for AVX2 or wider, or for NEON; vectors never cross a call.
#include <cstdint>
#include <initializer_list>

#include "common/image.h"
#include "enhance/thin_pass.h"

// The including file's functions pass these vectors only among themselves, all built alike, so
// the compilers' note on the ABI of vector arguments does not apply; it stays off for the rest
// of the file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace revad::thinning {

// One row of the window as four words of 64 columns from kFirstCol; columns past kLastCol are clear.
inline constexpr int kMaskWords = 4;
inline constexpr uint64_t kLastWordBits = (uint64_t{1} << (kLastCol - kFirstCol + 1 - 64 * (kMaskWords - 1))) - 1;
using RowWords = uint64_t __attribute__((vector_size(8 * kMaskWords)));

// Live and ridge (live or deleted) pixels of one row.
struct RowMasks {
    RowWords live;
    RowWords ridge;
};

// Bit i of the result: bit i + 1 (east) or bit i - 1 (west) of the row.
__attribute__((always_inline)) inline RowWords East(RowWords m) {
    const RowWords next = __builtin_shufflevector(m, RowWords{}, 1, 2, 3, 4);
    return (m >> 1) | (next << 63);
}
__attribute__((always_inline)) inline RowWords West(RowWords m) {
    const RowWords previous = __builtin_shufflevector(RowWords{}, m, 3, 4, 5, 6);
    return (m << 1) | (previous >> 63);
}

// The deletions of one row in one pass, given the row above as this pass left it and the rows
// here and below as they are. A decision depends on the scan only through the west neighbour:
// both ways are worked out, and the choice follows the west neighbour's where they differ.
__attribute__((always_inline)) inline RowWords DecideRow(const RowMasks& above, const RowMasks& here,
                                                        const RowMasks& below, int across) {
    // Ridge on both sides across the pass's direction: not a boundary pixel.
    const RowWords open = across == 0 ? ~(East(here.ridge) & West(here.ridge)) : ~(above.ridge & below.ridge);
    const RowWords candidates = here.live & open;
    const RowWords n[8] = {East(here.live), East(above.live), above.live, West(above.live),
                           West(here.live), West(below.live), below.live, East(below.live)};
    const DeletionMasks<RowWords> d = PassDeletions(across, n);
    const RowWords westGone = candidates & d.always;
    const RowWords westLive = candidates & n[4] & d.withWest & ~westGone;
    // Along a run of westLive pixels each goes exactly when its west neighbour stays, so
    // deletions alternate from the run's first pixel, which goes unless the pixel before it
    // went. The runs that delete their even columns are filled in by one carry each.
    const RowWords odd = RowWords{} + 0xaaaaaaaaaaaaaaaa;
    const RowWords starts = westLive & ~(westLive << 1);
    RowWords carry{};  // per word: the last pixel of the word before went
    RowWords out;
    // A word's carry changes its own last pixel only through a run over the whole word.
    for (int round = 0; round < kMaskWords; ++round) {
        const RowWords before = (westGone << 1) | carry;
        const RowWords evenRuns = westLive & (westLive ^ (westLive + (starts & ~(before ^ odd))));
        out = westGone | (evenRuns & ~odd) | (westLive & ~evenRuns & odd);
        const RowWords next = __builtin_shufflevector(RowWords{}, out, 3, 4, 5, 6) >> 63;
        bool same = true;
        for (int c = 0; c < kMaskWords; ++c) same &= next[c] == carry[c];
        if (same) break;
        carry = next;
    }
    return out;
}

// Whether ThinPlanes gives the same image as Thin: every pixel 0 or 1, and the columns either
// side of the window clear, as bit planes of the window see nothing beyond it.
template <typename Reader>
__attribute__((always_inline)) inline bool FitsPlanes(const uint8_t* image) {
    for (int y = kFirstRow - 1; y <= kLastRow + 1; ++y)
        if (image[PixelIndex(kFirstCol - 1, y)] != 0 || image[PixelIndex(kLastCol + 1, y)] != 0) return false;
    return Reader::ZeroOne(image);
}

// The whole thinning on bit planes of the window, for 0/1 images whose columns next to the
// window are clear: the same passes, row flags and clean-ups as Thin, without touching a pixel
// until the end. Reader::Read(image, y, words) gives the non-zero pixels of a row's window;
// Reader::Keep(image, y, words) clears the window pixels whose bits are clear.
template <typename Reader>
__attribute__((always_inline)) inline int ThinPlanes(uint8_t* image) {
    RowMasks rows[kImageHeight] = {};
    bool stable[kImageHeight];
    for (int y = 0; y < kImageHeight; ++y) {
        // A row starts stable where its flag pixel is ridge, as a multiplied 1 reads as the flag.
        stable[y] = image[PixelIndex(0, y)] != 0;
        if (y < kFirstRow - 1 || y > kLastRow + 1) continue;
        uint64_t words[kMaskWords];
        Reader::Read(image, y, words);
        rows[y].ridge = RowWords{words[0], words[1], words[2], words[3]};
        rows[y].live = rows[y].ridge;
    }

    bool changedH[kImageHeight] = {};
    bool changedV[kImageHeight] = {};
    int iterations = 0;
    bool again = true;
    while (again) {
        ++iterations;
        for (const int across : {0, 2}) {
            bool* changed = across == 0 ? changedH : changedV;
            for (int y = kFirstRow; y <= kLastRow; ++y) {
                if (stable[y - 1] && stable[y] && stable[y + 1]) continue;
                const RowWords deleted = DecideRow(rows[y - 1], rows[y], rows[y + 1], across);
                bool any = false;
                for (int c = 0; c < kMaskWords; ++c) any |= deleted[c] != 0;
                if (!any) continue;
                rows[y].live &= ~deleted;
                changed[y] = true;
            }
        }
        // Deleted pixels of a stable row wait for the next iteration: they must keep blocking
        // the side test until their row is examined again.
        again = false;
        for (int y = 0; y < kImageHeight; ++y) {
            if (stable[y]) continue;
            again = true;
            rows[y].ridge = rows[y].live;
        }
        for (int y = 0; y < kImageHeight; ++y) {
            stable[y] = y < kFirstRow || y > kLastRow || !(changedH[y] || changedV[y]);
            changedH[y] = false;
            changedV[y] = false;
        }
    }

    for (int y = kFirstRow; y <= kLastRow; ++y) {
        const uint64_t words[kMaskWords] = {rows[y].live[0], rows[y].live[1], rows[y].live[2], rows[y].live[3]};
        Reader::Keep(image, y, words);
    }
    for (int y = 0; y < kImageHeight; ++y) image[PixelIndex(0, y)] = 0;  // the row flags' column
    return iterations;
}

}  // namespace revad::thinning
