/*
 * Builds and compares the Template objects handed to Python. One builder reads a stored character
 * file through formats::ReadCharTemplate. The other wraps a finished pipeline run and also keeps
 * its block mask. Equality covers ok, the raw file bytes, the origin flag, the mask and the
 * decoded content, but never source, rejected or error.
 */
#include "template.h"

#include <algorithm>

#include "extract_job.h"

namespace revad::python {

namespace {
// Equal only when both hold the same number of points with the same x and y in the same order.
bool SamePoints(const std::vector<formats::TemplatePoint>& a, const std::vector<formats::TemplatePoint>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& p, const auto& q) { return p.x == q.x && p.y == q.y; });
}
}  // namespace

bool SameMinutia(const formats::TemplateMinutia& a, const formats::TemplateMinutia& b) {
    return a.x == b.x && a.y == b.y && a.direction == b.direction && a.quality == b.quality && a.kind == b.kind;
}

bool operator==(const Template& a, const Template& b) {
    const formats::CharTemplate &p = a.content, &q = b.content;
    // maskSummary is compared as 17 entries.
    return a.ok == b.ok && a.charFile == b.charFile && a.fromImage == b.fromImage && a.blockMask == b.blockMask &&
           p.imageScore == q.imageScore && std::equal(p.minutiae.begin(), p.minutiae.end(), q.minutiae.begin(), q.minutiae.end(), SameMinutia) && SamePoints(p.cores, q.cores) &&
           p.fallbackCore == q.fallbackCore && SamePoints(p.deltas, q.deltas) &&
           std::equal(p.maskSummary, p.maskSummary + 17, q.maskSummary);
}

std::optional<Template> TemplateFromCharFile(const uint8_t* bytes, std::string* error) {
    Template t;
    // Reads exactly kCharFileSize bytes from bytes, so the caller must supply that many.
    if (!formats::ReadCharTemplate(bytes, kCharFileSize, &t.content, error)) return std::nullopt;
    // A file that parses but holds no template still returns a value, with ok false.
    t.ok = t.content.HasTemplate();
    std::copy(bytes, bytes + kCharFileSize, t.charFile.begin());
    return t;
}

Template TemplateFromRun(const uint8_t* charFile, int result, const PipelineState& state) {
    Template t;
    // Only result 1 counts as success; any other value keeps the bytes and content but sets ok
    // false.
    t.ok = result == 1;
    std::copy(charFile, charFile + kCharFileSize, t.charFile.begin());
    t.content = tooling::RunTemplate(charFile, result, state);
    t.fromImage = true;
    std::copy(state.blockMask.begin(), state.blockMask.end(), t.blockMask.begin());
    return t;
}

}  // namespace revad::python
