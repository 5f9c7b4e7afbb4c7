#pragma once
// Oriented filter kernels: 512 stands for a weight of 1.0.
#include <cstdint>

namespace revad {

// Kernel n x n (n = 9 or 11) of orientation code 1..8, row-major, row index dy + h and column index
// dx + h: the sampled, normalised Gabor function of spread sigma and ridge period T, whose
// code-1 ridges run along x, turned by whole positions around each square ring of cells.
void BuildGaborKernel(int n, double sigma, double period, int code, int32_t* weights);

// Indexed by orientation code - 1; period 5, spread 2.
extern const int32_t GABOR9_KERNELS[8][9][9];

// Indexed by period class * 8 + orientation code - 1.
extern const int16_t GABOR11_KERNELS[24][11][11];

}  // namespace revad
