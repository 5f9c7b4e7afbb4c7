/*
 * Generates a fingerprint-like test image from a seed alone. The ridges are the cosine of a phase
 * that grows with distance from a randomly placed core, bends below it and is twisted by eight
 * random dislocations. They lie inside an ellipse that fades to a flat light background. A small
 * linear congruential generator makes every random choice in a fixed order: the core, then the
 * dislocations, then one noise value per pixel, row by row. The same seed therefore always gives
 * the same image, and reordering any draw changes them all.
 */
#include "report/sample_print.h"

#include <cmath>

#include "common/image.h"

namespace revad::tooling {

namespace {
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        // The state wraps modulo 2^32. Next drops the low 8 bits, and Uniform keeps 16 of the
        // rest, giving values from 0 to 65535/65536.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    double Uniform() { return (Next() & 0xFFFF) / 65536.0; }
};
}  // namespace

void MakeSamplePrint(uint8_t* image, uint32_t seed) {
    Lcg rng{seed * 2654435761u + 12345u};
    const double kPi = 3.14159265358979323846;
    const double coreX = 124 + 16 * (rng.Uniform() - 0.5);
    const double coreY = 120 + 16 * (rng.Uniform() - 0.5);
    const double period = 8.5;

    // Each dislocation of the ridge phase by a full turn adds a minutia pair.
    struct Dislocation {
        double x, y, sign;
    } dislocations[8];
    for (auto& d : dislocations) {
        d.x = 60 + 136 * rng.Uniform();
        d.y = 60 + 180 * rng.Uniform();
        d.sign = rng.Uniform() < 0.5 ? -1.0 : 1.0;
    }

    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            const double dx = x - coreX;
            const double dy = (y - coreY) * 0.8;
            // Loops above the core flatten into arches below it.
            const double r = std::sqrt(dx * dx + dy * dy);
            const double bend = dy > 0 ? dy * 0.9 : 0.0;
            double phase = 2 * kPi * std::sqrt(r * r + bend * bend) / period;
            for (const auto& d : dislocations) phase += d.sign * std::atan2(y - d.y, x - d.x);
            const double ex = (x - 128.0) / 110.0;
            const double ey = (y - 150.0) / 135.0;
            const double inside = ex * ex + ey * ey;
            double v;
            if (inside < 1.0) {
                // Contrast is full up to 0.8 of the ellipse and then fades linearly: 0.9 gives
                // 0.5, and 1.0 gives 0.
                const double contrast = inside < 0.8 ? 1.0 : (1.0 - inside) / 0.2;
                v = 140 + 85 * contrast * std::cos(phase);
            } else {
                v = 225;
            }
            v += 12 * (rng.Uniform() - 0.5);
            image[PixelIndex(x, y)] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

}  // namespace revad::tooling
