#pragma once
// A deterministic synthetic fingerprint: curved ridges around a core with a few
// endings and forks, sensor-like noise and a light background.
#include <cstdint>

namespace revad::tooling {

// Fills 256 x 288 bytes. Different seeds move the core and the minutiae.
void MakeSamplePrint(uint8_t* image, uint32_t seed = 1);

}  // namespace revad::tooling
