// Image files for librevad hosts: the same readers and framing as the revad tool.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "io/image_file.h"
#include "io/print_frame.h"
#include "revad.h"

// Opaque handle given to hosts; it owns the decoded image, and every accessor below reads its
// loaded member.
struct revad_image {
    revad::io::LoadedImage loaded;
};

namespace {

// revad_image_frame copies kImageSize bytes into a host window sized by REVAD_IMAGE_BYTES, so the
// two sizes must be equal.
static_assert(REVAD_IMAGE_BYTES == revad::kImageSize);

// Copies the text cut to error_size - 1 bytes and adds a terminator, so a 40-character message in
// a 16-byte buffer keeps 15 characters. A null options, a null buffer or a zero size writes
// nothing, which also keeps error_size - 1 from wrapping around.
void SetError(const revad_image_read_options* options, const std::string& text) {
    if (options == nullptr || options->error == nullptr || options->error_size == 0) return;
    const size_t n = std::min(text.size(), options->error_size - 1);
    std::memcpy(options->error, text.data(), n);
    options->error[n] = '\0';
}

// Matches the source label exactly. Any other label means a default dpi was used, and it is
// reported as ignored only when the file header gave a nonzero dpi anyway.
int Source(const char* dpiSource, const revad::io::LoadedImage& image) {
    if (std::strcmp(dpiSource, "file header") == 0) return REVAD_DPI_FILE;
    if (std::strcmp(dpiSource, "--dpi") == 0) return REVAD_DPI_OVERRIDE;
    return image.headerDpiX > 0 || image.headerDpiY > 0 ? REVAD_DPI_IGNORED : REVAD_DPI_DEFAULT;
}

// Bridges ReadCancel's callback to the host's own callback. The context is the options struct, and
// it is set only when options->cancelled is non-null.
bool AskCancelled(void* context) {
    const auto* options = static_cast<const revad_image_read_options*>(context);
    return options->cancelled(options->context) != 0;
}

}  // namespace

