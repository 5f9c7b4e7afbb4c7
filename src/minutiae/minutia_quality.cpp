/*
 * Grades single minutiae and the whole image by counting candidates and kept records around a
 * point, so the MinutiaLists passed in must already hold both the candidate lists and the filtered
 * records. MinutiaQuality adds three capped terms built from counts within 22 pixels.
 * ApplyWeaknessTest follows the ridge from a chosen minutia and cuts its quality to three quarters
 * when the ridge stops early. ImageScore averages an orientation-smoothness score, whose neighbour
 * sum comes from the kernel table, with the mean survival percentage of the kept minutiae within
 * 48 pixels.
 */
#include "minutiae/minutia_quality.h"

#include <cmath>

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "minutiae/follow_ridge.h"
#include "common/neighbours.h"

namespace revad {

namespace {

// Both limits are squared radii (22 * 22, 48 * 48) because they are compared with squared
// distances, so no root is taken per point.
constexpr int kNearD2 = 484;       // 22 pixels: the neighbourhood of one grade
constexpr int kSurvivalD2 = 2304;  // 48 pixels: the neighbourhood of the survival ratio

int SquaredDistance(int x1, int y1, int x2, int y2) {
    const int dx = x1 - x2;
    const int dy = y1 - y2;
    return dx * dx + dy * dy;
}

// The limit is inclusive and d2 = 0 counts, so a point at (x, y) itself is included.
int CountWithin(const MinutiaPoint* points, int count, int x, int y, int maxD2) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += SquaredDistance(points[i].x, points[i].y, x, y) <= maxD2;
    return n;
}

int CountWithin(const MinutiaRecord* records, int count, int x, int y, int maxD2) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += SquaredDistance(records[i].x, records[i].y, x, y) <= maxD2;
    return n;
}

// Candidates at 0 < d2 <= 484; *minD2 only ever decreases from its start value.
int CountNearCandidates(const MinutiaPoint* points, int count, int x, int y, int* minD2) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const int d2 = SquaredDistance(points[i].x, points[i].y, x, y);
        if (d2 == 0 || d2 > kNearD2) continue;
        ++n;
        if (d2 < *minD2) *minD2 = d2;
    }
    return n;
}

// Unlike CountWithin this skips d2 = 0, so a record lying on (x, y) itself is not counted.
int CountNearKept(const MinutiaRecord* records, int count, int x, int y) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const int d2 = SquaredDistance(records[i].x, records[i].y, x, y);
        n += d2 > 0 && d2 <= kNearD2;
    }
    return n;
}

// Integer division truncates: quality 15 becomes 45 / 4 = 11, and 1 becomes 0.
void Weaken(ScoredMinutia* minutia) { minutia->quality = static_cast<int8_t>(3 * minutia->quality / 4); }

}  // namespace

int MinutiaQuality(uint16_t x, uint16_t y, const MinutiaLists& lists) {
    // Starting at 484 means a point with no near candidate gets t1 = (22 * 32) / 128 = 704 / 128 =
    // 5, the same as one exactly 22 pixels away.
    int minD2 = kNearD2;
    const int nearCand =
        CountNearCandidates(lists.endingCandidates, lists.endingCandidateCount, x, y, &minD2) +
        CountNearCandidates(lists.bifurcationCandidates, lists.bifurcationCandidateCount, x, y, &minD2);
    const int nearKept = CountNearKept(lists.endings, lists.endingCount, x, y) +
                         CountNearKept(lists.bifurcations, lists.bifurcationCount, x, y);

    // Distance to the nearest candidate in units of 4 pixels.
    int t1 = static_cast<int>(std::sqrt(static_cast<double>(minD2)) * 32) / 128;
    if (t1 > 5) t1 = 5;
    // nearCand - nearKept is the number of nearby candidates the filters dropped: 4 near
    // candidates with 1 kept give t2 = 6 - 3 = 3.
    int t2 = 6 - (nearCand - nearKept);
    if (t2 < 0) t2 = 0;
    // One point off per two near candidates: 4 candidates give t3 = 3, 10 or more give 0.
    int t3 = 5 - nearCand / 2;
    if (t3 < 0) t3 = 0;
    const int quality = t1 + t2 + t3;
    // A point with nothing near scores 5 + 6 + 5 = 16, which the cap turns into 15. With minD2 =
    // 100 (t1 = 320 / 128 = 2) and the counts above, quality is 2 + 3 + 3 = 8.
    return quality > 15 ? 15 : quality;
}

