/*
 * Builds one constant table of kernel function pointers per CPU level and hands out the one that
 * matches the running CPU. Each table is aggregate-initialised by position, so its entries must
 * follow KernelTable's member order and hold the same kernel in each slot across tables. Where a
 * kernel has no wider form, a table reuses a narrower one. On a build for another architecture,
 * the AVX2, AVX-512 or NEON table is a reference to the plain one, so every level still resolves
 * to a table.
 */
#include "common/cpu_dispatch.h"

#include "enhance/binarize_ridges.h"
#include "enhance/clean_skeleton.h"
#include "enhance/fill_ridge_holes.h"
#include "enhance/gabor_filter.h"
#include "enhance/thin_ridges.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/minutia_quality.h"
#include "prep/block_sums.h"
#include "prep/estimate_fields.h"
#include "prep/normalize_grey.h"
#include "prep/smooth_image.h"

namespace revad {

namespace {

// The portable forms, used for the scalar level and for any level the switch does not name.
constexpr KernelTable kPlain = {
    SmoothImage_C,        BlockRowSums,       ForegroundStats,    GradientSumsRow_C,  SmoothUnitPairs,
    RidgeSignature_Table, SignaturePeriods_C, GaborFilter9x9_C,   GaborFilter11x11_C, BinarizeRidges_C,
    FillRidgeHoles_C,     ThinRidges_C,       CleanSkeleton_C,    ScanCandidates_C,
    // Grey levels and field estimates.
    MapGreyLevels_C,      UnitPairsRow_C,
    // Image score.
    OrientTurnSum_C,
};

#if defined(__x86_64__) || defined(_M_X64)
constexpr KernelTable kAvx2 = {
    SmoothImage_AVX2,    BlockRowSums_AVX2,     ForegroundStats_AVX2, GradientSumsRow_AVX2,  SmoothUnitPairs_AVX2,
    RidgeSignature_AVX2, SignaturePeriods_AVX2, GaborFilter9x9_AVX2,  GaborFilter11x11_AVX2, BinarizeRidges_AVX2,
    FillRidgeHoles_AVX2, ThinRidges_AVX2,       CleanSkeleton_AVX2,   ScanCandidates_AVX2,
    // Grey levels and field estimates.
    MapGreyLevels_AVX2,   UnitPairsRow_AVX2,
    // Image score.
    OrientTurnSum_AVX2,
};

// The kernels without a wider form keep their AVX2 one.
constexpr KernelTable kAvx512 = {
    SmoothImage_AVX512,  BlockRowSums_AVX512,   ForegroundStats_AVX512,  GradientSumsRow_AVX512,  SmoothUnitPairs_AVX512,
    RidgeSignature_AVX512, SignaturePeriods_AVX512, GaborFilter9x9_AVX512, GaborFilter11x11_AVX512, BinarizeRidges_AVX2,
    FillRidgeHoles_AVX512, ThinRidges_AVX512,   CleanSkeleton_AVX2,    ScanCandidates_AVX2,
    // Grey levels and field estimates.
    MapGreyLevels_AVX512, UnitPairsRow_AVX512,
    // Image score.
    OrientTurnSum_AVX2,
};
#else
// Builds for other architectures alias the plain table, so KernelsFor still returns a valid table
// for these levels.
constexpr const KernelTable& kAvx2 = kPlain;
constexpr const KernelTable& kAvx512 = kPlain;
#endif

#if defined(__aarch64__)
// The kernels without a NEON form keep their plain one.
constexpr KernelTable kNeon = {
    SmoothImage_NEON,     BlockRowSums,       ForegroundStats,    GradientSumsRow_NEON, SmoothUnitPairs_NEON,
    RidgeSignature_NEON,  SignaturePeriods_NEON, GaborFilter9x9_NEON, GaborFilter11x11_NEON, BinarizeRidges_NEON,
    FillRidgeHoles_C,     ThinRidges_NEON,    CleanSkeleton_C,    ScanCandidates_C,
    // Grey levels and field estimates.
    MapGreyLevels_NEON,   UnitPairsRow_C,
    // Image score.
    OrientTurnSum_C,
};
#else
constexpr const KernelTable& kNeon = kPlain;
#endif

}  // namespace

// Scalar, and any value outside the listed levels, falls through to the plain table.
const KernelTable& KernelsFor(CpuLevel level) {
    switch (level) {
        case CpuLevel::Neon: return kNeon;
        case CpuLevel::Avx512: return kAvx512;
        case CpuLevel::Avx2: return kAvx2;
        case CpuLevel::Scalar: break;
    }
    return kPlain;
}

// Asks CurrentCpuLevel on every call and returns that level's table.
const KernelTable& Kernels() { return KernelsFor(CurrentCpuLevel()); }

}  // namespace revad
