#include "minutiae/follow_ridge.h"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "common/directions.h"
#include "common/image.h"
#include "common/neighbours.h"

namespace revad {

namespace {
// Degrees from 3.1415926, not pi: stored templates carry directions on these whole degrees.
constexpr double kDegreesPerRadian = 57.295780490442965;

bool OnImageBorder(int x, int y) { return x < 1 || x > kImageWidth - 2 || y < 1 || y > kImageHeight - 2; }

// What a walk that entered a pixel in direction d does there, by the pixel's neighbour code: the
// three ways back are ignored, diagonals beside an orthogonal way pruned, and an odd number of
// ways left means going on in the code's direction; none ends the ridge, an even number is a fork.
constexpr uint8_t kRidgeEnds = 8;
constexpr uint8_t kForkAhead = 9;
struct StepTable {
    uint8_t next[8][256];
};

constexpr StepTable MakeStepTable() {
    StepTable t{};
    for (int d = 0; d < 8; ++d)
        for (int code = 0; code < 256; ++code) {
            const int ahead = code & ~((1 << ((d + 3) & 7)) | (1 << ((d + 4) & 7)) | (1 << ((d + 5) & 7)));
            int pruned = 0;
            PruneNeighbourCode(ahead, &pruned);
            const int branches = std::popcount(static_cast<unsigned>(pruned));
            t.next[d][code] = static_cast<uint8_t>(branches % 2 == 1 ? CodeToDirection(pruned)
                                                   : branches == 0  ? kRidgeEnds
                                                                    : kForkAhead);
        }
    return t;
}

constexpr StepTable STEPS = MakeStepTable();
}  // namespace

RidgeWalk FollowRidge(const uint8_t* image, uint16_t x, uint16_t y, int d, int n) {
    if (d >= 8) return {x, y, d, StopReason::NoDirection, 0};
    for (int i = 0; i < n; ++i) {
        x = static_cast<uint16_t>(x + DIR_STEPS[d].dx);
        y = static_cast<uint16_t>(y + DIR_STEPS[d].dy);
        // A skeleton keeps its frame empty, so this only guards foreign input:
        // the walk treats the image edge as the end of the ridge.
        if (OnImageBorder(x, y)) return {x, y, 10, StopReason::RidgeEnded, i + 1};
        const int next = STEPS.next[d][ScanNeighbours(image + PixelIndex(x, y)).code];
        if (next >= 8) return {x, y, 10, next == kRidgeEnds ? StopReason::RidgeEnded : StopReason::ForkAhead, i + 1};
        d = next;
    }
    return {x, y, d, StopReason::AllStepsTaken, n};
}

namespace {
int ReckonVectorDegrees(int dy, int dx) {
    if (dx == 0) return dy > 0 ? 90 : dy < 0 ? 270 : 0;
    const double t = std::atan(static_cast<double>(dy) / static_cast<double>(dx)) * kDegreesPerRadian;
    if (dx > 0 && dy > 0) return static_cast<int>(t + 0.5);
    if (dx < 0 && dy >= 0) return static_cast<int>(t - 0.5) + 180;
    if (dx < 0) return static_cast<int>(t + 0.5) + 180;
    return static_cast<int>(t - 0.5) + 360;
}

// The angles of all vectors a direction trace can end on (four walks of 12 steps), reckoned once
// per process: a trace asks for several at every minutia.
constexpr int kTableReach = 48;
struct AngleTable {
    uint16_t angle[2 * kTableReach + 1][2 * kTableReach + 1];  // [dy + reach][dx + reach]
};

const AngleTable& Angles() {
    static const AngleTable table = [] {
        AngleTable t{};
        for (int dy = -kTableReach; dy <= kTableReach; ++dy)
            for (int dx = -kTableReach; dx <= kTableReach; ++dx)
                t.angle[dy + kTableReach][dx + kTableReach] = static_cast<uint16_t>(ReckonVectorDegrees(dy, dx));
        return t;
    }();
    return table;
}
}  // namespace

int VectorDegrees(int dy, int dx) {
    if (std::abs(dy) <= kTableReach && std::abs(dx) <= kTableReach)
        return Angles().angle[dy + kTableReach][dx + kTableReach];
    return ReckonVectorDegrees(dy, dx);
}

AnglePair MeanAngle(int a, int b) {
    const int d = std::abs(a - b);
    const int m = (a + b) / 2;
    if (d <= 180) return {m, d};
    return {m >= 180 ? m - 180 : m + 180, std::abs(d - 360)};
}

int TraceDirection(const uint8_t* image, uint16_t x0, uint16_t y0, int d0) {
    int angles[4];
    uint16_t x = x0, y = y0;
    int d = d0;
    for (int& a : angles) {
        const RidgeWalk w = FollowRidge(image, x, y, d, 12);
        a = VectorDegrees(w.endY - y0, w.endX - x0);
        x = w.endX;
        y = w.endY;
        d = w.lastDir;
    }
    // The near and the far half weigh the same.
    return MeanAngle(MeanAngle(angles[2], angles[3]).mean, MeanAngle(angles[0], angles[1]).mean).mean;
}

void BuildEndingRecords(const uint8_t* image, MinutiaLists* lists) {
    for (int i = 0; i < lists->endingCandidateCount; ++i) {
        const MinutiaPoint p = lists->endingCandidates[i];
        const int d0 = CodeToDirection(ScanNeighbours(image + PixelIndex(p.x, p.y)).code);
        lists->endings[i] = {p.x, p.y, static_cast<uint16_t>(TraceDirection(image, p.x, p.y, d0))};
    }
    lists->endingCount = lists->endingCandidateCount;
}

void BuildBifurcationRecords(const uint8_t* image, MinutiaLists* lists) {
    for (int i = 0; i < lists->bifurcationCandidateCount; ++i) {
        const MinutiaPoint p = lists->bifurcationCandidates[i];
        int branch[3] = {0, 0, 0};
        const int code = ScanNeighbours(image + PixelIndex(p.x, p.y)).code;
        for (int k = 0, j = 0; k < 8 && j < 3; ++k)
            if (code >> k & 1) branch[j++] = TraceDirection(image, p.x, p.y, k);
        // Ties keep the earlier pair.
        const AnglePair pairs[3] = {MeanAngle(branch[0], branch[1]), MeanAngle(branch[1], branch[2]),
                                    MeanAngle(branch[2], branch[0])};
        AnglePair best = pairs[0];
        for (const AnglePair& next : pairs)
            if (next.difference < best.difference) best = next;
        lists->bifurcations[i] = {p.x, p.y, static_cast<uint16_t>(best.mean)};
    }
    lists->bifurcationCount = lists->bifurcationCandidateCount;
}

}  // namespace revad
