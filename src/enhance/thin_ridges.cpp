#include "enhance/thin_ridges.h"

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

// One pass over the unstable rows. `across` is the direction whose neighbour
// pair is tested (E for the horizontal pass, N for the vertical); the table
// is chosen by whether that neighbour is live.
void ThinPass(uint8_t* image, int across, const uint16_t* tableAcrossGone, const uint16_t* tableAcrossLive,
              bool* changed) {
    const int32_t ahead = STEP_OFFSETS[across];
    const int32_t behind = STEP_OFFSETS[OppositeDirection(across)];
    for (int y = kFirstRow; y <= kLastRow; ++y) {
        if (RowStable(image, y - 1) && RowStable(image, y) && RowStable(image, y + 1)) continue;
        for (int x = kFirstCol; x <= kLastCol; ++x) {
            uint8_t* p = image + PixelIndex(x, y);
            if (!(*p & kLiveBit)) continue;
            // Ridge on both sides: not a boundary pixel in this direction.
            if (p[ahead] != 0 && p[behind] != 0) continue;
            const int q = LiveNeighbourCode(p);
            const uint16_t* table = ((q >> across) & 1) ? tableAcrossLive : tableAcrossGone;
            if (TableEntry(table, q)) {
                *p = kDeleted;
                changed[y] = true;
            }
        }
    }
}

}  // namespace

int ThinRidges(uint8_t* image) {
    for (int i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(image[i] * kLive);

    bool changedH[kImageHeight] = {};
    bool changedV[kImageHeight] = {};
    int iterations = 0;
    bool again = true;
    while (again) {
        ++iterations;
        ThinPass(image, 0, EAST_EDGE_TABLE, WEST_EDGE_TABLE, changedH);
        ThinPass(image, 2, NORTH_EDGE_TABLE, SOUTH_EDGE_TABLE, changedV);

        // Deleted pixels of a stable row wait for the next iteration: they must
        // keep blocking the side test until their row is examined again.
        again = false;
        for (int y = 0; y < kImageHeight; ++y) {
            if (RowStable(image, y)) continue;
            again = true;
            for (int x = 1; x < kImageWidth; ++x) {
                uint8_t& p = image[PixelIndex(x, y)];
                if (p == kDeleted) p = 0;
            }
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

}  // namespace revad
