#include "minutiae/detect_minutiae.h"

#include "common/cpu_dispatch.h"
#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"
#include "minutiae/candidate_scan.h"

namespace revad {

namespace {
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

int ScanCandidates_C(const uint8_t* image, MinutiaLists* lists) {
    lists->endingCandidateCount = 0;
    lists->bifurcationCandidateCount = 0;
    for (int y = 8; y < kImageHeight - 8; ++y)
        for (int x = 8; x < kImageWidth - 8; ++x)
            if (image[PixelIndex(x, y)] != 0 && !candidates::Consider(image, x, y, lists)) return candidates::Verdict(*lists, false);
    return candidates::Verdict(*lists, true);
}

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