extern "C" {

REVAD_API int revad_image_read_with(const unsigned char* bytes, size_t size, const char* path,
                                    const revad_image_read_options* options, revad_image** out) {
    // Clears *out first so the host sees null on every failure path.
    if (out != nullptr) *out = nullptr;
    // Either source is enough. When bytes are given they are decoded as they are, and path then
    // only names them for DecodeImage.
    if (out == nullptr || (bytes == nullptr && path == nullptr)) return REVAD_E_NULL;
    try {
        auto image = std::make_unique<revad_image>();
        std::string error;
        revad::io::ReadCancel cancel;
        if (options != nullptr && options->cancelled != nullptr) {
            cancel.cancelled = AskCancelled;
            // The const_cast only fits ReadCancel's void* context; AskCancelled reads through a
            // const pointer again.
            cancel.context = const_cast<revad_image_read_options*>(options);
        }
        std::vector<uint8_t> file;
        if (bytes == nullptr) {
            if (!revad::io::ReadImageBytes(path, &file, &error, cancel)) {
                SetError(options, error);
                // A read that fails after the host asked to stop is reported as cancellation, not
                // as an I/O error.
                return cancel() ? REVAD_E_CANCELLED : REVAD_E_IO;
            }
            // bytes now point into file, which lives to the end of the try block, past the decode
            // below.
            bytes = file.data();
            size = file.size();
        }
        // A null path or "-" gives DecodeImage an empty name.
        const std::string name = path == nullptr || std::strcmp(path, "-") == 0 ? "" : path;
        if (!revad::io::DecodeImage(name, bytes, size, &image->loaded, &error)) {
            SetError(options, error);
            return REVAD_E_IMAGE;
        }
        *out = image.release();
        return 0;
    } catch (const std::bad_alloc&) {
        SetError(options, "out of memory");
        return REVAD_E_NO_MEMORY;
    } catch (const std::exception& e) {
        SetError(options, e.what());
        return REVAD_E_IMAGE;
    }
}

// Memory-only read without options, so there is no error text and no cancellation.
REVAD_API int revad_image_read(const unsigned char* bytes, size_t size, revad_image** out) {
    if (bytes == nullptr) {
        if (out != nullptr) *out = nullptr;
        return REVAD_E_NULL;
    }
    return revad_image_read_with(bytes, size, nullptr, nullptr, out);
}

// File read without options, so there is no error text and no cancellation.
REVAD_API int revad_image_read_file(const char* path, revad_image** out) {
    return revad_image_read_with(nullptr, 0, path, nullptr, out);
}

REVAD_API void revad_image_free(revad_image* image) { delete image; }

REVAD_API int revad_image_width(const revad_image* image) {
    // On null the error code takes the place of the width.
    return image == nullptr ? REVAD_E_NULL : image->loaded.grey.width;
}

REVAD_API int revad_image_height(const revad_image* image) {
    return image == nullptr ? REVAD_E_NULL : image->loaded.grey.height;
}

REVAD_API const unsigned char* revad_image_pixels(const revad_image* image) {
    return image == nullptr ? nullptr : image->loaded.grey.pixels.data();
}

REVAD_API const char* revad_image_format(const revad_image* image) {
    // Returns an empty string on null, never a null pointer.
    return image == nullptr ? "" : revad::io::FormatName(image->loaded.format);
}

REVAD_API int revad_image_dpi(const revad_image* image, int* dpi_x, int* dpi_y) {
    if (image == nullptr) return REVAD_E_NULL;
    int x = 0, y = 0;
    const char* source = nullptr;
    // An override of 0 lets ChooseDpi decide from the image alone. Either output pointer may be
    // null, and the return value tells where the pair came from.
    revad::io::ChooseDpi(image->loaded, 0, &x, &y, &source);
    if (dpi_x != nullptr) *dpi_x = x;
    if (dpi_y != nullptr) *dpi_y = y;
    return Source(source, image->loaded);
}

REVAD_API int revad_image_frame(const revad_image* image, int dpi_override, unsigned char window[73728],
                                int* origin_x, int* origin_y) {
    if (image == nullptr || window == nullptr) return REVAD_E_NULL;
    // 0 means no override; any other value must lie within kMinDeclaredDpi..kMaxDeclaredDpi
    // inclusive.
    if (dpi_override < 0 ||
        (dpi_override > 0 && (dpi_override < revad::io::kMinDeclaredDpi || dpi_override > revad::io::kMaxDeclaredDpi)))
        return REVAD_E_ARGUMENT;
    try {
        // The frame is heap-allocated, so a failed allocation reaches the bad_alloc handler as
        // REVAD_E_NO_MEMORY.
        auto frame = std::make_unique<revad::io::PrintFrame>();
        revad::io::FrameOptions options;
        options.declaredDpi = dpi_override;
        std::string error;
        // Every FramePrint failure is reported as REVAD_E_NO_MEMORY, and its error text is
        // dropped.
        if (!revad::io::FramePrint(image->loaded, options, frame.get(), &error)) return REVAD_E_NO_MEMORY;
        std::memcpy(window, frame->pixels, revad::kImageSize);
        if (origin_x != nullptr) *origin_x = frame->originX;
        if (origin_y != nullptr) *origin_y = frame->originY;
        // On success this returns the dpi source code rather than 0.
        return Source(frame->dpiSource, image->loaded);
    } catch (const std::bad_alloc&) {
        return REVAD_E_NO_MEMORY;
    }
}

REVAD_API int revad_extract_image(revad_extractor* ex, const revad_image* image, int dpi_override,
                                  unsigned char* charFile, unsigned char* blockMask, int* refs) {
    if (ex == nullptr || image == nullptr || charFile == nullptr) return REVAD_E_NULL;
    unsigned char window[REVAD_IMAGE_BYTES];
    const int framed = revad_image_frame(image, dpi_override, window, nullptr, nullptr);
    // Only negative results stop here. A dpi source code from framing is dropped, and extraction
    // goes on with the framed window.
    if (framed < 0) return framed;
    return revad_extract(ex, window, charFile, blockMask, refs);
}

}  // extern "C"
