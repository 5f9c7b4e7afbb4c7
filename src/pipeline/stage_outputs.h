#pragma once
// What one run of the pipeline leaves to look at: one row per output, in the
// order the steps make them. The stage dumps, their pictures and Python's dump
// all take their names and contents from this table.
#include <cstdint>
#include <span>
#include <string_view>

#include "pipeline/gen_char_pipeline.h"

namespace revad {

enum class Picture : uint8_t {
    GreyImage,     // 256 x 288, 0..255
    BinaryImage,   // 256 x 288, 0 ridge or 1 valley
    BlockMap,      // 32 x 36, one value per 8 x 8 block
    Record,        // a few named numbers
    MinutiaeList,  // the detector's candidates, kept records and chosen minutiae
    CharFile,      // the 256 bytes of the result
    Overlay,       // the result drawn over the print; only among the viewable pictures
};

// Which part of the run an output copies.
enum class Source : uint8_t {
    Input,  // the framed window, before the first step
    Image,  // the image as the step left it
    BlockMask,
    OrientMap,
    PeriodMap,
    Segment,   // centroid and foreground percentage
    RefPoint,  // cores, delta and the number of cores
    Minutiae,
    CharFile,
    Result,  // 1 character file written, 0 failure
};

struct StageOutput {
    int step;               // the Step that makes it; 0 for the input
    std::string_view name;  // the dump file's name without its extension; Python's key
    Picture picture;
    Source source;
    int maxValue;  // images and maps: the largest value they hold
    bool view;     // the viewable pictures include NAME.png
};

constexpr int kInputStep = 0;

constexpr int StepNumber(Step s) { return int(s); }

inline constexpr StageOutput kStageOutputs[] = {
    {kInputStep, "00-input", Picture::GreyImage, Source::Input, 255, true},
    {StepNumber(Step::Smooth), "01-smooth", Picture::GreyImage, Source::Image, 255, true},
    {StepNumber(Step::Segment), "02-blockmask", Picture::BlockMap, Source::BlockMask, 1, true},
    {StepNumber(Step::Segment), "02-segment", Picture::Record, Source::Segment, 0, false},
    {StepNumber(Step::Normalize), "03-normalize", Picture::GreyImage, Source::Image, 255, true},
    {StepNumber(Step::Fields1), "04-orientmap", Picture::BlockMap, Source::OrientMap, 8, true},
    {StepNumber(Step::Fields1), "04-periodmap", Picture::BlockMap, Source::PeriodMap, 2, true},
    {StepNumber(Step::Gabor9), "05-gabor9", Picture::GreyImage, Source::Image, 255, true},
    {StepNumber(Step::Fields2), "06-orientmap", Picture::BlockMap, Source::OrientMap, 8, true},
    {StepNumber(Step::Fields2), "06-periodmap", Picture::BlockMap, Source::PeriodMap, 2, true},
    {StepNumber(Step::Gabor11), "07-gabor11", Picture::GreyImage, Source::Image, 255, true},
    {StepNumber(Step::RefPoint), "08-refpoint", Picture::Record, Source::RefPoint, 0, true},
    {StepNumber(Step::Binarize), "09-binarize", Picture::BinaryImage, Source::Image, 1, true},
    {StepNumber(Step::Fill), "10-fill", Picture::BinaryImage, Source::Image, 1, true},
    {StepNumber(Step::Thin), "11-thin", Picture::BinaryImage, Source::Image, 1, true},
    {StepNumber(Step::Clean), "12-clean", Picture::BinaryImage, Source::Image, 1, true},
    {StepNumber(Step::Extract), "13-minutiae", Picture::MinutiaeList, Source::Minutiae, 0, false},
    {StepNumber(Step::Extract), "13-charfile", Picture::CharFile, Source::CharFile, 0, false},
    {StepNumber(Step::Extract), "13-result", Picture::Record, Source::Result, 0, false},
    {StepNumber(Step::Extract), "13-overlay", Picture::Overlay, Source::CharFile, 0, true},
};

// The rows one step makes, in table order.
constexpr std::span<const StageOutput> OutputsOf(int step) {
    const StageOutput* first = std::begin(kStageOutputs);
    while (first != std::end(kStageOutputs) && first->step != step) ++first;
    const StageOutput* last = first;
    while (last != std::end(kStageOutputs) && last->step == step) ++last;
    return {first, last};
}

constexpr std::span<const StageOutput> OutputsOf(Step step) { return OutputsOf(StepNumber(step)); }

// The extension of the dump file: a PGM for pictures of values, JSON for
// records and lists, the bytes themselves for the character file.
constexpr std::string_view FileExtension(Picture p) {
    switch (p) {
        case Picture::GreyImage:
        case Picture::BinaryImage:
        case Picture::BlockMap: return ".pgm";
        case Picture::Record:
        case Picture::MinutiaeList: return ".json";
        case Picture::CharFile: return ".bin";
        case Picture::Overlay: return ".png";
    }
    return "";
}

constexpr std::string_view PictureName(Picture p) {
    switch (p) {
        case Picture::GreyImage: return "grey image";
        case Picture::BinaryImage: return "binary image";
        case Picture::BlockMap: return "block map";
        case Picture::Record: return "record";
        case Picture::MinutiaeList: return "minutiae lists";
        case Picture::CharFile: return "character file";
        case Picture::Overlay: return "overlay";
    }
    return "";
}

// Whether the dump folder holds a data file of this output; the overlay is only drawn.
constexpr bool HasDataFile(const StageOutput& o) { return o.picture != Picture::Overlay; }

// The table's own promises: steps in order, every step present, names unique.
constexpr bool StageTableIsOrdered() {
    for (size_t i = 1; i < std::size(kStageOutputs); ++i) {
        if (kStageOutputs[i].step < kStageOutputs[i - 1].step) return false;
        for (size_t j = 0; j < i; ++j)
            if (kStageOutputs[i].name == kStageOutputs[j].name) return false;
    }
    for (int s = StepNumber(Step::Smooth); s <= StepNumber(Step::Extract); ++s)
        if (OutputsOf(s).empty()) return false;
    return true;
}
static_assert(StageTableIsOrdered());

}  // namespace revad
