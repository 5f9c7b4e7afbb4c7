#pragma once
// Sums of the pixels and of their squares per 8 x 8 block: the statistics that segmentation and
// normalisation start from. Sums of squares let a variance about any mean m be had exactly as
// squares - 2 m sum + 64 m^2.
#include <cstdint>

namespace revad {

// Blocks 0..31 of block row by.
void BlockRowSums_C(const uint8_t* image, int by, int32_t sums[32], int32_t squares[32]);
#if defined(__x86_64__)
void BlockRowSums_AVX2(const uint8_t* image, int by, int32_t sums[32], int32_t squares[32]);
void BlockRowSums_AVX512(const uint8_t* image, int by, int32_t sums[32], int32_t squares[32]);
#endif

}  // namespace revad
