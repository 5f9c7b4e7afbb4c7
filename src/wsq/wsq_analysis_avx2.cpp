// AVX2 forms of the wavelet analysis: the plain passes, four coefficients per vector instead of two.
#include "wsq/wsq_split.h"

#if defined(__x86_64__)

namespace revad::wsq {

__attribute__((target("avx2"))) void SplitRows_AVX2(double* base, ptrdiff_t stride, int n, int rows, bool invert,
                                                    std::vector<double>& work) {
    SplitRowsWith(base, stride, n, rows, invert, work);
}

__attribute__((target("avx2"))) void SplitColumns_AVX2(double* base, ptrdiff_t stride, int width, int n, bool invert,
                                                       double* copy) {
    SplitColumnsWith(base, stride, width, n, invert, copy);
}

}  // namespace revad::wsq

#endif
