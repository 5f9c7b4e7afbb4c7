#pragma once
// Pairing of two prepared templates' minutiae one to one under a rigid motion,
// and the motion that fits a pairing best.
#include <algorithm>
#include <cstring>

#include "match/match_kernels.h"
#include "match/prepared_template.h"

namespace revad::match {

// Angles in 256ths of a turn.
constexpr int kMaxRotation = 64;        // a quarter turn: fingers are not placed upside down
constexpr int kPairDistance = 12;       // pixels at the motion's centre...
constexpr int kPairDistanceGrowth = 16; // ...one more per this many pixels away (skin stretches)
constexpr int kPairTurn = 18;           // about 25 degrees

inline int AbsTurn(int a, int b) {
    const int d = int8_t(uint8_t(a - b));
    return d < 0 ? -d : d;
}

// A rigid motion: a point p of a goes to turn(p - from) + to in b.
struct Motion {
    int turn;
    int fromX, fromY, toX, toY;
};

// Cylinder similarities of minutia pairs, computed when first asked for. Pairs
// whose directions differ by more than a quarter turn count as unlike: a finger
// is not placed upside down on the sensor.
class LocalSimilarity {
public:
    // values: room for kMaxPrepared * kMaxPrepared.
    LocalSimilarity(const PreparedTemplate& a, const PreparedTemplate& b, int16_t* values)
        : a_(a), b_(b), similarity_(MatchKernels().cylinderSimilarity), stride_(b.n), value_(values) {
        // Rows b.n apart, so that one call sets every cell of the comparison.
        std::memset(value_, 0xff, sizeof(int16_t) * size_t(a.n) * size_t(b.n));
    }
    int operator()(int i, int j) {
        int16_t& value = value_[i * stride_ + j];
        if (value < 0) {
            value = int16_t(AbsTurn(a_.angle[i], b_.angle[j]) <= kMaxRotation
                                ? std::max(0, similarity_(a_.cylinders[size_t(i)], b_.cylinders[size_t(j)]))
                                : 0);
        }
        return value;
    }

private:
    const PreparedTemplate& a_;
    const PreparedTemplate& b_;
    int (*const similarity_)(const Cylinder&, const Cylinder&);  // the form in use, looked up once
    const int stride_;
    int16_t* const value_;  // -1 until computed
};

struct Pairing {
    int score = 0;
    int count = 0;
    uint8_t pairA[kMaxPrepared], pairB[kMaxPrepared];
};

// What a pairing works in.
struct PairScratch {
    PlacedMinutiae placed;
    uint64_t found[kMaxCandidates + kCandidateSlack];
};

// Pairs a's and b's minutiae one to one under a motion, closest agreement first.
void Pair(const PreparedTemplate& a, const PreparedTemplate& b, const Motion& motion, int reachScale, Pairing* out,
          LocalSimilarity& sim, PairScratch& scratch);

// The rigid motion that fits the pairs best in the least-squares sense.
Motion FitMotion(const PreparedTemplate& a, const PreparedTemplate& b, const Pairing& p);

}  // namespace revad::match
