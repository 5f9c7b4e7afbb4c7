#pragma once
// The HTML reports: one self-contained file each (inline SVG charts, pictures
// as data: URIs, no scripts, nothing fetched), readable offline in any browser.
#include <cstdint>
#include <string>
#include <vector>

#include "eval/eval_run.h"
#include "batch/extract_job.h"

namespace revad::tooling {

std::string Base64(const std::vector<uint8_t>& bytes);

// Whether a report path asks for HTML, by its extension (.html or .htm).
bool IsHtmlPath(const std::string& path);

std::string EvaluationReportHtml(const Evaluation& evaluation, const EvaluateOptions& options);

// Most overlays an extraction report shows, lowest image scores first.
inline constexpr int kExtractGalleryCap = 50;

std::string ExtractReportHtml(const ExtractSummary& summary, const ExtractOptions& options);

}  // namespace revad::tooling
