#pragma once
#include <cstdint>

#include "common/block_maps.h"

namespace revad {

// Block orientation codes (0, 1..8) and ridge-period classes (0..2) of the image.
void EstimateFields(ConstStageImage image, OrientMap& orientMap, PeriodMap& periodMap, const BlockMask& blockMask);
void EstimateOrientation(const uint8_t* image, const BlockMask& blockMask, OrientMap& orientMap);
void EstimatePeriod(const uint8_t* image, const OrientMap& orientMap, const BlockMask& blockMask, PeriodMap& periodMap);

// Per-block pieces of the orientation estimate, exposed for tests.
// Doubled-angle Sobel sums of an inner block: D = Gxx - Gyy, E = 2 Gxy.
void BlockGradientSums(const uint8_t* image, int bx, int by, int* d, int* e);
// The same for blocks 1..30 of block row by (d[bx], e[bx]; blocks 0 and 31 get 0), one block at a
// time, sixteen and thirty-two pixels at a time.
void GradientSumsRow_C(const uint8_t* image, int by, int d[32], int e[32]);
#if defined(__x86_64__)
void GradientSumsRow_AVX2(const uint8_t* image, int by, int d[32], int e[32]);
void GradientSumsRow_AVX512(const uint8_t* image, int by, int d[32], int e[32]);
#endif
void GradientSumsRow_NEON(const uint8_t* image, int by, int d[32], int e[32]);  // 64-bit ARM only
// A reduced gradient value (-65 < v < 64) as an int; negatives go one further down.
int ReducedToInt(double v);
// Doubled-angle block sums D = Gxx - Gyy, E = 2 Gxy reduced to the coarse pair.
void CoarsePair(int d, int e, int* kx, int* ky);
// The same with the number of halvings found in integers and applied in one step.
void CoarsePairFast(int d, int e, int* kx, int* ky);
// The coarse pair turned round and scaled to a length of about 128.
void UnitPair(int kx, int ky, int* ux, int* uy);
// CoarsePairFast then UnitPair for the 32 blocks of a row (d, e as GradientSumsRow leaves them).
void UnitPairsRow_C(const int d[32], const int e[32], int ux[32], int uy[32]);
#if defined(__x86_64__)
void UnitPairsRow_AVX2(const int d[32], const int e[32], int ux[32], int uy[32]);
void UnitPairsRow_AVX512(const int d[32], const int e[32], int ux[32], int uy[32]);
#endif
// Median of n values (sorted in place); an even count averages the middle two.
int MedianComponent(int* values, int n);
// Component-wise 5 x 5 median of the unit pairs over foreground blocks of rows 2..33
// (mx, my: 1152 cells, left untouched elsewhere); the AVX2 form gives the same values.
void SmoothUnitPairsAt(const int* ux, const int* uy, const BlockMask& blockMask, int bx, int by, int* mx, int* my);
void SmoothUnitPairs_C(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my);
#if defined(__x86_64__)
void SmoothUnitPairs_AVX2(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my);
void SmoothUnitPairs_AVX512(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my);
#endif
void SmoothUnitPairs_NEON(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my);  // 64-bit ARM only
// Orientation code 1..8 of a smoothed doubled-angle pair.
int OrientationCode(int mx, int my);
// The same from comparisons of the ratio with the tangents where the code changes (the same code
// for every pair; the arc tangent only for a ratio next to one of them).
int OrientationCodeFast(int mx, int my);

// Per-group pieces of the period estimate, exposed for tests.
inline constexpr int kSignatureLength = 32;
inline constexpr int kMaxExtrema = 15;
// Grey profile across the ridges of direction `code`, centred on (x0, y0), smoothed.
void RidgeSignature(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]);
// The same from sample offsets computed once per code (they do not depend on the position).
void RidgeSignature_C(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]);
// The same with the samples gathered eight at a time (AVX2).
#if defined(__x86_64__)
void RidgeSignature_AVX2(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]);
#endif
// The same from byte permutes of image rows (AVX-512 VBMI).
#if defined(__x86_64__)
void RidgeSignature_AVX512(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]);
#endif
// The same with each position's samples loaded into the lanes of one vector (NEON, 64-bit ARM only).
void RidgeSignature_NEON(const uint8_t* image, int code, int x0, int y0, int signature[kSignatureLength]);
// Positions of the peaks (or valleys) of a signature; returns how many.
int FindPeaks(const int signature[kSignatureLength], int positions[kMaxExtrema]);
int FindValleys(const int signature[kSignatureLength], int positions[kMaxExtrema]);
// Mean accepted peak and valley spacing of a signature, 0 when none is accepted.
int SignaturePeriod(const int signature[kSignatureLength]);
// The same without branches (the same value for every signature).
int SignaturePeriodFast(const int signature[kSignatureLength]);
// SignaturePeriodFast of `count` signatures; the AVX2 form takes eight side by side, the AVX-512
// form sixteen.
void SignaturePeriods_C(const int (*signatures)[kSignatureLength], int count, int* periods);
#if defined(__x86_64__)
void SignaturePeriods_AVX2(const int (*signatures)[kSignatureLength], int count, int* periods);
void SignaturePeriods_AVX512(const int (*signatures)[kSignatureLength], int count, int* periods);
#endif
void SignaturePeriods_NEON(const int (*signatures)[kSignatureLength], int count, int* periods);  // four side by side

}  // namespace revad
