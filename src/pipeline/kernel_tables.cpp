// The tables of kernel forms, one per instruction-set level, and the choice among them. Here at
// the driver, above every stage whose forms they hold; the stages call through Kernels().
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

// The fallback for every level KernelsFor does not match; each slot holds the plain _C form. The
// designated initializers must follow the member order of KernelTable.
constexpr KernelTable kPlain = {
    .smoothImage = SmoothImage_C,
    .blockRowSums = BlockRowSums_C,
    .foregroundStats = ForegroundStats_C,
    .gradientSumsRow = GradientSumsRow_C,
    .smoothUnitPairs = SmoothUnitPairs_C,
    .ridgeSignature = RidgeSignature_C,
    .signaturePeriods = SignaturePeriods_C,
    .gaborFilter9x9 = GaborFilter9x9_C,
    .gaborFilter11x11 = GaborFilter11x11_C,
    .binarizeRidges = BinarizeRidges_C,
    .fillRidgeHoles = FillRidgeHoles_C,
    .thinRidges = ThinRidges_C,
    .cleanSkeleton = CleanSkeleton_C,
    .scanCandidates = ScanCandidates_C,
    .mapGreyLevels = MapGreyLevels_C,
    .unitPairsRow = UnitPairsRow_C,
    .orientTurnSum = OrientTurnSum_C,
};

#if defined(__x86_64__)
// Compiled only on x86_64; each slot holds an _AVX2 form, and kAvx512 reuses some of these for the
// slots that have no AVX512 form.
constexpr KernelTable kAvx2 = {
    .smoothImage = SmoothImage_AVX2,
    .blockRowSums = BlockRowSums_AVX2,
    .foregroundStats = ForegroundStats_AVX2,
    .gradientSumsRow = GradientSumsRow_AVX2,
    .smoothUnitPairs = SmoothUnitPairs_AVX2,
    .ridgeSignature = RidgeSignature_AVX2,
    .signaturePeriods = SignaturePeriods_AVX2,
    .gaborFilter9x9 = GaborFilter9x9_AVX2,
    .gaborFilter11x11 = GaborFilter11x11_AVX2,
    .binarizeRidges = BinarizeRidges_AVX2,
    .fillRidgeHoles = FillRidgeHoles_AVX2,
    .thinRidges = ThinRidges_AVX2,
    .cleanSkeleton = CleanSkeleton_AVX2,
    .scanCandidates = ScanCandidates_AVX2,
    .mapGreyLevels = MapGreyLevels_AVX2,
    .unitPairsRow = UnitPairsRow_AVX2,
    .orientTurnSum = OrientTurnSum_AVX2,
};

// The kernels without a wider form keep their AVX2 one.
constexpr KernelTable kAvx512 = {
    .smoothImage = SmoothImage_AVX512,
    .blockRowSums = BlockRowSums_AVX512,
    .foregroundStats = ForegroundStats_AVX512,
    .gradientSumsRow = GradientSumsRow_AVX512,
    .smoothUnitPairs = SmoothUnitPairs_AVX512,
    .ridgeSignature = RidgeSignature_AVX512,
    .signaturePeriods = SignaturePeriods_AVX512,
    .gaborFilter9x9 = GaborFilter9x9_AVX512,
    .gaborFilter11x11 = GaborFilter11x11_AVX512,
    .binarizeRidges = BinarizeRidges_AVX2,
    .fillRidgeHoles = FillRidgeHoles_AVX512,
    .thinRidges = ThinRidges_AVX512,
    .cleanSkeleton = CleanSkeleton_AVX2,
    .scanCandidates = ScanCandidates_AVX2,
    .mapGreyLevels = MapGreyLevels_AVX512,
    .unitPairsRow = UnitPairsRow_AVX512,
    .orientTurnSum = OrientTurnSum_AVX2,
};
#endif

#if defined(__aarch64__)
// The kernels without a NEON form keep their plain one.
constexpr KernelTable kNeon = {
    .smoothImage = SmoothImage_NEON,
    .blockRowSums = BlockRowSums_C,
    .foregroundStats = ForegroundStats_C,
    .gradientSumsRow = GradientSumsRow_NEON,
    .smoothUnitPairs = SmoothUnitPairs_NEON,
    .ridgeSignature = RidgeSignature_NEON,
    .signaturePeriods = SignaturePeriods_NEON,
    .gaborFilter9x9 = GaborFilter9x9_NEON,
    .gaborFilter11x11 = GaborFilter11x11_NEON,
    .binarizeRidges = BinarizeRidges_NEON,
    .fillRidgeHoles = FillRidgeHoles_C,
    .thinRidges = ThinRidges_NEON,
    .cleanSkeleton = CleanSkeleton_C,
    .scanCandidates = ScanCandidates_C,
    .mapGreyLevels = MapGreyLevels_NEON,
    .unitPairsRow = UnitPairsRow_C,
    .orientTurnSum = OrientTurnSum_C,
};
#endif

}  // namespace

// A level whose case is not compiled on this architecture falls to default and gets kPlain, for
// example Neon on x86_64.
const KernelTable& KernelsFor(CpuLevel level) {
    switch (level) {
#if defined(__aarch64__)
        case CpuLevel::Neon: return kNeon;
#endif
#if defined(__x86_64__)
        case CpuLevel::Avx512: return kAvx512;
        case CpuLevel::Avx2: return kAvx2;
#endif
        default: break;
    }
    return kPlain;
}

// The level is looked up again on every call through CurrentCpuLevel for the Extractor set.
// OrientSmoothness reaches orientTurnSum this way, so OrientTurnSum_C and OrientTurnSum_AVX2 must
// return the same sum for any map.
const KernelTable& Kernels() { return KernelsFor(CurrentCpuLevel(KernelSet::Extractor)); }

}  // namespace revad
