#pragma once
// The pipeline driver and the state one pipeline instance works on.
#include <cstdint>

#include "common/block_maps.h"
#include "common/image.h"
#include "common/ref_point.h"
#include "minutiae/minutia_lists.h"

namespace revad {

// Everything one run of the pipeline shares between its stages. QF_GenChar uses
// one process-wide instance; batch workers may own one each.
struct PipelineState {
    BlockMask blockMask;
    OrientMap orientMap;
    PeriodMap periodMap;
    RefPoint refPoint;
    int centroidX = 0;
    int centroidY = 0;
    // Results the driver discards, kept for observers.
    int segmentPercent = 0;
    int coreCount = 0;
    int result = 0;
    MinutiaeReport minutiae;  // filled only while an observer watches
};

enum class Step {
    Smooth = 1,
    Segment,
    Normalize,
    Fields1,
    Gabor9,
    Fields2,
    Gabor11,
    RefPoint,
    Binarize,
    Fill,
    Thin,
    Clean,
    Extract,
};

// Sees the image and the state after every step; the stages never know about it.
class StageObserver {
public:
    virtual ~StageObserver() = default;
    virtual void OnStep(Step step, const uint8_t* image, const PipelineState& state) = 0;
};

// Runs the thirteen steps on the image (overwritten in place) and returns the
// result of the extraction: 1 character file written, 0 failure.
int GenCharPipeline(uint8_t* image, uint8_t* charFile, PipelineState& s, StageObserver* observe = nullptr);

}  // namespace revad
