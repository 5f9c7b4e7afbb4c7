// AVX-512 forms of the wavelet analysis: the plain node split, eight coefficients per vector instead of two.
#include "wsq/wsq_split.h"

#if defined(__x86_64__)

// Whole 512-bit vectors: left to itself the compiler keeps to 256 bits. (Clang takes no
// vector width in the attribute; the fuzzing build, the only one it makes, needs no speed.)
#if defined(__clang__)
#define REVAD_AVX512 __attribute__((target("avx512f")))
#else
#define REVAD_AVX512 __attribute__((target("avx512f,prefer-vector-width=512")))
#endif

namespace revad::wsq {

REVAD_AVX512 void SplitNode_AVX512(const double* src, double* dst, ptrdiff_t stride, int width, int height,
                                   bool invertX, bool invertY, double* scratch) {
    SplitNodeWith(src, nullptr, dst, stride, width, height, invertX, invertY, scratch);
}

REVAD_AVX512 void SplitPixels_AVX512(const uint8_t* src, const double* level, double* dst, ptrdiff_t stride,
                                     int width, int height, bool invertX, bool invertY, double* scratch) {
    SplitNodeWith(src, level, dst, stride, width, height, invertX, invertY, scratch);
}

}  // namespace revad::wsq

#endif
