#pragma once
// Reads a 256-byte character file back into its fields, for the template readers and tests.
#include <cstdint>

#include "common/char_file_check.h"

namespace revad {

enum class CharFileStatus {
    Ok,
    WrongTag,          // bytes 0..1 are not the format tag
    FailedExtraction,  // minutia count 0: the extraction failed, no template
    Corrupt,           // a field holds a value the extractor never writes; fault says which
};

struct DecodedMinutia {
    int x, y;
    int direction;  // degrees, 0..360 (0 and 360 both east)
    int quality;    // 0..15
    int kind;       // 0 ridge ending, 1 bifurcation
};

struct DecodedCharFile {
    CharFileStatus status = CharFileStatus::FailedExtraction;
    CharFileFault fault;  // set for Corrupt
    uint16_t tag = 0;
    int imageScore = 0;  // low 8 bits only
    int count = 0;       // as stored, even when unusable
    uint16_t maskSummary[char_file::kMaskSummaryRows] = {};
    // [row][column] of 2 x 2 block groups; 1 = mostly background
    uint8_t maskCells[char_file::kMaskSummaryRows][char_file::kMaskSummaryCols] = {};
    int core1X = 0, core1Y = 0;      // pixels, doubled back from the stored halves
    bool fallback = false;           // the cores came from the curvature fallback; no second core
    int core2X = 0, core2Y = 0;
    int minutiaCount = 0;  // minutiae decoded: count when usable, else 0
    DecodedMinutia minutiae[char_file::kSlotCount] = {};
};

// Decodes every field; returns true only for a usable template (status Ok).
bool DecodeCharFile(const uint8_t* bytes, DecodedCharFile* out);

const char* CharFileStatusText(CharFileStatus status);

}  // namespace revad
