#pragma once
// `revad gallery create|add|remove|list`, `revad verify`, and `revad identify`
// against a gallery file: entries with ids and subjects, answers by subject.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/match_commands.h"

namespace revad::tooling {

// Whether the file starts as a gallery file does (anything else is a list of paths).
bool IsGalleryFile(const std::string& path);

struct GalleryOptions {
    std::string file;
    std::vector<std::string> inputs;  // create/add: templates, images or folders; remove: ids
    std::string subject;              // create/add: the subject of every input; empty: from each id
    int jobs = 1;
};

// Each returns 0, 1 when an input was unreadable or an id unknown (the file
// then left as it was), 3 when the gallery file could not be read or written.
int RunGalleryCreate(const GalleryOptions& options, std::FILE* out, std::FILE* err);
int RunGalleryAdd(const GalleryOptions& options, std::FILE* out, std::FILE* err);
int RunGalleryRemove(const GalleryOptions& options, std::FILE* out, std::FILE* err);
// CSV "id,subject,minutiae", a header line first, in gallery order.
int RunGalleryList(const GalleryOptions& options, std::FILE* out, std::FILE* err);

// `revad identify` with a gallery file: CSV "probe,rank,subject,score,entry",
// subjects ranked by their best impression's score, entry naming it.
int RunIdentifyInGalleryFile(const IdentifyOptions& options, std::FILE* out, std::FILE* err);

struct VerifyOptions {
    std::string probe, gallery, subject;
    int threshold = -1;  // -1: the matcher's default
    double fmr = 0;      // > 0: the threshold for this false-match rate, by the formats compared
};

// On err: the threshold a false-match rate chose, and the false-positive
// identification rate it gives against `entries` (about entries x fmr).
void NoteFmrThreshold(double fmr, int threshold, size_t entries, std::FILE* err);

// `revad verify`: "PROBE<TAB>SUBJECT<TAB>SCORE<TAB>match|no match", the score
// the subject's best impression gives. 0 match, 1 no match, 3 error.
int RunVerify(const VerifyOptions& options, std::FILE* out, std::FILE* err);

}  // namespace revad::tooling