void ApplyWeaknessTest(const uint8_t* image, ScoredMinutia* minutia) {
    const NeighbourScan scan = ScanNeighbours(image + PixelIndex(minutia->x, minutia->y));
    if (minutia->kind == 0) {
        // A lone pixel has no ridge to follow; it counts as a ridge that ends at once.
        // (Candidates always have a neighbour, so the pipeline never gets here.)
        if (scan.code == 0) {
            Weaken(minutia);
            return;
        }
        // A code with several bits can round to direction 8, which FollowRidge answers with
        // NoDirection, so that case weakens the minutia as well as a ridge end or fork within 12
        // steps.
        const RidgeWalk walk = FollowRidge(image, minutia->x, minutia->y, CodeToDirection(scan.code), 12);
        if (walk.reason != StopReason::AllStepsTaken) Weaken(minutia);
        return;
    }
    // Branches in increasing direction number; a bifurcation candidate has exactly three.
    int branches = 0;
    // Set bits after the third are never followed, and the first branch that ends returns at once,
    // so Weaken runs at most once per minutia.
    for (int k = 0; k < 8 && branches < 3; ++k) {
        if (!(scan.code >> k & 1)) continue;
        ++branches;
        // A branch that meets a fork (stop code 2) still runs on.
        if (FollowRidge(image, minutia->x, minutia->y, k, 15).reason == StopReason::RidgeEnded) {
            Weaken(minutia);
            return;
        }
    }
}

// The fold maps differences above 4 back onto the half circle: codes 1 and 7 give 6 - 8 = -2, so
// 2; codes 0 and 4 give 4.
int OrientDistance(int a, int b) {
    int d = b - a;
    if (d < 0) d = -d;
    if (d > 4) d -= 8;
    return d < 0 ? -d : d;
}

// The outer ring of blocks is skipped so every neighbour index stays inside the map; code 0 counts
// as no orientation, both at the centre and at a neighbour.
int OrientTurnSum_C(const OrientMap& orientMap) {
    int s = 0;
    for (int by = 1; by <= kBlockRows - 2; ++by) {
        for (int bx = 1; bx <= kBlockCols - 2; ++bx) {
            const int o = orientMap[BlockIndex(bx, by)];
            if (o == 0) continue;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const int n = orientMap[BlockIndex(bx + dx, by + dy)];
                    if (n != 0) s += OrientDistance(o, n);
                }
            }
        }
    }
    return s;
}

int OrientSmoothness(const OrientMap& orientMap, const BlockMask& blockMask) {
    const int s = Kernels().orientTurnSum(orientMap);
    int background = 0;
    // The mask values are summed as the background count; F is every other block.
    for (int i = 0; i < kBlockCount; ++i) background += blockMask[i];
    const int foreground = kBlockCount - background;
    if (foreground == 0) return 120;
    const int v = 16 * s / foreground;
    // Example: T = 300 over 100 foreground blocks gives v = 48 and a score of |96 - 120| = 24.
    const int score = 2 * v - 120;
    return score < 0 ? -score : score;
}

int SurvivalRatioSum(const MinutiaRecord* list, int count, const MinutiaLists& lists) {
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        const int x = list[i].x;
        const int y = list[i].y;
        // Both counts include a record's own point at d2 = 0; 3 kept among 5 candidates add 300 /
        // 5 = 60 to the sum.
        const int kept = CountWithin(lists.endings, lists.endingCount, x, y, kSurvivalD2) +
                         CountWithin(lists.bifurcations, lists.bifurcationCount, x, y, kSurvivalD2);
        const int candidates =
            CountWithin(lists.endingCandidates, lists.endingCandidateCount, x, y, kSurvivalD2) +
            CountWithin(lists.bifurcationCandidates, lists.bifurcationCandidateCount, x, y, kSurvivalD2);
        // A kept minutia always sits on a candidate; the check only shields malformed lists.
        if (candidates > 0) sum += kept * 100 / candidates;
    }
    return sum;
}

int ImageScore(const OrientMap& orientMap, const BlockMask& blockMask, const MinutiaLists& lists) {
    const int total = lists.endingCount + lists.bifurcationCount;
    // With no kept records the survival term is 0 rather than a division by zero.
    const int survival = total == 0 ? 0
                                    : (SurvivalRatioSum(lists.endings, lists.endingCount, lists) +
                                       SurvivalRatioSum(lists.bifurcations, lists.bifurcationCount, lists)) /
                                          total;
    // Smoothness 24 with a mean survival of 60 gives (24 + 60) / 2 = 42.
    return (OrientSmoothness(orientMap, blockMask) + survival) / 2;
}

}  // namespace revad
