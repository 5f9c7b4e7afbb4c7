#pragma once
// Pictures of results: the overlay of one extraction, and viewable PNGs of
// every pipeline step.
#include <string>

#include "pipeline/gen_char_pipeline.h"
#include "pipeline/stage_outputs.h"
#include "report/canvas.h"
#include "template_formats.h"

namespace revad::tooling {

// The print with the fingerprint-area outline, the minutiae (ending circles,
// bifurcation squares, a stroke along the direction, pale and short when the
// quality is low; grey at the edge of the fingerprint area, where a ridge
// meeting the outline can pass for a minutia; brown circles for a kind the
// template does not record), the cores and the delta, and a legend. verdict,
// when not empty, replaces the legend's summary line.
Canvas DrawOverlay(const uint8_t* print, const uint8_t* blockMask, const formats::CharTemplate& t, bool extracted,
                   const std::string& verdict = "");

// Writes NN-name.png views of the stage outputs that have one, beside the stage dump files.
class PngStageDumper : public StageObserver {
public:
    explicit PngStageDumper(std::string dir) : dir_(std::move(dir)) {}
    // Call before the pipeline: the window it starts from.
    void Input(const uint8_t* image);
    void OnStep(Step step, const uint8_t* image, const PipelineState& state) override;
    void Finish(const uint8_t* charFile, int result, const PipelineState& state);
    bool ok() const { return ok_; }
    const std::string& firstError() const { return error_; }

private:
    static std::string ViewName(const StageOutput& output);
    void Save(const std::string& name, const Canvas& canvas);
    std::string dir_;
    uint8_t smoothed_[kImageSize] = {};
    bool ok_ = true;
    std::string error_;
};

}  // namespace revad::tooling
