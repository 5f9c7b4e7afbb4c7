#pragma once
// Sampling geometry of the ridge signature.

namespace revad {

// Unit step along the ridge, indexed by orientation code; single-precision values that are
// exact multiples of 1/32768, 1.0 written as 32767; codes 5..8 point downward (same line).
inline constexpr float RidgeStepX[9] = {
    0 / 32768.0f,     32767 / 32768.0f, 30274 / 32768.0f, 23170 / 32768.0f, 12540 / 32768.0f,
    0 / 32768.0f,     12540 / 32768.0f, 23170 / 32768.0f, 30274 / 32768.0f,
};
inline constexpr float RidgeStepY[9] = {
    0 / 32768.0f,      0 / 32768.0f,      -12540 / 32768.0f, -23170 / 32768.0f, -30274 / 32768.0f,
    32767 / 32768.0f,  30274 / 32768.0f,  23170 / 32768.0f,  12540 / 32768.0f,
};

constexpr int RoundHalfAway(double v) { return v > 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

}  // namespace revad
