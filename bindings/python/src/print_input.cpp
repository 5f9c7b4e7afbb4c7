#include "print_input.h"

#include "common/image.h"
#include "pgm.h"

namespace revad::python {

bool FrameArray(const uint8_t* grey, int width, int height, int, bool, std::vector<uint8_t>* frame,
                std::string* error) {
    if (width != kImageWidth || height != kImageHeight) {
        *error = "image is " + std::to_string(width) + " x " + std::to_string(height) + ", expected 256 x 288";
        return false;
    }
    frame->assign(grey, grey + kImageSize);
    return true;
}

bool FrameFile(const std::string& path, int dpi, bool exact, std::vector<uint8_t>* frame, std::string* error) {
    tooling::GreyImage image;
    if (!tooling::ReadPgm(path, &image, error)) return false;
    return FrameArray(image.pixels.data(), image.width, image.height, dpi, exact, frame, error);
}

}  // namespace revad::python
