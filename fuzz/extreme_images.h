/*
 * Builds a fixed, ordered list of 32 named full-frame images: flat levels, noise, salt-and-pepper,
 * stripes, checkerboards, a dark disc and two half-black splits. Every image is drawn through
 * Draw, which calls a pixel function once per coordinate in row order. Because of that, lambdas
 * that advance a NextRandom state give the same pixels on every run and platform.
 */
#pragma once
// Images no sensor should produce but a host may still pass: the fuzz seeds and
// the bad-input tests draw from the same set.
#include <cstdint>
#include <string>
#include <vector>

#include "common/image.h"

namespace revad::fuzz {

struct NamedImage {
    std::string name;
    std::vector<uint8_t> pixels;
};

// Small deterministic generator, the same on every platform.
inline uint32_t NextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    // A linear congruential step; shifting right by 8 drops the low bits, whose cycles are short
    // in this kind of generator.
    return *state >> 8;
}

template <typename F>
std::vector<uint8_t> Draw(F pixel) {
    // Rows outer and columns inner, so a stateful pixel function sees coordinates in row-major
    // order.
    std::vector<uint8_t> img(kImageSize);
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) img[PixelIndex(x, y)] = static_cast<uint8_t>(pixel(x, y));
    return img;
}

inline std::vector<NamedImage> ExtremeImages() {
    std::vector<NamedImage> out;
    for (int level : {0, 1, 128, 254, 255}) out.push_back({"flat-" + std::to_string(level), Draw([&](int, int) { return level; })});
    for (uint32_t seed : {1u, 2u}) {
        // Each noise image restarts from its own seed.
        uint32_t s = seed;
        out.push_back({"noise-" + std::to_string(seed), Draw([&](int, int) { return NextRandom(&s) & 255; })});
    }
    for (int percent : {5, 30}) {
        // Both salt-and-pepper images restart at 7, so they draw the same r sequence. For example,
        // r = 3 gives 255 in both, while r = 20 gives 0 at 30% and grey 160 at 5%.
        uint32_t s = 7;
        out.push_back({"salt-pepper-" + std::to_string(percent), Draw([&](int, int) {
                           const uint32_t r = NextRandom(&s) % 100;
                           if (r >= static_cast<uint32_t>(percent)) return 160;
                           return r % 2 == 0 ? 0 : 255;
                       })});
    }
    // Square-wave stripes along four directions and at ridge-like and odd periods.
    for (int period : {2, 6, 9, 16})
        for (int dir = 0; dir < 4; ++dir)
            out.push_back({"stripes-" + std::to_string(period) + "-" + std::to_string(dir), Draw([&](int x, int y) {
                               // Adding 1024 keeps x - y non-negative (y is at most 287), so %
                               // never yields a negative phase. With period 9, values 0 to 3 of
                               // each cycle are dark.
                               const int t = dir == 0 ? x : dir == 1 ? y : dir == 2 ? x + y : x - y + 1024;
                               return t % period < period / 2 ? 30 : 220;
                           })});
    for (int cell : {1, 3, 8, 16})
        out.push_back({"checker-" + std::to_string(cell),
                       Draw([&](int x, int y) { return (x / cell + y / cell) % 2 == 0 ? 0 : 255; })});
    out.push_back({"dark-disc", Draw([](int x, int y) {
                       const int dx = x - 128, dy = y - 144;
                       // A disc of radius 60 centred at (128, 144), the frame's middle.
                       return dx * dx + dy * dy <= 60 * 60 ? 20 : 230;
                   })});
    out.push_back({"half-black-left", Draw([](int x, int) { return x < 128 ? 0 : 255; })});
    out.push_back({"half-black-top", Draw([](int, int y) { return y < 144 ? 0 : 255; })});
    return out;
}

}  // namespace revad::fuzz
