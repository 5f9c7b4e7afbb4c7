#pragma once
// Brings a loaded image to what the pipeline takes: 500 dpi, 256 x 288, the
// print in the middle.
#include <cstdint>
#include <string>

#include "common/image.h"
#include "io/image_file.h"

namespace revad::io {

inline constexpr int kPipelineDpi = 500;
// Resolutions a caller may declare: from a coarse scan to four times a fine one.
inline constexpr int kMinDeclaredDpi = 100;
inline constexpr int kMaxDeclaredDpi = 2400;

struct FrameOptions {
    int declaredDpi = 0;  // --dpi; 0 when not given
    bool exact = false;   // refuse anything but 256 x 288 at 500 dpi instead of resampling, cropping or padding
};

struct PrintFrame {
    uint8_t pixels[kImageSize];
    int dpiX = kPipelineDpi, dpiY = kPipelineDpi;
    const char* dpiSource = "assumed";  // "--dpi", "file header" or "assumed"
    int sourceWidth = 0, sourceHeight = 0;
    int scaledWidth = 0, scaledHeight = 0;  // after resampling to 500 dpi
    // Where the 256 x 288 window starts in the resampled image; negative values
    // are padding.
    int originX = 0, originY = 0;
    int background = 255;
    bool changed = false;  // resampled, cropped or padded
    std::string note;      // one line saying what was done, empty when nothing
    std::string dpiNote;   // a resolution in the file that was not believed, empty when none
};

// The resolution to use for an image: --dpi, else a plausible header value, else 500.
void ChooseDpi(const LoadedImage& image, int declaredDpi, int* dpiX, int* dpiY, const char** source);

bool FramePrint(const LoadedImage& image, const FrameOptions& options, PrintFrame* frame, std::string* error);

// Centre of the textured (ridge) area and the level of the flat surround.
void FindPrintCentre(const uint8_t* pixels, int width, int height, int* centreX, int* centreY, int* background);

}  // namespace revad::io
