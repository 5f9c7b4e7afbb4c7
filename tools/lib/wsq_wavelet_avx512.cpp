// AVX-512 forms of the WSQ synthesis: sixteen samples per vector.
#include "wsq_join.h"

#if defined(__x86_64__) || defined(__i386__)

namespace revad::tooling::wsq {

__attribute__((target("avx512f"))) void JoinRows_AVX512(const float* src, ptrdiff_t srcStride, float* dst,
                                                        const JoinPlan& plan, const JoinPlan& along, int firstRow, int endRow) {
    JoinRowsWith<Floats16>(src, srcStride, dst, plan, along, firstRow, endRow);
}

__attribute__((target("avx512f"))) void JoinWithinRows_AVX512(const float* src, ptrdiff_t srcStride, float* dst,
                                                              ptrdiff_t dstStride, int rows, const JoinPlan& plan) {
    JoinWithinRowsWith<Floats16>(src, srcStride, dst, dstStride, rows, plan);
}

}  // namespace revad::tooling::wsq

#endif
