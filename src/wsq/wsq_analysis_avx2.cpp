// AVX2 forms of the wavelet analysis: the plain node split, four coefficients per vector instead of two.
#include "wsq/wsq_split.h"

#if defined(__x86_64__)

namespace revad::wsq {

__attribute__((target("avx2"))) void SplitNode_AVX2(const double* src, double* dst, ptrdiff_t stride, int width,
                                                    int height, bool invertX, bool invertY, double* scratch) {
    SplitNodeWith(src, nullptr, dst, stride, width, height, invertX, invertY, scratch);
}

__attribute__((target("avx2"))) void SplitPixels_AVX2(const uint8_t* src, const double* level, double* dst,
                                                      ptrdiff_t stride, int width, int height, bool invertX,
                                                      bool invertY, double* scratch) {
    SplitNodeWith(src, level, dst, stride, width, height, invertX, invertY, scratch);
}

}  // namespace revad::wsq

#endif
