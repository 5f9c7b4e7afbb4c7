/*
 * Puts a loaded grey image into the fixed kImageWidth x kImageHeight frame the pipeline works on.
 * FramePrint takes its resolution from ChooseDpi and resamples to kPipelineDpi with
 * stb_image_resize when the two differ. FindPrintCentre then locates the ridged area and the
 * surround's grey. FramePrint copies a window centred on that area, filling positions outside the
 * image with the grey. It returns the chosen resolution, sizes, origin and a one-line note
 * describing each change it made.
 */
#include "io/print_frame.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace revad::io {

namespace {

// Side of the square blocks measured for texture. Partial blocks at the right and bottom edges are
// skipped.
constexpr int kProbeBlock = 16;

// Takes a copy because nth_element reorders it. For even sizes it returns the upper middle value.
// Callers pass a non-empty vector.
int Median(std::vector<int> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Start of the target window along one axis: centred on the print, but never
// leaving a side of the image unused when the image is bigger, nor cutting it
// when it is smaller.
int WindowOrigin(int centre, int size, int target) {
    // Worked example with target 256: size 400 gives lo 0 and hi 144, so centre 100 (start -28)
    // clamps to 0. Size 200 gives lo -56 and hi 0, so centre 100 starts at -28 and pads 28 on each
    // side.
    const int lo = std::min(0, size - target), hi = std::max(0, size - target);
    return std::clamp(centre - target / 2, lo, hi);
}

}  // namespace

// A declared --dpi wins even if implausible. Otherwise the header values are rounded and used only
// when both axes lie in the plausible range; else kPipelineDpi is assumed.
void ChooseDpi(const LoadedImage& image, int declaredDpi, int* dpiX, int* dpiY, const char** source) {
    *dpiX = *dpiY = kPipelineDpi;
    *source = "assumed";
    if (declaredDpi > 0) {
        *dpiX = *dpiY = declaredDpi;
        *source = "--dpi";
        return;
    }
    const long x = std::lround(image.headerDpiX), y = std::lround(image.headerDpiY);
    auto plausible = [](long d) { return d >= kMinPlausibleDpi && d <= kMaxPlausibleDpi; };
    if (plausible(x) && plausible(y)) {
        *dpiX = int(x);
        *dpiY = int(y);
        *source = "file header";
    }
}

// Every whole 16 x 16 block gets a mean and a standard deviation. Blocks at or above the threshold
// count as print, and their centres are averaged. The background is the median mean of the other
// blocks or, when every block is textured, the median of the border pixels (corners counted
// twice). With no whole block, the centre stays at the middle.
void FindPrintCentre(const uint8_t* pixels, int width, int height, int* centreX, int* centreY, int* background) {
    *centreX = width / 2;
    *centreY = height / 2;
    struct Block {
        int cx, cy, mean;
        double spread;
    };
    std::vector<Block> blocks;
    for (int by = 0; by + kProbeBlock <= height; by += kProbeBlock)
        for (int bx = 0; bx + kProbeBlock <= width; bx += kProbeBlock) {
            double sum = 0, sum2 = 0;
            for (int y = by; y < by + kProbeBlock; ++y)
                for (int x = bx; x < bx + kProbeBlock; ++x) {
                    const double v = pixels[size_t(y) * width + x];
                    sum += v;
                    sum2 += v * v;
                }
            const double n = kProbeBlock * kProbeBlock, mean = sum / n;
            blocks.push_back({bx + kProbeBlock / 2, by + kProbeBlock / 2, int(mean + 0.5),
                              std::sqrt(std::max(0.0, sum2 / n - mean * mean))});
        }
    // Ridges make strong texture; the surround of a print is flat.
    double threshold = 8;
    if (!blocks.empty()) {
        std::vector<double> spreads;
        for (const Block& b : blocks) spreads.push_back(b.spread);
        std::sort(spreads.begin(), spreads.end());
        // Relative to the 90th-percentile spread, so contrast differences between scanners matter
        // less. For example, a percentile of 40 gives a threshold of max(8, 12) = 12.
        threshold = std::max(threshold, 0.3 * spreads[spreads.size() * 9 / 10]);
    }
    long sumX = 0, sumY = 0, count = 0;
    std::vector<int> flatMeans;
    for (const Block& b : blocks) {
        if (b.spread >= threshold) {
            sumX += b.cx;
            sumY += b.cy;
            ++count;
        } else {
            flatMeans.push_back(b.mean);
        }
    }
    if (count > 0) {
        *centreX = int(sumX / count);
        *centreY = int(sumY / count);
    }
    if (!flatMeans.empty()) {
        *background = Median(flatMeans);
        return;
    }
    std::vector<int> border;
    for (int x = 0; x < width; ++x) {
        border.push_back(pixels[x]);
        border.push_back(pixels[size_t(height - 1) * width + x]);
    }
    for (int y = 0; y < height; ++y) {
        border.push_back(pixels[size_t(y) * width]);
        border.push_back(pixels[size_t(y) * width + width - 1]);
    }
    *background = border.empty() ? 255 : Median(border);
}

bool FramePrint(const LoadedImage& image, const FrameOptions& options, PrintFrame* frame, std::string* error) {
    const GreyImage& in = image.grey;
    frame->sourceWidth = in.width;
    frame->sourceHeight = in.height;
    ChooseDpi(image, options.declaredDpi, &frame->dpiX, &frame->dpiY, &frame->dpiSource);
    frame->dpiNote.clear();
    // The larger axis is used, so one implausible axis is enough for the note.
    const long headerDpi = std::lround(std::max(image.headerDpiX, image.headerDpiY));
    // Finer than any fingerprint scanner: more likely a wrong header than a real scan, but worth saying.
    if (options.declaredDpi == 0 && headerDpi > kMaxPlausibleDpi)
        frame->dpiNote = "the file says " + std::to_string(headerDpi) + " dpi, above " +
                         std::to_string(kMaxPlausibleDpi) + ": read as " + std::to_string(kPipelineDpi) +
                         " dpi (--dpi sets the resolution)";

    const uint8_t* pixels = in.pixels.data();
    int w = in.width, h = in.height;
    std::vector<uint8_t> scaled;
    const bool resample = frame->dpiX != kPipelineDpi || frame->dpiY != kPipelineDpi;
    if (resample) {
        // Each side scales by kPipelineDpi over its own dpi, rounded and at least 1. An image at
        // twice the pipeline resolution halves, so 800 x 1000 becomes 400 x 500.
        w = std::max(1, int(std::lround(double(in.width) * kPipelineDpi / frame->dpiX)));
        h = std::max(1, int(std::lround(double(in.height) * kPipelineDpi / frame->dpiY)));
        scaled.resize(size_t(w) * size_t(h));
        // Stride 0 means tightly packed rows; the last argument is the single grey channel.
        if (!stbir_resize_uint8(in.pixels.data(), in.width, in.height, 0, scaled.data(), w, h, 0, 1)) {
            *error = "cannot resample the image";
            return false;
        }
        pixels = scaled.data();
    }
    frame->scaledWidth = w;
    frame->scaledHeight = h;

    const std::string size = std::to_string(in.width) + " x " + std::to_string(in.height);
    const std::string dpi = frame->dpiX == frame->dpiY
                                ? std::to_string(frame->dpiX) + " dpi"
                                : std::to_string(frame->dpiX) + " x " + std::to_string(frame->dpiY) + " dpi";
    const bool fits = w == kImageWidth && h == kImageHeight;
    // Exact mode refuses any image that would need resampling, cropping or padding.
    if (options.exact && (!fits || resample)) {
        *error = size + " at " + dpi + " (" + frame->dpiSource + "), not 256 x 288 at 500 dpi";
        return false;
    }

    int centreX = w / 2, centreY = h / 2;
    // Measured on the resampled pixels, so the centre and origin are in scaled coordinates.
    FindPrintCentre(pixels, w, h, &centreX, &centreY, &frame->background);
    frame->originX = fits ? 0 : WindowOrigin(centreX, w, kImageWidth);
    frame->originY = fits ? 0 : WindowOrigin(centreY, h, kImageHeight);
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            const int sx = x + frame->originX, sy = y + frame->originY;
            // Positions outside the image take the background grey, so padding blends with the
            // surround.
            frame->pixels[PixelIndex(x, y)] = sx >= 0 && sx < w && sy >= 0 && sy < h
                                                  ? pixels[size_t(sy) * w + sx]
                                                  : uint8_t(frame->background);
        }

    frame->changed = resample || !fits;
    frame->note.clear();
    if (frame->changed) {
        frame->note = size + " at " + dpi + " (" + frame->dpiSource + ")";
        if (resample)
            frame->note += ", resampled to 500 dpi (" + std::to_string(w) + " x " + std::to_string(h) + ")";
        if (!fits) {
            // Both can hold, for example for an image wider but shorter than the frame.
            const bool crop = w > kImageWidth || h > kImageHeight;
            const bool pad = w < kImageWidth || h < kImageHeight;
            frame->note += std::string(", ") + (crop && pad ? "cropped and padded" : crop ? "cropped" : "padded") +
                           " to 256 x 288 around the print centre (" + std::to_string(centreX) + ", " +
                           std::to_string(centreY) + ")";
            if (pad) frame->note += ", padding grey " + std::to_string(frame->background);
        }
    }
    return true;
}

}  // namespace revad::io
