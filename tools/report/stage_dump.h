#pragma once
// Writes the state after every pipeline step into a folder, one file per step.
#include <string>

#include "pipeline/gen_char_pipeline.h"
#include "pipeline/stage_outputs.h"

namespace revad::tooling {

class StageDumper : public StageObserver {
public:
    explicit StageDumper(std::string dir) : dir_(std::move(dir)) {}
    // Call before the pipeline: the window it starts from.
    void Input(const uint8_t* image);
    void OnStep(Step step, const uint8_t* image, const PipelineState& state) override;
    // Call after the pipeline: the character file and the result.
    void Finish(const uint8_t* charFile, int result);
    bool ok() const { return ok_; }
    const std::string& firstError() const { return error_; }

private:
    void Image(const std::string& name, const uint8_t* image, int maxval);
    void Map(const std::string& name, const uint8_t* map, int maxval);
    void Text(const std::string& name, const std::string& text);
    std::string dir_;
    bool ok_ = true;
    std::string error_;
};

// The file of one stage output in a dump folder: "05-gabor9.pgm".
std::string DumpFileName(const StageOutput& output);

// The minutiae lists of one extraction as JSON.
std::string MinutiaeJson(const MinutiaeReport& report);

}  // namespace revad::tooling
