/*
 * Runs the extractor stages in a fixed order on one image, overwritten in place, each stage using
 * what earlier ones left in the image and in PipelineState. The segmentation centroid feeds
 * FindRefPoint. The fields are estimated twice, the second time on the 9x9-filtered image, and the
 * 11x11 filter and the reference point use that second map. After every step an optional observer
 * is handed the image and the state, and the minutiae report is filled only while one is present.
 */
#include "pipeline/gen_char_pipeline.h"

#include "enhance/binarize_ridges.h"
#include "enhance/clean_skeleton.h"
#include "enhance/fill_ridge_holes.h"
#include "enhance/gabor_filter.h"
#include "enhance/thin_ridges.h"
#include "minutiae/extract_char_file.h"
#include "prep/estimate_fields.h"
#include "prep/normalize_grey.h"
#include "prep/segment_blocks.h"
#include "prep/smooth_image.h"
#include "refpoint/find_ref_point.h"

namespace revad {

namespace {
// A null observer means no callback at all, so an unobserved run makes no extra calls.
inline void notify(StageObserver* observe, Step step, const uint8_t* image, const PipelineState& s) {
    if (observe != nullptr) observe->OnStep(step, image, s);
}
}  // namespace

int GenCharPipeline(uint8_t* image, uint8_t* charFile, PipelineState& s, StageObserver* observe) {
    const StageImage grey(image);
    // Observers receive the raw image pointer, not grey, after each stage.
    SmoothImage(grey);                                                     notify(observe, Step::Smooth, image, s);
    s.segmentPercent = SegmentBlocks(grey, s.blockMask, &s.centroidX, &s.centroidY);
                                                                            notify(observe, Step::Segment, image, s);
    NormalizeGrey(grey, s.blockMask);                                      notify(observe, Step::Normalize, image, s);
    EstimateFields(grey, s.orientMap, s.periodMap, s.blockMask);           notify(observe, Step::Fields1, image, s);
    GaborFilter9x9(grey, s.orientMap);                                     notify(observe, Step::Gabor9, image, s);
    // Re-estimated after the 9x9 pass so the 11x11 filter gets a period map drawn from the
    // filtered image.
    EstimateFields(grey, s.orientMap, s.periodMap, s.blockMask);           notify(observe, Step::Fields2, image, s);
    GaborFilter11x11(grey, s.orientMap, s.periodMap);                      notify(observe, Step::Gabor11, image, s);
    // Depends on the centroid from SegmentBlocks and the orientation map from the second estimate,
    // so it must stay after both.
    s.coreCount = FindRefPoint(s.orientMap, s.blockMask, s.centroidX, s.centroidY, &s.refPoint);
                                                                            notify(observe, Step::RefPoint, image, s);
    BinarizeRidges(grey, s.orientMap);                                     notify(observe, Step::Binarize, image, s);
    FillRidgeHoles(grey);                                                  notify(observe, Step::Fill, image, s);
    ThinRidges(grey);                                                      notify(observe, Step::Thin, image, s);
    CleanSkeleton(grey);                                                   notify(observe, Step::Clean, image, s);
    // Without an observer the report pointer is null, and s.minutiae is left as it was.
    s.result = ExtractCharFile(grey, charFile, s.orientMap, s.blockMask, s.refPoint,
                               observe != nullptr ? &s.minutiae : nullptr);
                                                                            notify(observe, Step::Extract, image, s);
    // The same value also stays in s.result for observers.
    return s.result;
}

}  // namespace revad
