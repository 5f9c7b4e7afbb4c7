/*
 * Checks the output name's extension, loads the input as a grey image and writes it as WSQ, PNG or
 * binary PGM, chosen by that extension. Each failure returns false and leaves a message in *error,
 * prefixed with the input or output path.
 */
#include "batch/convert_image.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "report/canvas.h"
#include "io/image_file.h"
#include "io/output_file.h"
#include "wsq/wsq_encoder.h"

namespace revad::tooling {

namespace {

// The name is taken by value so it can be lowercased without touching the caller's string, and ext
// must be given in lower case. For example, "Scan.PNG" becomes "scan.png" and matches ".png". The
// name must be strictly longer than ext, so a bare ".png" does not match.
bool HasExtension(std::string name, const std::string& ext) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace

std::string ConvertOutputProblem(const std::string& output) {
    if (HasExtension(output, ".png") || HasExtension(output, ".pgm") || HasExtension(output, ".wsq")) return {};
    return "the output must end in .pgm, .png or .wsq";
}

bool ConvertImage(const std::string& input, const std::string& output, double bitrate, std::string* error) {
    // When neither flag is set and the extension check passes, the output is PGM.
    const bool png = HasExtension(output, ".png"), toWsq = HasExtension(output, ".wsq");
    *error = ConvertOutputProblem(output);
    if (!error->empty()) return false;
    io::LoadedImage image;
    if (!io::LoadImageFile(input, &image, error)) {
        *error = input + ": " + *error;
        return false;
    }
    const io::GreyImage& g = image.grey;
    std::vector<uint8_t> bytes;
    if (toWsq) {
        // Prints without a resolution in their header are taken at the 500 ppi the tool assumes.
        const double dpi = image.headerDpiX > 0 && image.headerDpiX <= 100000 ? image.headerDpiX : 500;
        if (!revad::wsq::EncodeWsq(g.pixels.data(), g.width, g.height, int(dpi + 0.5), bitrate, &bytes, error)) {
            *error = input + ": " + *error;
            return false;
        }
    } else if (png) {
        bytes = EncodeGreyPng(g.pixels.data(), g.width, g.height);
    } else {
        // Binary PGM is this header followed by every byte of g.pixels. For 256 x 288 the header
        // is "P5\n256 288\n255\n".
        const std::string header = "P5\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n";
        bytes.assign(header.begin(), header.end());
        bytes.insert(bytes.end(), g.pixels.begin(), g.pixels.end());
    }
    if (!io::WriteFileAtomically(output, bytes, error)) {
        *error = output + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace revad::tooling
