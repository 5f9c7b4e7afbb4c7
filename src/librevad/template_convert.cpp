// Templates into each other for librevad hosts, on the converter the revad
// tool uses. Failures become return codes at this boundary.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "formats/template_convert.h"
#include "revad.h"

extern "C" {

// Parses bytes in any format ParseTemplate accepts and writes them as ISO, ANSI or XYT. *written
// holds the converted size both on success and on REVAD_E_BUFFER_TOO_SMALL, so a caller can first
// pass capacity 0 to learn the size.
REVAD_API int revad_template_convert(const unsigned char* bytes, size_t size, int format, unsigned char* out,
                                     size_t capacity, size_t* written) {
    if (written != nullptr) *written = 0;
    // Null bytes are allowed only with size 0, which then goes on to ParseTemplate.
    if (bytes == nullptr && size != 0) return REVAD_E_NULL;
    revad::formats::ConvertTarget target;
    // A character file is not a target; every other code fails before any parsing.
    switch (format) {
        case REVAD_FORMAT_ISO_19794_2: target = revad::formats::ConvertTarget::Iso; break;
        case REVAD_FORMAT_ANSI_378: target = revad::formats::ConvertTarget::Ansi; break;
        case REVAD_FORMAT_XYT: target = revad::formats::ConvertTarget::Xyt; break;
        default: return REVAD_E_FORMAT;
    }
    try {
        revad::formats::Template t;
        std::string error;
        if (!revad::formats::ParseTemplate(bytes, size, &t, &error)) return REVAD_E_TEMPLATE;
        // A character file that parses but holds no template gets its own code, apart from a parse
        // failure.
        if (t.format == revad::formats::TemplateFormat::CharFile && t.Empty()) return REVAD_E_NO_TEMPLATE;
        std::vector<uint8_t> converted;
        if (!revad::formats::ConvertTemplate(t, target, &converted, &error)) return REVAD_E_TEMPLATE;
        if (written != nullptr) *written = converted.size();
        if (capacity < converted.size()) return REVAD_E_BUFFER_TOO_SMALL;
        // out may be null only when there is nothing to write.
        if (out == nullptr && !converted.empty()) return REVAD_E_NULL;
        std::copy(converted.begin(), converted.end(), out);
        return 0;
    } catch (const std::bad_alloc&) {
        return REVAD_E_NO_MEMORY;
    }
}

}  // extern "C"
