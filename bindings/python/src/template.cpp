#include "template.h"

#include <algorithm>
#include <stdexcept>

#include "minutiae/char_file_decoder.h"

namespace revad::python {

std::optional<Template> TemplateFromCharFile(const uint8_t* bytes, std::string* error) {
    DecodedCharFile d;
    DecodeCharFile(bytes, &d);
    Template t;
    std::copy(bytes, bytes + kCharFileSize, t.charFile.begin());
    switch (d.status) {
        case CharFileStatus::Ok: break;
        case CharFileStatus::FailedExtraction: return t;
        case CharFileStatus::WrongTag:
        case CharFileStatus::TooManyMinutiae: *error = CharFileStatusText(d.status); return std::nullopt;
    }
    t.ok = true;
    t.imageScore = d.imageScore;
    if (d.core1X != 0 || d.core1Y != 0) t.cores.push_back({d.core1X, d.core1Y});
    if (d.core2X != 0 || d.core2Y != 0) t.cores.push_back({d.core2X, d.core2Y});
    t.coreFromFallback = d.fallback;
    for (int k = 0; k < d.minutiaCount; ++k) {
        const DecodedMinutia& m = d.minutiae[k];
        t.minutiae.push_back({m.x, m.y, m.direction, m.quality, m.kind});
    }
    return t;
}

Template TemplateFromRun(const uint8_t* charFile, int result, const PipelineState& s) {
    Template t;
    std::string unused;
    if (result == 1) t = TemplateFromCharFile(charFile, &unused).value_or(Template{});
    std::copy(charFile, charFile + kCharFileSize, t.charFile.begin());
    const RefPoint& r = s.refPoint;
    const bool fallback = r.deltaX == FALLBACK_MARK.x && r.deltaY == FALLBACK_MARK.y;
    // A failed run writes no cores into its file; the run still found them.
    if (result != 1) {
        if (r.core1X != 0 || r.core1Y != 0) t.cores.push_back({r.core1X, r.core1Y});
        if (!fallback && (r.core2X != 0 || r.core2Y != 0)) t.cores.push_back({r.core2X, r.core2Y});
        t.coreFromFallback = fallback;
    }
    if (!fallback && (r.deltaX != 0 || r.deltaY != 0)) t.delta = Point{r.deltaX, r.deltaY};
    t.fromImage = true;
    std::copy(s.blockMask, s.blockMask + kBlockCount, t.blockMask.begin());
    return t;
}

std::vector<uint8_t> ExportIso(const Template&) { throw std::runtime_error("ISO export not built yet"); }
std::vector<uint8_t> ExportAnsi(const Template&) { throw std::runtime_error("ANSI export not built yet"); }
std::vector<uint8_t> ExportXyt(const Template&) { throw std::runtime_error("xyt export not built yet"); }

}  // namespace revad::python
