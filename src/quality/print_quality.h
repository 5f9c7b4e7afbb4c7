#pragma once
// Capture quality of one print: a score 0..100 (higher: more likely to match)
// and the faults a terminal can ask the user to fix, measured from the grey
// image that went into the pipeline and what the pipeline left in its state.
// Nothing here changes the pipeline or its character file.
#include <cstdint>

#include "pipeline/gen_char_pipeline.h"

namespace revad {

// Below this image score a template is taken for a picture of something other
// than a fingerprint (noise, a blank scan): fingerprints score from the high
// forties up, noise below thirty.
inline constexpr int kNotAPrintImageScore = 32;

// The ridge period, in pixels, of a typical finger at 500 dpi.
inline constexpr double kNominalRidgePeriod = 9.0;

// Faults, one bit each; a print may have several.
enum QualityFlag : unsigned {
    kQualityTooSmall = 1u << 0,         // little print in the window
    kQualityLowContrast = 1u << 1,      // ridges faint against valleys
    kQualityWrongResolution = 1u << 2,  // ridge spacing far from 500 dpi
    kQualityInverted = 1u << 3,         // light ridges on a dark background
    kQualityNotAPrint = 1u << 4,        // image score below kNotAPrintImageScore
};
inline constexpr int kQualityFlagCount = 5;

// The measures the score is made of, each on its own scale.
struct QualityFeatures {
    double foreground = 0;       // share of the window's blocks that are print, 0..1
    double offCentre = 0;        // the print's centroid from the window's centre, in half-diagonals
    double coherence = 0;        // mean gradient coherence at the sites of the print, 0..1
    double certain = 0;          // share of those sites with a clear orientation
    double contrast = 0;         // median grey standard deviation of print blocks
    double clarity = 0;          // mean autocorrelation of ridge profiles at their period, -1..1
    double ridgePeriod = 0;      // median ridge period in pixels; 0 when no profile had one
    int periodProfiles = 0;      // profiles that gave a period
    double periodAgreement = 0;  // share of print blocks with their neighbours' period class
    double orientAgreement = 0;  // share of print blocks within one code of their neighbours' orientation
    double minutiae = 0;         // in the character file
    double minutiaQuality = 0;   // their mean grade, 0..15
    double bifurcationShare = 0;
    double imageScore = 0;
    double backgroundLift = 0;   // mean grey of background blocks less that of print blocks
    double darkShare = 0;        // share of ridge-profile samples below their mean
    double skew = 0;             // mean skewness of the grey levels of print blocks
    double longPeriods = 0;      // share of the clear periods above the longest at 500 dpi
    double shortPeriods = 0;     // share of them below the shortest
    double edgeSharpness = 0;    // median of the largest step between neighbouring profile samples, over the profile's range
    double edgeShare = 0;        // share of the blocks on the window's edge that are print: a print cut by the border
    double coreOffset = 0;       // the first core from the window's centre, in half-diagonals
    double centralMinutiae = 0;  // minutiae of high grade within a quarter of the window's width of its centre
};

struct PrintQuality {
    int score = 0;       // 0..100
    unsigned flags = 0;  // QualityFlag bits
    int likelyDpi = 0;   // with kQualityWrongResolution: the resolution the ridge spacing suggests
    QualityFeatures features;
};

// grey: the 256 x 288 image as given to GenCharPipeline (before it was
// overwritten); state, charFile and result: what that run left.
void MeasureQuality(const uint8_t* grey, const PipelineState& state, const uint8_t* charFile, int result,
                    PrintQuality* out);

// The score of a set of measures and flags, from the fitted weights.
int QualityScore(const QualityFeatures& features, unsigned flags);

// The reason code of one flag bit ("too_small", ...); "" for others.
const char* QualityFlagName(unsigned flag);
// A one-line message for one flag bit; likelyDpi fills in the resolution.
const char* QualityFlagMessage(unsigned flag);

}  // namespace revad
