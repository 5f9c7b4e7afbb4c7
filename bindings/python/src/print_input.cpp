/*
 * Turns a raw grey array, an image file path or encoded bytes into an io::LoadedImage, then hands
 * each to one shared helper. The helper asks io::FramePrint for the fixed-size frame and copies
 * its pixels and window placement into a FramedPrint. The array path checks the side limit itself;
 * the file and byte paths rely on the loaders. In each case && stops at the first failure, with
 * its reason left in *error.
 */
#include "print_input.h"

#include <memory>

#include "common/image.h"
#include "io/image_file.h"
#include "io/print_frame.h"

namespace revad::python {

namespace {
bool Frame(const io::LoadedImage& image, int dpi, bool exact, FramedPrint* out, std::string* error) {
    io::FrameOptions options;
    options.declaredDpi = dpi;
    options.exact = exact;
    auto framed = std::make_unique<io::PrintFrame>();
    if (!io::FramePrint(image, options, framed.get(), error)) return false;
    // out->pixels always gets exactly kImageSize bytes, whatever the input's size.
    out->pixels.assign(framed->pixels, framed->pixels + kImageSize);
    const io::PrintFrame& f = *framed;
    // Aggregate initialisation is positional, so these follow SourceInfo's field order; the name
    // is left empty.
    out->source = {"",           f.sourceWidth, f.sourceHeight, f.dpiX,    f.dpiY,
                   f.dpiSource,  f.scaledWidth, f.scaledHeight, f.originX, f.originY};
    return true;
}
}  // namespace

bool FrameArray(const uint8_t* grey, int width, int height, int dpi, bool exact, FramedPrint* frame,
                std::string* error) {
    // Only the upper bound is checked here, and grey must hold width * height bytes.
    if (width > io::kMaxImageSide || height > io::kMaxImageSide) {
        *error = "image is " + std::to_string(width) + " x " + std::to_string(height) + ", larger than " +
                 std::to_string(io::kMaxImageSide) + " on a side";
        return false;
    }
    io::LoadedImage image;
    image.grey.width = width;
    image.grey.height = height;
    // Widening to size_t before the multiply keeps the product out of int arithmetic.
    image.grey.pixels.assign(grey, grey + size_t(width) * height);
    return Frame(image, dpi, exact, frame, error);
}

bool FrameFile(const std::string& path, int dpi, bool exact, FramedPrint* frame, std::string* error) {
    io::LoadedImage image;
    return io::LoadImageFile(path, &image, error) && Frame(image, dpi, exact, frame, error);
}

bool FrameBytes(const uint8_t* data, size_t size, int dpi, bool exact, FramedPrint* frame, std::string* error) {
    io::LoadedImage image;
    return io::DecodeImage("", data, size, &image, error) && Frame(image, dpi, exact, frame, error);
}

}  // namespace revad::python
