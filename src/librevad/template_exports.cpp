// Character file decoding and exports for librevad hosts, on the same readers
// and writers as the revad tool. Failures become return codes at this boundary.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/image.h"
#include "formats/char_file_decoder.h"
#include "formats/template_formats.h"
#include "revad.h"

namespace {

// Gives revad_decode's result: 1 for a template, 0 for a failed extraction, otherwise an error
// code. Any value outside the listed cases counts as corrupt.
int StatusCode(revad::CharFileStatus status) {
    switch (status) {
        case revad::CharFileStatus::Ok: return 1;
        case revad::CharFileStatus::FailedExtraction: return 0;
        case revad::CharFileStatus::WrongTag: return REVAD_E_NOT_CHAR_FILE;
        case revad::CharFileStatus::Corrupt: return REVAD_E_CORRUPT;
    }
    return REVAD_E_CORRUPT;
}

// 1, 0 or an error, as revad_decode returns; *t holds the template on 1.
int ReadTemplate(const unsigned char* charFile, revad::formats::CharTemplate* t) {
    revad::DecodedCharFile d;
    // The status is checked first, so ReadCharTemplate runs only on files that decoded as Ok.
    revad::DecodeCharFile(charFile, &d);
    const int code = StatusCode(d.status);
    if (code != 1) return code;
    std::string error;
    revad::formats::ReadCharTemplate(charFile, revad::kCharFileSize, t, &error);
    return 1;
}

// XYT text becomes its raw bytes with no terminator. An unlisted format gives an empty vector,
// which revad_export rules out before calling.
std::vector<uint8_t> Export(const revad::formats::CharTemplate& t, int format) {
    switch (format) {
        case REVAD_FORMAT_ISO_19794_2: return revad::formats::IsoRecord(t);
        case REVAD_FORMAT_ANSI_378: return revad::formats::AnsiRecord(t);
        case REVAD_FORMAT_XYT: {
            const std::string text = revad::formats::TemplateXyt(t);
            return std::vector<uint8_t>(text.begin(), text.end());
        }
    }
    return {};
}

}  // namespace

extern "C" {

// Zeroes *out first, so every failure and a 0 result leave it empty. Returns 1 with the fields
// filled.
REVAD_API int revad_decode(const unsigned char* charFile, revad_template_info* out) {
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (charFile == nullptr || out == nullptr) return REVAD_E_NULL;
    try {
        revad::formats::CharTemplate t;
        const int code = ReadTemplate(charFile, &t);
        if (code != 1) return code;
        out->image_score = t.imageScore;
        out->minutia_count = static_cast<int>(t.minutiae.size());
        for (size_t i = 0; i < t.minutiae.size(); ++i) {
            const auto& m = t.minutiae[i];
            // Each minutia is copied into the public struct in x, y, direction, quality, kind
            // order.
            out->minutiae[i] = {m.x, m.y, m.direction, m.quality, m.kind};
        }
        out->core_count = static_cast<int>(t.cores.size());
        for (size_t i = 0; i < t.cores.size(); ++i) out->cores[i] = {t.cores[i].x, t.cores[i].y};
        out->core_from_fallback = t.fallbackCore ? 1 : 0;
        std::copy(std::begin(t.maskSummary), std::end(t.maskSummary), out->mask_summary);
        return 1;
    } catch (const std::bad_alloc&) {
        // Clears again so that a partly filled struct never reaches the host.
        std::memset(out, 0, sizeof *out);
        return REVAD_E_NO_MEMORY;
    }
}

// Like revad_template_convert, *written carries the needed size on success and on
// REVAD_E_BUFFER_TOO_SMALL. The format is checked before any decoding.
REVAD_API int revad_export(const unsigned char* charFile, int format, unsigned char* out, size_t capacity,
                           size_t* written) {
    if (written != nullptr) *written = 0;
    if (charFile == nullptr) return REVAD_E_NULL;
    if (format != REVAD_FORMAT_ISO_19794_2 && format != REVAD_FORMAT_ANSI_378 && format != REVAD_FORMAT_XYT)
        return REVAD_E_FORMAT;
    try {
        revad::formats::CharTemplate t;
        const int code = ReadTemplate(charFile, &t);
        // A failed extraction leaves nothing to export.
        if (code == 0) return REVAD_E_NO_TEMPLATE;
        if (code < 0) return code;
        const std::vector<uint8_t> bytes = Export(t, format);
        if (written != nullptr) *written = bytes.size();
        if (capacity < bytes.size()) return REVAD_E_BUFFER_TOO_SMALL;
        // Here out must be non-null once capacity is enough, even when no bytes are written.
        if (out == nullptr) return REVAD_E_NULL;
        std::copy(bytes.begin(), bytes.end(), out);
        return 0;
    } catch (const std::bad_alloc&) {
        return REVAD_E_NO_MEMORY;
    }
}

}  // extern "C"
