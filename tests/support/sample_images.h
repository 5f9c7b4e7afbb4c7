#pragma once
// Images drawn in code for the tool's tests: the embedded sample print and PNG files of
// any grey picture.
#include <cstdint>
#include <string>
#include <vector>

#include "report/canvas.h"
#include "common/image.h"
#include "report/sample_print.h"

namespace revad::testing {

// The sample print of this seed, 256 x 288.
inline std::vector<uint8_t> SamplePrint(uint32_t seed = 1) {
    std::vector<uint8_t> img(kImageSize);
    revad::tooling::MakeSamplePrint(img.data(), seed);
    return img;
}

// The bytes of an 8-bit grey PNG of w x h pixels.
inline std::string Png(const std::vector<uint8_t>& grey, int w, int h) {
    const std::vector<uint8_t> png = revad::tooling::EncodeGreyPng(grey.data(), w, h);
    return std::string(png.begin(), png.end());
}

inline std::string SamplePng(uint32_t seed = 1) { return Png(SamplePrint(seed), kImageWidth, kImageHeight); }

}  // namespace revad::testing
