#pragma once
// What the thinning forms share: the pixel states, the scan window, the deletion decision, one
// pass over the rows and the iteration around the passes.
#include <cstdint>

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

// The deletion tables as logic on 64 pixels at once (or on a vector of such words); bit i of
// n[k] is set where neighbour k of pixel i is live. A pixel goes where `always` is set, or where
// `withWest` is set and its west neighbour is still live. Codes with both neighbours across the
// pass live never reach a decision, which keeps the terms short.
template <typename Word>
struct DeletionMasks {
    Word always;
    Word withWest;
};

template <typename Word>
inline DeletionMasks<Word> PassDeletions(int across, const Word (&n)[8]) {
    const Word e = n[0], ne = n[1], no = n[2], nw = n[3], sw = n[5], s = n[6], se = n[7];
    const Word sides = (e & no & ~sw) | (e & s & ~nw);
    const Word westSides = (no & ~se) | (s & ~ne);
    if (across == 0)
        return {sides | (e & no & s) | (e & (ne | se) & ~nw & ~sw), westSides | (no & s) | ((nw | sw) & ~ne & ~se)};
    return {sides | (no & (ne | nw) & ~se & ~sw) | (s & (se | sw) & ~ne & ~nw), westSides | (e & (no | s))};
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
