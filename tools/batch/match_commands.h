#pragma once
// `revad match` and `revad identify`: templates of any format, or images
// extracted on the fly, compared one to one or searched in a gallery.
#include <cstdio>
#include <string>
#include <vector>

#include "match/matcher.h"

namespace revad::tooling {

// A file's template, prepared for comparison. Template files of every format the
// matcher reads are recognised by content; anything else is read as an image and
// run through the pipeline as `revad extract` would (an image that yields no
// template gives an empty one, scoring 0, and *note says so). nullptr with the
// reason in *error for a file that is neither. `source`, when given, receives the
// template bytes (the file's, or the character file extracted from an image).
// "-" reads standard input.
match::Prepared LoadMatchInput(const std::string& path, std::string* error, std::string* note,
                               std::vector<uint8_t>* source = nullptr);

// The exit status of match and identify, so that scripts can branch on the
// decision as on grep's: a match beats no match, an error beats both; 2 is
// left to usage errors.
inline constexpr int kMatchFound = 0;
inline constexpr int kNoMatch = 1;
inline constexpr int kMatchError = 3;

struct MatchOptions {
    std::vector<std::string> files;  // A B [C ...]
    std::string pairsFile;           // instead of files: lines "A<TAB>B" or "A B"; "-" reads stdin
    int jobs = 1;
    int threshold = -1;  // -1: the matcher's default
    double fmr = 0;      // > 0: the threshold for this false-match rate, by the formats compared
};

// `revad match`: per pair a line "A<TAB>B<TAB>SCORE" (with files also the
// decision: "<TAB>match" or "<TAB>no match"); a pair with an unreadable side
// "A<TAB>B<TAB>-1<TAB>error". Every unreadable file and every malformed pairs
// line gets one line on err. Returns kMatchError when anything was unreadable,
// else kMatchFound when some pair scored at the threshold or above, else kNoMatch.
int RunMatch(const MatchOptions& options, std::FILE* out, std::FILE* err);

struct IdentifyOptions {
    std::vector<std::string> probes;
    std::string gallery;  // a folder searched recursively, or a file listing one path a line
    int top = 1;
    int jobs = 1;
    int threshold = -1;  // candidates scoring below are left out; -1: the matcher's default
    double fmr = 0;      // > 0: the threshold for this false-match rate per comparison
};

// The template files of a gallery folder: one per print, where a print's files
// are those sharing a path without extension. Of these the first present of
// .bin, .iso, .ansi, .xyt, then an image, stands for it; overlays are left out.
std::vector<std::string> GalleryFolderFiles(const std::string& folder, std::string* error);

// `revad identify`: CSV "probe,rank,candidate,score", a header line first, each
// probe's candidates best first (ties by gallery order). Returns kMatchError when
// any probe or gallery file was unreadable (those left out, the rest searched),
// else kMatchFound when some probe has a candidate, else kNoMatch.
int RunIdentify(const IdentifyOptions& options, std::FILE* out, std::FILE* err);

}  // namespace revad::tooling
