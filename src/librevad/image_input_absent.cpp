// A build without the image libraries: the image functions exist, so that hosts
// link against every build alike, and say that this one reads no files.
#include <cstddef>

#include "revad.h"

extern "C" {

REVAD_API int revad_image_read_with(const unsigned char*, size_t, const char*, const revad_image_read_options* options,
                                    revad_image** out) {
    if (out != nullptr) *out = nullptr;
    if (options != nullptr && options->error != nullptr && options->error_size > 0) options->error[0] = '\0';
    return REVAD_E_UNSUPPORTED;
}

REVAD_API int revad_image_read(const unsigned char* bytes, size_t size, revad_image** out) {
    return revad_image_read_with(bytes, size, nullptr, nullptr, out);
}

REVAD_API int revad_image_read_file(const char* path, revad_image** out) {
    return revad_image_read_with(nullptr, 0, path, nullptr, out);
}

// No image can exist in this build: every accessor sees NULL.
REVAD_API void revad_image_free(revad_image*) {}
REVAD_API int revad_image_width(const revad_image*) { return REVAD_E_NULL; }
REVAD_API int revad_image_height(const revad_image*) { return REVAD_E_NULL; }
REVAD_API const unsigned char* revad_image_pixels(const revad_image*) { return nullptr; }
REVAD_API const char* revad_image_format(const revad_image*) { return ""; }
REVAD_API int revad_image_dpi(const revad_image*, int*, int*) { return REVAD_E_NULL; }

REVAD_API int revad_image_frame(const revad_image*, int, unsigned char*, int*, int*) { return REVAD_E_NULL; }

REVAD_API int revad_extract_image(revad_extractor*, const revad_image*, int, unsigned char*, unsigned char*, int*) {
    return REVAD_E_NULL;
}

}  // extern "C"
