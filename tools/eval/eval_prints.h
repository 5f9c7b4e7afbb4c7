#pragma once
// Prints for comparison: an image file is extracted on the way in, a template
// file is read as it is; and the pictures of a comparison, the two overlays side
// by side with the paired minutiae joined.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "report/canvas.h"
#include "match/matcher.h"
#include "io/print_frame.h"

namespace revad::tooling {

// Whether a file name has the extension of a template the matcher reads.
bool HasTemplateExtension(const std::string& name);

struct ComparedPrint {
    std::string path;
    bool image = false;      // extracted here, not read as a template
    bool read = false;       // an image decoded or a template parsed, whether or not it has minutiae
    bool usable = false;     // has minutiae to compare
    std::string error;       // why not, one line
    match::Prepared prepared;  // never null; empty when not usable
    int minutiae = 0;
    int imageScore = -1;  // -1 when the file does not say
    int quality = -1;     // capture quality 0..100 of an image; -1 for a template file
};

// Reads or extracts one print. `state` is the caller's, one per thread.
ComparedPrint LoadComparedPrint(const std::string& path, const io::FrameOptions& frame, PipelineState& state);

// The overlay of one print: its image with what was found, or for a template
// file its minutiae on a blank frame. *parsed gets the minutiae the matcher saw,
// in its order, for joining pairs.
Canvas DrawPrintOverlay(const std::string& path, const io::FrameOptions& frame, PipelineState& state,
                        match::Template* parsed);

// The legend line of a template file's overlay, in what its format records:
// the kinds (an .xyt line has none: "kind unknown"), and the image score of a
// character file or the finger quality of an ISO or ANSI record.
std::string TemplateSummary(const match::Template& t);

// Both overlays side by side under a caption, a line joining each pair of
// minutiae the matcher paired.
Canvas DrawComparison(const std::string& pathA, const std::string& pathB, const match::Comparison& comparison,
                      const std::string& caption, const io::FrameOptions& frame, PipelineState& state);

// A smaller copy, averaging the pixels each new pixel covers.
Canvas Shrink(const Canvas& canvas, int width);
std::vector<uint8_t> EncodeJpeg(const Canvas& canvas, int quality);

}  // namespace revad::tooling

namespace revad::tooling {

// `revad show A B -o PICTURE.png`: one comparison drawn, its score printed.
int RunShow(const std::string& pathA, const std::string& pathB, const std::string& output, const io::FrameOptions& frame,
            std::FILE* out, std::FILE* err);

}  // namespace revad::tooling
