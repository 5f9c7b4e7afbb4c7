// Extractor handles of librevad: each owns the pipeline state and a copy of the
// image, so handles on different threads never share memory.
#include <cstring>
#include <new>

#include "api/gen_char_pipeline.h"
#include "common/image.h"
#include "revad.h"

struct revad_extractor {
    revad::PipelineState state;
    uint8_t image[revad::kImageSize];  // the pipeline works in place; the caller's pixels stay as they were
};

static_assert(REVAD_IMAGE_BYTES == revad::kImageSize && REVAD_CHAR_FILE_BYTES == revad::kCharFileSize &&
              REVAD_BLOCK_MASK_BYTES == revad::kBlockCount);

extern "C" {

REVAD_API const char* revad_version(void) { return REVAD_VERSION_STRING; }

REVAD_API const char* revad_strerror(int code) {
    switch (code) {
        case 0: return "success";
        case REVAD_E_NULL: return "a required pointer is NULL";
        case REVAD_E_NOT_CHAR_FILE: return "not a character file (wrong format tag)";
        case REVAD_E_CORRUPT: return "corrupt character file: more than 50 minutiae";
        case REVAD_E_NO_TEMPLATE: return "no template: the extraction failed";
        case REVAD_E_BUFFER_TOO_SMALL: return "output buffer too small";
        case REVAD_E_FORMAT: return "unknown export format";
        case REVAD_E_NO_MEMORY: return "out of memory";
        case REVAD_E_TEMPLATE: return "not a template of a supported format, or a malformed one";
        case REVAD_E_ARGUMENT: return "a count out of range";
        case REVAD_E_IO: return "a file could not be opened, read or written";
        case REVAD_E_GALLERY_FILE: return "not a gallery file, or a truncated, damaged or newer one";
    }
    return "unknown error code";
}

REVAD_API revad_extractor* revad_extractor_new(void) { return new (std::nothrow) revad_extractor; }

REVAD_API void revad_extractor_free(revad_extractor* ex) { delete ex; }

REVAD_API int revad_extract(revad_extractor* ex, const unsigned char* image, unsigned char* charFile,
                            unsigned char* blockMask, int* refs) {
    if (ex == nullptr || image == nullptr || charFile == nullptr) return REVAD_E_NULL;
    std::memcpy(ex->image, image, sizeof ex->image);
    if (revad::GenCharPipeline(ex->image, charFile, ex->state) == 0) return 0;
    if (blockMask != nullptr) std::memcpy(blockMask, ex->state.blockMask, revad::kBlockCount);
    if (refs != nullptr)
        for (int i = 0; i < 4; ++i) refs[i] = charFile[40 + i] * 2;
    return 1;
}

}  // extern "C"
