// Extractor handles of librevad: each owns the pipeline state and a copy of the
// image, so handles on different threads never share memory.
#include <cstring>
#include <new>

#include "pipeline/gen_char_pipeline.h"
#include "common/image.h"
#include "quality/print_quality.h"
#include "revad.h"

// Each handle is used by one thread at a time; revad_quality reads the state, file and result that
// the last revad_extract on the same handle left behind.
struct revad_extractor {
    revad::PipelineState state;
    uint8_t image[revad::kImageSize];  // the pipeline works in place; the caller's pixels stay as they were
    // The last extraction's file and result, for revad_quality; result -1 before the first.
    uint8_t charFile[revad::kCharFileSize];
    int result = -1;
};

// revad_extract copies exactly these many bytes between the caller's buffers and the handle, so
// the sizes the C header publishes must equal the library's own.
static_assert(REVAD_IMAGE_BYTES == revad::kImageSize && REVAD_CHAR_FILE_BYTES == revad::kCharFileSize &&
              REVAD_BLOCK_MASK_BYTES == revad::kBlockCount);
// The flag values in revad_quality_info come straight from the library, so the public constants
// must be the same numbers.
static_assert(REVAD_QUALITY_TOO_SMALL == revad::kQualityTooSmall &&
              REVAD_QUALITY_LOW_CONTRAST == revad::kQualityLowContrast &&
              REVAD_QUALITY_WRONG_RESOLUTION == revad::kQualityWrongResolution &&
              REVAD_QUALITY_INVERTED == revad::kQualityInverted && REVAD_QUALITY_NOT_A_PRINT == revad::kQualityNotAPrint);

extern "C" {

REVAD_API const char* revad_version(void) { return REVAD_VERSION_STRING; }

REVAD_API const char* revad_strerror(int code) {
    switch (code) {
        case 0: return "success";
        case REVAD_E_NULL: return "a required pointer is NULL";
        case REVAD_E_NOT_CHAR_FILE: return "not a character file (wrong format tag)";
        case REVAD_E_CORRUPT: return "corrupt character file: a field out of its range";
        case REVAD_E_NO_TEMPLATE: return "no template: the extraction failed";
        case REVAD_E_BUFFER_TOO_SMALL: return "output buffer too small";
        case REVAD_E_FORMAT: return "unknown export format";
        case REVAD_E_NO_MEMORY: return "out of memory";
        case REVAD_E_TEMPLATE: return "not a template of a supported format, or a malformed one";
        case REVAD_E_ARGUMENT: return "a count, size or rate out of range";
        case REVAD_E_IO: return "a file could not be opened, read or written";
        case REVAD_E_GALLERY_FILE: return "not a gallery file, or a truncated, damaged or newer one";
        case REVAD_E_IMAGE: return "not an image of a supported format, a damaged one, or one too large";
        case REVAD_E_CANCELLED: return "the read was cancelled";
        case REVAD_E_UNSUPPORTED: return "this build reads no image files";
    }
    // Any code without a case above, including positive values, gets this text.
    return "unknown error code";
}

// With nothrow new, running out of memory gives NULL instead of an exception crossing the C
// boundary.
REVAD_API revad_extractor* revad_extractor_new(void) { return new (std::nothrow) revad_extractor; }

// Deleting NULL does nothing, so freeing a NULL handle is allowed.
REVAD_API void revad_extractor_free(revad_extractor* ex) { delete ex; }

REVAD_API int revad_extract(revad_extractor* ex, const unsigned char* image, unsigned char* charFile,
                            unsigned char* blockMask, int* refs) {
    // blockMask and refs are optional; only these three pointers are required.
    if (ex == nullptr || image == nullptr || charFile == nullptr) return REVAD_E_NULL;
    // Reads REVAD_IMAGE_BYTES from image, so the caller's buffer must hold at least that many.
    std::memcpy(ex->image, image, sizeof ex->image);
    ex->result = revad::GenCharPipeline(ex->image, charFile, ex->state);
    // revad_quality later measures against this copy, so it stays valid even if the caller reuses
    // charFile.
    std::memcpy(ex->charFile, charFile, sizeof ex->charFile);
    // On a zero result blockMask and refs are left untouched; any other result fills them and
    // returns 1.
    if (ex->result == 0) return 0;
    if (blockMask != nullptr) std::memcpy(blockMask, ex->state.blockMask.data(), revad::kBlockCount);
    // Each of the four values is one of bytes 40 to 43 of the file, doubled: a byte of 60 gives
    // 120.
    if (refs != nullptr)
        for (int i = 0; i < 4; ++i) refs[i] = charFile[40 + i] * 2;
    return 1;
}

REVAD_API int revad_quality(const revad_extractor* ex, const unsigned char* image, revad_quality_info* out) {
    // Cleared first, so every error return leaves zeros rather than stale values.
    if (out != nullptr) *out = revad_quality_info{};
    if (ex == nullptr || image == nullptr || out == nullptr) return REVAD_E_NULL;
    // result is still -1 when no extraction has run on this handle, so there is nothing to measure
    // against.
    if (ex->result < 0) return REVAD_E_ARGUMENT;
    revad::PrintQuality q;
    revad::MeasureQuality(image, ex->state, ex->charFile, ex->result, &q);
    *out = revad_quality_info{q.score, q.flags, q.likelyDpi};
    return 0;
}

REVAD_API const char* revad_quality_code(unsigned flag) { return revad::QualityFlagName(flag); }

REVAD_API const char* revad_quality_message(unsigned flag) { return revad::QualityFlagMessage(flag); }

}  // extern "C"
