// The matcher's fast forms against the plain ones: placement of minutiae under a
// motion, pairing candidates, visibility counts and cylinder similarity, on real
// templates and on crowded, stacked and far-apart ones; and whole scores at every
// level the CPU has.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "match/match_kernels.h"
#include "match/matcher.h"
#include "revad_adi.h"
#include "support/golden.h"
#include "template_formats.h"

namespace revad::match {
namespace {

struct Named {
    std::string name;
    Prepared prepared;
};

// `count` minutiae at pseudo-random places in the box from (x0, y0) of spreadX by spreadY, directions within `turns`.
Template RandomTemplate(int count, int seed, int x0, int y0, int spreadX, int spreadY, int turns) {
    Template t;
    t.format = TemplateFormat::Xyt;
    t.width = t.height = 0;
    // Mixes the seed by multiplying it by 2654435761 and adding 7, so neighbouring seeds start
    // from different states.
    uint32_t v = uint32_t(seed) * 2654435761u + 7;
    // One linear congruential step; the bits above the lowest eight, taken modulo `range`, give a
    // value in 0..range-1.
    auto next = [&v](int range) { return v = v * 1103515245u + 12345u, int((v >> 8) % uint32_t(range)); };
    for (int i = 0; i < count; ++i) {
        Minutia m;
        // Passing spread + 1 makes the far edge reachable. With spreadX 300 and x0 20, x falls in
        // 20..320; with spreadY 0, next(1) is always 0, so every minutia lands on row y0 (the "one
        // row" case).
        m.x = x0 + next(spreadX + 1), m.y = y0 + next(spreadY + 1);
        // Direction falls in 0..turns-1, kind is one of three values 0..2, and quality is 1..100.
        m.direction = next(turns), m.kind = MinutiaKind(next(3)), m.quality = 1 + next(100);
        t.minutiae.push_back(m);
    }
    return t;
}

// Uses the same spread for both axes, so the box is square.
Named Random(const std::string& name, int count, int seed, int x0, int y0, int spread, int turns) {
    return {name, Prepare(RandomTemplate(count, seed, x0, y0, spread, spread, turns))};
}

// The widest y range a template holds: from 0 to 32,767.
Named Tallest() {
    Template t = RandomTemplate(60, 10, 0, 0, 400, 32767, 360);
    // Forcing the first two minutiae onto both ends makes the template reach the full y range. The
    // exact-reach test requires some template whose rowSpan is 32,767.
    t.minutiae[0].y = 0, t.minutiae[1].y = 32767;
    return {"y from 0 to 32,767", Prepare(t)};
}

// Real prints of two sets, then the cases that stress the forms' edges.
const std::vector<Named>& Templates() {
    // Built once and shared by every test in a fixed order; the score test walks it twice and
    // relies on that order to line up its index k.
    static const std::vector<Named> templates = [] {
        std::vector<Named> out;
        for (const char* name : {"fvc2002-db2b/101_1", "fvc2002-db2b/101_2", "fvc2002-db2b/102_1", "fvc2004-db1b/101_1",
                                 "fvc2004-db1b/101_3", "fvc2004-db3b/105_2"}) {
            io::GreyImage image;
            std::string error;
            // A print whose file cannot be read, or whose QF_GenChar call returns anything but 1,
            // is skipped without failing. The list can then hold only the generated cases.
            if (!io::ReadPgm(testing::CorpusDir() + "/" + name + ".pgm", &image, &error)) continue;
            uint8_t charFile[256], mask[32 * 36];
            int x1, y1, x2, y2;
            if (QF_GenChar(image.pixels.data(), charFile, mask, &x1, &y1, &x2, &y2) != 1) continue;
            Prepared p = PrepareBytes(charFile, sizeof charFile, &error);
            if (p) out.push_back({name, p});
        }
        // The minutia limit spread over a print; a print's worth on a few pixels (more
        // candidates than a pairing keeps); few minutiae; coordinates thousands of pixels apart.
        out.push_back(Random("128 spread", 128, 1, 20, 20, 300, 360));
        out.push_back(Random("128 spread again", 128, 2, 30, 10, 300, 360));
        // 128 minutiae in a 4 by 4 pixel box with directions under 20: each placed minutia meets
        // many close partners, which is how `capped` becomes positive.
        out.push_back(Random("128 stacked", 128, 3, 100, 100, 3, 20));
        out.push_back(Random("90 stacked", 90, 4, 102, 98, 5, 20));
        out.push_back(Random("3 minutiae", 3, 5, 100, 100, 40, 360));
        out.push_back(Random("far apart", 60, 6, 0, 0, 30000, 360));
        out.push_back(Random("far apart again", 60, 7, 100, 50, 30000, 360));
        // All on one row (one band of the sorted minutiae), and the widest y range.
        out.push_back({"128 on one row", Prepare(RandomTemplate(128, 8, 20, 200, 400, 0, 360))});
        out.push_back(Tallest());
        return out;
    }();
    return templates;
}

// A level is kept only if the detected CPU level is at least that level and its table is a
// different object from the scalar one. A level that falls back to the scalar table would only
// compare the scalar form with itself.
std::vector<CpuLevel> FastLevels() {
    std::vector<CpuLevel> levels;
    for (CpuLevel level : {CpuLevel::Avx2, CpuLevel::Avx512, CpuLevel::Neon})
        if (level <= DetectedCpuLevel(KernelSet::Matcher) && &MatchKernelsFor(level) != &MatchKernelsFor(CpuLevel::Scalar))
            levels.push_back(level);
    return levels;
}

std::vector<uint64_t> SortedCandidates(const MatchKernelTable& k, const PlacedMinutiae& placed, int count,
                                       const PreparedTemplate& b) {
    // The buffer holds kCandidateSlack entries past kMaxCandidates, so the kernel has that much
    // room beyond the largest count the test accepts.
    std::vector<uint64_t> found(kMaxCandidates + kCandidateSlack);
    const int n = k.findCandidates(placed, count, b, found.data());
    EXPECT_LE(n, kMaxCandidates);
    // A negative count is clamped to an empty list. Sorting makes the comparison ignore the order
    // in which each form emits candidates.
    found.resize(size_t(std::max(0, n)));
    std::sort(found.begin(), found.end());
    return found;
}

TEST(MatchKernels, PairingLoopsAgreeWithThePlainForms) {
    const std::vector<CpuLevel> levels = FastLevels();
    if (levels.empty()) GTEST_SKIP() << "no fast matcher forms on this CPU";
    const MatchKernelTable& plain = MatchKernelsFor(CpuLevel::Scalar);
    int capped = 0;  // pairings with more candidates than are kept
    for (const Named& na : Templates())
        for (const Named& nb : Templates()) {
            const PreparedTemplate &a = *na.prepared, &b = *nb.prepared;
            // Empty templates are skipped because i and j are taken modulo a.n and b.n.
            if (a.n == 0 || b.n == 0) continue;
            // Motions from a few of the minutia pairs, as anchors give them, each at both reaches.
            for (int k = 0; k < 5; ++k) {
                // For example, with k = 2 and a.n = 40, i = 74 % 40 = 34, and j = 117 % b.n.
                const int i = (k * 37) % a.n, j = (k * 53 + 11) % b.n;
                const int turn = b.angle[j] - a.angle[i];
                const Placement motion{Cosine(turn), Sine(turn), a.x[i], a.y[i], b.x[j], b.y[j]};
                // The inverse swaps the two anchor points and negates the sine, so countOnPrint
                // can be checked from b back onto a as well as forward.
                const Placement inverse{Cosine(turn), -Sine(turn), b.x[j], b.y[j], a.x[i], a.y[i]};
                for (int reachScale : {16, 12}) {
                    const std::string what = na.name + " on " + nb.name + " from " + std::to_string(i) + "," +
                                             std::to_string(j) + " reach " + std::to_string(reachScale);
                    PlacedMinutiae expected;
                    const int visible = plain.placeMinutiae(a, motion, turn, reachScale, b, &expected);
                    const std::vector<uint64_t> candidates = SortedCandidates(plain, expected, a.n, b);
                    capped += candidates.size() == size_t(kMaxCandidates);
                    for (CpuLevel level : levels) {
                        const MatchKernelTable& fast = MatchKernelsFor(level);
                        SCOPED_TRACE(what + " at level " + std::to_string(int(level)));
                        PlacedMinutiae placed;
                        // ASSERT ends the whole test at the first difference, so only the first
                        // failing pairing and level is reported.
                        ASSERT_EQ(fast.placeMinutiae(a, motion, turn, reachScale, b, &placed), visible);
                        for (int m = 0; m < a.n; ++m) {
                            ASSERT_EQ(placed.x[m], expected.x[m]) << m;
                            ASSERT_EQ(placed.y[m], expected.y[m]) << m;
                            ASSERT_EQ(placed.reach[m], expected.reach[m]) << m;
                            ASSERT_EQ(placed.reach2[m], expected.reach2[m]) << m;
                            ASSERT_EQ(placed.turned[m], expected.turned[m]) << m;
                        }
                        ASSERT_EQ(SortedCandidates(fast, expected, a.n, b), candidates);
                        ASSERT_EQ(fast.countOnPrint(b, inverse, a), plain.countOnPrint(b, inverse, a));
                    }
                }
            }
        }
    EXPECT_GT(capped, 0) << "no case had more candidates than a pairing keeps";
}

// Placed minutiae straight above and below b's, just within and just beyond their reach:
// the fast forms, which look only at b's minutiae whose y is within reach, find the same.
TEST(MatchKernels, PairingFindsPartnersExactlyAtTheReach) {
    const std::vector<CpuLevel> levels = FastLevels();
    if (levels.empty()) GTEST_SKIP() << "no fast matcher forms on this CPU";
    const MatchKernelTable& plain = MatchKernelsFor(CpuLevel::Scalar);
    bool sawTallest = false;
    for (const Named& nb : Templates()) {
        const PreparedTemplate& b = *nb.prepared;
        if (b.n == 0) continue;
        sawTallest |= b.rowSpan == 32767;
        for (int reach : {0, 7, 12, 40, 300}) {
            struct Offset {
                int dy;
                bool within;
            };
            // Four placed copies per minutia of b, at dy = -reach - 1, -reach, reach and reach +
            // 1; for reach 7 that is -8, -7, 7, 8. Only the middle two lie within reach.
            const Offset offsets[] = {{-reach - 1, false}, {-reach, true}, {reach, true}, {reach + 1, false}};
            PlacedMinutiae placed;
            int count = 0;
            // Taking at most kMaxPrepared / 4 minutiae keeps the four copies of each inside the
            // placed arrays. Copy m therefore belongs to b's minutia m / 4 and uses offset m % 4.
            for (int n = 0; n < std::min(b.n, kMaxPrepared / 4); ++n)
                for (const Offset& o : offsets) {
                    placed.x[count] = b.x[n], placed.y[count] = b.y[n] + o.dy;
                    placed.reach[count] = reach, placed.reach2[count] = reach * reach;
                    placed.turned[count] = b.angle[n];
                    ++count;
                }
            SCOPED_TRACE(nb.name + " reach " + std::to_string(reach));
            const std::vector<uint64_t> expected = SortedCandidates(plain, placed, count, b);
            // The plain form is the reference: it pairs each one within reach with its own minutia.
            if (expected.size() < size_t(kMaxCandidates)) {
                std::vector<bool> paired(size_t(count), false);
                for (uint64_t c : expected) {
                    // Reads the placed index from bits 7..13 and b's index from the low 7 bits;
                    // for example, 641 = 5 * 128 + 1 gives m = 5, n = 1. Pairings with any other
                    // minutia of b are ignored.
                    const int m = int(c >> 7 & 127), n = int(c & 127);
                    if (m / 4 == n) paired[size_t(m)] = true;
                }
                // Copies 1 and 2 of each group, at exactly the reach, must be paired; copies 0 and
                // 3, one pixel beyond it, must not be.
                for (int m = 0; m < count; ++m) EXPECT_EQ(paired[size_t(m)], offsets[m % 4].within) << m;
            }
            for (CpuLevel level : levels) {
                SCOPED_TRACE("level " + std::to_string(int(level)));
                EXPECT_EQ(SortedCandidates(MatchKernelsFor(level), placed, count, b), expected);
            }
        }
    }
    EXPECT_TRUE(sawTallest);
}

TEST(MatchKernels, CylinderSimilarityAgreesWithThePlainForm) {
    const std::vector<CpuLevel> levels = FastLevels();
    if (levels.empty()) GTEST_SKIP() << "no fast matcher forms on this CPU";
    for (const Named& na : Templates())
        for (const Named& nb : Templates()) {
            const PreparedTemplate &a = *na.prepared, &b = *nb.prepared;
            for (CpuLevel level : levels) {
                const MatchKernelTable& fast = MatchKernelsFor(level);
                // Compares every cylinder of a with every cylinder of b. A template with no
                // minutiae simply runs no iterations.
                for (int i = 0; i < a.n; ++i)
                    for (int j = 0; j < b.n; ++j)
                        ASSERT_EQ(fast.cylinderSimilarity(a.cylinders[size_t(i)], b.cylinders[size_t(j)]),
                                  CylinderSimilarity_C(a.cylinders[size_t(i)], b.cylinders[size_t(j)]))
                            << na.name << " " << i << " with " << nb.name << " " << j << " at level " << int(level);
            }
        }
}

TEST(MatchKernels, ScoresAndPairsSameAtEveryLevel) {
    std::vector<Comparison> plain;
    {
        const ScopedCpuLevel scoped(CpuLevel::Scalar);
        for (const Named& a : Templates())
            for (const Named& b : Templates()) plain.push_back(Compare(*a.prepared, *b.prepared));
    }
    for (CpuLevel level : FastLevels()) {
        const ScopedCpuLevel scoped(level);
        // Confirms the scoped level actually took effect; otherwise the comparisons would not
        // exercise that level.
        ASSERT_EQ(CurrentCpuLevel(KernelSet::Matcher), level);
        // Indexes `plain` in the same nested order in which it was filled.
        size_t k = 0;
        for (const Named& a : Templates())
            for (const Named& b : Templates()) {
                const Comparison c = Compare(*a.prepared, *b.prepared);
                EXPECT_EQ(c.score, plain[k].score) << a.name << " with " << b.name << " at level " << int(level);
                EXPECT_EQ(c.pairs.size(), plain[k].pairs.size()) << a.name << " with " << b.name;
                for (size_t p = 0; p < std::min(c.pairs.size(), plain[k].pairs.size()); ++p)
                    EXPECT_TRUE(c.pairs[p].a == plain[k].pairs[p].a && c.pairs[p].b == plain[k].pairs[p].b);
                ++k;
            }
    }
}

}  // namespace
}  // namespace revad::match
