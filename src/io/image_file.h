#pragma once
// Reading fingerprint images of the common file formats into 8-bit grey, with
// the scan resolution the file declares.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/pgm.h"

namespace revad::io {

// Larger images are refused from their header, before any pixel is decoded.
inline constexpr int kMaxImageSide = 4096;
// A declared resolution outside this range is a writer's default (72, 96, ...), not a scan's.
inline constexpr int kMinPlausibleDpi = 250;
inline constexpr int kMaxPlausibleDpi = 1200;
inline constexpr int kRawFileSize = 256 * 288;

// A 16-bit sample as 8 bits, rounding to nearest: the one mapping for every
// reader of deep images (PNG, TIFF, Python's 16-bit PIL images).
inline uint8_t DeepSampleTo8Bits(uint32_t sample) { return uint8_t((sample * 255 + 32767) / 65535); }

enum class ImageFormat { Unknown, Pgm, Png, Bmp, Jpeg, Tiff, Raw, Wsq, Nist };

const char* FormatName(ImageFormat format);

struct LoadedImage {
    GreyImage grey;  // maxval 255 after loading
    ImageFormat format = ImageFormat::Unknown;
    // Resolution found in the file's header, 0 when it carries none; not yet
    // checked for plausibility.
    double headerDpiX = 0;
    double headerDpiY = 0;
};

// Decodes an image held in memory. The format comes from the content; a .raw
// file has none, so the name decides for it; without a name (empty), exactly
// 256 x 288 bytes of no known format are raw pixels. LoadImageFile reads
// standard input for the path "-".
// Asked between slices of a read that may block (standard input): true gives up
// the read. A null function never gives up.
struct ReadCancel {
    bool (*cancelled)(void* context) = nullptr;
    void* context = nullptr;
    bool operator()() const { return cancelled != nullptr && cancelled(context); }
};

bool DecodeImage(const std::string& name, const uint8_t* data, size_t size, LoadedImage* image, std::string* error);
bool LoadImageFile(const std::string& path, LoadedImage* image, std::string* error, const ReadCancel& cancel = {});
// The bytes of an image file, or of standard input for "-", up to the size any
// image we read can have; false with the reason when it cannot be read.
bool ReadImageBytes(const std::string& path, std::vector<uint8_t>* data, std::string* error,
                    const ReadCancel& cancel = {});

// The resolution stored in a PNG pHYs chunk, a BMP info header or a JPEG JFIF
// segment, in dots per inch; false when the header carries none.
bool ReadHeaderDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY);

// Whether a file name has one of the extensions the tool looks for in folders.
bool HasImageExtension(const std::string& name);
// Those extensions, for messages: ".pgm .png ...".
std::string ImageExtensionList();

}  // namespace revad::io
