#include "minutiae/detect_minutiae.h"

#include "common/image.h"
#include "minutiae/neighbours.h"

namespace revad {

namespace {
// The first 199 bifurcations are all the later phases ever look at.
constexpr int kBifurcationLimit = MAX_BIFURCATION_CANDIDATES - 1;

int BlockAt(const uint8_t* blockMask, int bx, int by) { return blockMask[BlockIndex(bx, by)]; }

bool EndingNearBackground(const uint8_t* blockMask, MinutiaPoint p) {
    const int bx = p.x / kBlockSize, by = p.y / kBlockSize;
    return BlockAt(blockMask, bx, by - 1) + BlockAt(blockMask, bx, by + 1) + BlockAt(blockMask, bx - 1, by) +
               BlockAt(blockMask, bx + 1, by) >=
           1;
}

// A single background neighbour block is tolerated for a fork.
bool BifurcationNearBackground(const uint8_t* blockMask, MinutiaPoint p) {
    const int bx = p.x / kBlockSize, by = p.y / kBlockSize;
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) sum += BlockAt(blockMask, bx + dx, by + dy);
    return sum >= 2;
}
}  // namespace

int ScanCandidates(const uint8_t* image, MinutiaLists* lists) {
    int endings = 0;
    int bifurcations = 0;
    int result = 1;
    for (int y = 8; y < kImageHeight - 8 && result == 1; ++y) {
        for (int x = 8; x < kImageWidth - 8; ++x) {
            const uint8_t* pixel = image + PixelIndex(x, y);
            if (*pixel == 0) continue;
            const NeighbourScan scan = ScanNeighbours(pixel);
            const MinutiaPoint here{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
            if (scan.count == 3) {
                int pruned = 0;
                // A pruned diagonal touches another branch: a corner of a line, not a fork.
                if (PruneNeighbourCode(scan.code, &pruned) == 0 && bifurcations < kBifurcationLimit)
                    lists->bifurcationCandidates[bifurcations++] = here;
            } else if (scan.count % 2 == 1) {
                lists->endingCandidates[endings++] = here;
                if (endings == MAX_ENDING_CANDIDATES) {
                    result = 0;
                    break;
                }
            }
        }
    }
    lists->endingCandidateCount = endings;
    lists->bifurcationCandidateCount = bifurcations;
    if (endings < MIN_ENDING_CANDIDATES) result = 0;
    return result;
}

void ScreenCandidates(const uint8_t* blockMask, MinutiaLists* lists) {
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
