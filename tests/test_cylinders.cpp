// Cylinders built neighbour by neighbour against the cell-by-cell definition,
// bit for bit: on real prints, and on layouts that reach the building's edges
// (more neighbours than a cylinder keeps, minutiae at the print's border and
// far outside it, every direction).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/prepared_template.h"
#include "revad_adi.h"
#include "support/golden.h"
#include "template_formats.h"

namespace revad::match {
namespace {

// Builds an Xyt template of count minutiae from a seeded sequence, so each case gives the same
// template on every run: x in x0..x0+spread, y in y0..y0+spread, direction 0..359, kind 0..2 and
// quality 1..100. With x0 = 100 and spread 60, next(61) yields 0..60, so x lies in 100..160.
Template Scattered(int count, int seed, int x0, int y0, int spread) {
    Template t;
    t.format = TemplateFormat::Xyt;
    uint32_t v = uint32_t(seed) * 2654435761u + 11;
    // Each draw advances v by one multiply-and-add step, which wraps modulo 2^32, and takes the
    // bits above the lowest eight modulo range. The comma expression returns that draw after v is
    // updated.
    auto next = [&v](int range) { return v = v * 1103515245u + 12345u, int((v >> 8) % uint32_t(range)); };
    for (int i = 0; i < count; ++i) {
        Minutia m;
        // Draws are taken in statement order: x before y, then direction, kind and quality.
        // Reordering them changes every generated template and so the layouts the cases cover.
        m.x = x0 + next(spread + 1), m.y = y0 + next(spread + 1);
        m.direction = next(360), m.kind = MinutiaKind(next(3)), m.quality = 1 + next(100);
        t.minutiae.push_back(m);
    }
    return t;
}

// Rebuilds the cylinders of a copy with the cell-by-cell builder and requires each cylinder to
// match: its count of valid cells, each validity word and each word of every layer's bits. name
// labels the failures.
void ExpectSameCylinders(const PreparedTemplate& prepared, const std::string& name) {
    PreparedTemplate plain = prepared;
    BuildCylindersCellByCell(plain);
    // An ASSERT inside a void helper returns from it, so a count mismatch stops before the loop
    // indexes both vectors.
    ASSERT_EQ(prepared.cylinders.size(), plain.cylinders.size()) << name;
    for (size_t m = 0; m < plain.cylinders.size(); ++m) {
        const Cylinder &a = prepared.cylinders[m], &b = plain.cylinders[m];
        EXPECT_EQ(a.validCells, b.validCells) << name << " minutia " << m;
        for (int w = 0; w < kCylinderWords; ++w) {
            EXPECT_EQ(a.valid[w], b.valid[w]) << name << " minutia " << m << " word " << w;
            // The bit comparison asserts, so the helper ends at the first differing word instead
            // of reporting every later one.
            for (int layer = 0; layer < kCylinderLayers; ++layer)
                ASSERT_EQ(a.bits[layer][w], b.bits[layer][w]) << name << " minutia " << m << " layer " << layer;
        }
    }
}

TEST(Cylinders, SameAsCellByCellOnRealPrints) {
    const std::vector<std::string> prints = testing::CorpusPrints();
    if (prints.empty()) GTEST_SKIP() << "fingerprint corpus not found under " << testing::CorpusDir();
    int seen = 0;
    for (const std::string& path : prints) {
        io::GreyImage image;
        std::string error;
        // Files that fail to read, or for which QF_GenChar does not return 1, are skipped. seen
        // counts only the prints actually compared, and the final check requires at least one.
        if (!io::ReadPgm(path, &image, &error)) continue;
        uint8_t charFile[256], mask[32 * 36];
        int x1, y1, x2, y2;
        if (QF_GenChar(image.pixels.data(), charFile, mask, &x1, &y1, &x2, &y2) != 1) continue;
        // Cylinders are prepared from the char file the pipeline generated, so they use the
        // minutiae it extracted.
        const Prepared p = PrepareBytes(charFile, sizeof charFile, &error);
        ASSERT_TRUE(p) << path << ": " << error;
        ExpectSameCylinders(*p, path);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(Cylinders, SameAsCellByCellOnCrowdedAndScatteredMinutiae) {
    const struct {
        const char* name;
        int count, seed, x0, y0, spread;
    } cases[] = {
        {"128 over a print", 128, 1, 20, 20, 300},
        {"128 in a small square: more neighbours than kept", 128, 2, 100, 100, 60},
        {"40 at the coordinate origin, cells off the map", 40, 3, 0, 0, 120},
        {"60 far apart", 60, 4, 0, 0, 30000},
        {"60 near the largest coordinates", 60, 5, 32767 - 200, 32767 - 200, 200},
        {"3 minutiae", 3, 6, 100, 100, 40},
    };
    // Prepare builds each template's cylinders, which are then checked against the cell-by-cell
    // rebuild.
    for (const auto& c : cases) ExpectSameCylinders(*Prepare(Scattered(c.count, c.seed, c.x0, c.y0, c.spread)), c.name);
}

}  // namespace
}  // namespace revad::match
