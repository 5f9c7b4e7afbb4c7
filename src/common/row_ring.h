#pragma once
// In-place filters whose result row y reads image rows y - H .. y + H: each result row waits in a ring
// of H + 1 rows until no later row reads the input row it replaces, so no image-sized copy is kept on
// the stack (a host may run the extractor on a small thread).
#include <cstdint>
#include <cstring>

#include "common/image.h"

namespace revad {

// fillRow(y, out) writes the whole result row y (kImageWidth bytes) from the unchanged image; rows
// first..last are replaced, the others are left as they are.
template <int H, typename FillRow>
void FilterRowsInPlace(uint8_t* image, int first, int last, FillRow fillRow) {
    uint8_t ring[H + 1][kImageWidth];
    for (int y = first; y <= last; ++y) {
        fillRow(y, ring[y % (H + 1)]);
        const int done = y - H;  // no row after y reads it
        if (done >= first) std::memcpy(image + PixelIndex(0, done), ring[done % (H + 1)], kImageWidth);
    }
    for (int y = last - H + 1 < first ? first : last - H + 1; y <= last; ++y)
        std::memcpy(image + PixelIndex(0, y), ring[y % (H + 1)], kImageWidth);
}

}  // namespace revad
