#pragma once
// What the thinning forms share: the pixel states, the scan window, the deletion decision, one
// pass over the rows and the iteration around the passes, on bytes pixel by pixel and on bit
// planes 64 pixels at once.
#include <cstdint>
#include <initializer_list>

#include "common/directions.h"
#include "common/image.h"
#include "enhance/thin_ridges.h"

namespace revad::thinning {

// Pixel values while thinning: bit 1 = live, bit 0 = ridge (live or deleted).
inline constexpr uint8_t kLive = 3;
inline constexpr uint8_t kDeleted = 1;
inline constexpr uint8_t kLiveBit = 2;
// Row flag in column 0: the row lost no pixel in the last iteration.
inline constexpr uint8_t kRowStable = 2;

// Ridge pixels never come closer than 8 to the border, so this window sees
// all of them and every neighbour read stays inside the image.
inline constexpr int kFirstRow = 6;
inline constexpr int kLastRow = 281;
inline constexpr int kFirstCol = 6;
inline constexpr int kLastCol = 249;

inline bool TableEntry(const uint16_t* table, int code) { return (table[code >> 4] >> (code & 15)) & 1; }

inline int LiveNeighbourCode(const uint8_t* p) {
    int code = 0;
    for (int k = 0; k < 8; ++k) code |= ((p[STEP_OFFSETS[k]] & kLiveBit) >> 1) << k;
    return code;
}

inline bool RowStable(const uint8_t* image, int y) { return (image[PixelIndex(0, y)] & kRowStable) != 0; }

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

// The deletion tables as logic on 64 pixels at once; bit i of n[k] is set where neighbour k of
// pixel i is live. A pixel goes where `always` is set, or where `withWest` is set and its west
// neighbour is still live. Codes with both neighbours across the pass live never reach a
// decision, which keeps the terms short.
struct DeletionMasks {
    uint64_t always;
    uint64_t withWest;
};

inline DeletionMasks PassDeletions(int across, const uint64_t (&n)[8]) {
    const uint64_t e = n[0], ne = n[1], no = n[2], nw = n[3], sw = n[5], s = n[6], se = n[7];
    const uint64_t sides = (e & no & ~sw) | (e & s & ~nw);
    const uint64_t westSides = (no & ~se) | (s & ~ne);
    if (across == 0)
        return {sides | (e & no & s) | (e & (ne | se) & ~nw & ~sw), westSides | (no & s) | ((nw | sw) & ~ne & ~se)};
    return {sides | (no & (ne | nw) & ~se & ~sw) | (s & (se | sw) & ~ne & ~nw), westSides | (e & (no | s))};
}

// Live and ridge (live or deleted) pixels of one row of the window, 64 columns a word from
// kFirstCol; columns past kLastCol are clear.
inline constexpr int kMaskWords = 4;
inline constexpr uint64_t kLastWordBits = (uint64_t{1} << (kLastCol - kFirstCol + 1 - 64 * (kMaskWords - 1))) - 1;
struct RowMasks {
    uint64_t live[kMaskWords];
    uint64_t ridge[kMaskWords];
};

// The deletions of one row in one pass, given the row above as this pass left it and the rows
// here and below as they are. A decision depends on the scan only through the west neighbour:
// both ways are worked out, and the choice follows the west neighbour's where they differ.
inline bool DecideRow(const RowMasks& above, const RowMasks& here, const RowMasks& below, int across,
                      uint64_t (&deleted)[kMaskWords]) {
    auto east = [](const uint64_t* m, int c) { return (m[c] >> 1) | (c + 1 < kMaskWords ? m[c + 1] << 63 : 0); };
    auto west = [](const uint64_t* m, int c) { return (m[c] << 1) | (c > 0 ? m[c - 1] >> 63 : 0); };
    uint64_t carry = 0;  // the pixel before the word was deleted
    bool any = false;
    for (int c = 0; c < kMaskWords; ++c) {
        deleted[c] = 0;
        // Ridge on both sides across the pass's direction: not a boundary pixel.
        const uint64_t open =
            across == 0 ? ~(east(here.ridge, c) & west(here.ridge, c)) : ~(above.ridge[c] & below.ridge[c]);
        const uint64_t candidates = here.live[c] & open;
        if (candidates == 0) {
            carry = 0;
            continue;
        }
        const uint64_t n[8] = {east(here.live, c),  east(above.live, c), above.live[c], west(above.live, c),
                               west(here.live, c),  west(below.live, c), below.live[c], east(below.live, c)};
        const DeletionMasks d = PassDeletions(across, n);
        const uint64_t westGone = candidates & d.always;
        const uint64_t westLive = candidates & n[4] & d.withWest & ~westGone;
        // Along a run of westLive pixels each goes exactly when its west neighbour stays, so
        // deletions alternate from the run's first pixel, which goes unless the pixel before it
        // went. The runs that delete their even columns are filled in by one carry each.
        constexpr uint64_t kOdd = 0xaaaaaaaaaaaaaaaa;
        const uint64_t starts = westLive & ~(westLive << 1);
        const uint64_t before = (westGone << 1) | carry;
        const uint64_t evenRuns = westLive & (westLive ^ (westLive + (starts & ~(before ^ kOdd))));
        const uint64_t out = westGone | (evenRuns & ~kOdd) | (westLive & ~evenRuns & kOdd);
        carry = out >> 63;
        deleted[c] = out;
        any |= out != 0;
    }
    return any;
}

// Whether ThinPlanes gives the same image as Thin: every pixel 0 or 1, and the columns either
// side of the window clear, as bit planes of the window see nothing beyond it.
template <typename Reader>
bool FitsPlanes(const uint8_t* image) {
    for (int y = kFirstRow - 1; y <= kLastRow + 1; ++y)
        if (image[PixelIndex(kFirstCol - 1, y)] != 0 || image[PixelIndex(kLastCol + 1, y)] != 0) return false;
    return Reader::ZeroOne(image);
}

// The whole thinning on bit planes of the window, for 0/1 images whose columns next to the
// window are clear: the same passes, row flags and clean-ups as Thin, without touching a pixel
// until the end. Reader::Read(image, y, words) gives the non-zero pixels of a row's window;
// Reader::Keep(image, y, words) clears the window pixels whose bits are clear.
template <typename Reader>
int ThinPlanes(uint8_t* image) {
    RowMasks rows[kImageHeight] = {};
    bool stable[kImageHeight];
    for (int y = 0; y < kImageHeight; ++y) {
        // A row starts stable where its flag pixel is ridge, as a multiplied 1 reads as the flag.
        stable[y] = image[PixelIndex(0, y)] != 0;
        if (y < kFirstRow - 1 || y > kLastRow + 1) continue;
        Reader::Read(image, y, rows[y].ridge);
        for (int c = 0; c < kMaskWords; ++c) rows[y].live[c] = rows[y].ridge[c];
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
                uint64_t deleted[kMaskWords];
                if (DecideRow(rows[y - 1], rows[y], rows[y + 1], across, deleted)) {
                    for (int c = 0; c < kMaskWords; ++c) rows[y].live[c] &= ~deleted[c];
                    changed[y] = true;
                }
            }
        }
        // Deleted pixels of a stable row wait for the next iteration: they must keep blocking
        // the side test until their row is examined again.
        again = false;
        for (int y = 0; y < kImageHeight; ++y) {
            if (stable[y]) continue;
            again = true;
            for (int c = 0; c < kMaskWords; ++c) rows[y].ridge[c] = rows[y].live[c];
        }
        for (int y = 0; y < kImageHeight; ++y) {
            stable[y] = y < kFirstRow || y > kLastRow || !(changedH[y] || changedV[y]);
            changedH[y] = false;
            changedV[y] = false;
        }
    }

    for (int y = kFirstRow; y <= kLastRow; ++y) Reader::Keep(image, y, rows[y].live);
    for (int y = 0; y < kImageHeight; ++y) image[PixelIndex(0, y)] = 0;  // the row flags' column
    return iterations;
}

template <typename Pass>
inline int Thin(uint8_t* image, Pass pass) {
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

}  // namespace revad::thinning
