// AVX-512 forms of the wavelet analysis: the plain passes, eight coefficients per vector instead of two.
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

REVAD_AVX512 void SplitRows_AVX512(double* base, ptrdiff_t stride, int n, int rows, bool invert,
                                   std::vector<double>& work) {
    SplitRowsWith(base, stride, n, rows, invert, work);
}

REVAD_AVX512 void SplitColumns_AVX512(double* base, ptrdiff_t stride, int width, int n, bool invert, double* copy) {
    SplitColumnsWith(base, stride, width, n, invert, copy);
}

}  // namespace revad::wsq

#endif
