#include "formats/char_file_decoder.h"

#include "minutiae/char_file.h"

namespace revad {

namespace {

uint16_t Word(const uint8_t* bytes, int w) { return static_cast<uint16_t>(bytes[2 * w] << 8 | bytes[2 * w + 1]); }

}  // namespace

bool DecodeCharFile(const uint8_t* bytes, DecodedCharFile* out) {
    *out = DecodedCharFile{};
    out->tag = Word(bytes, 0);
    out->imageScore = bytes[2];
    out->count = bytes[3];

    for (int r = 0; r < kMaskSummaryRows; ++r) {
        out->maskSummary[r] = Word(bytes, 3 + r);
        for (int j = 0; j < kMaskSummaryCols; ++j) out->maskCells[r][j] = out->maskSummary[r] >> (15 - j) & 1;
    }

    out->core1X = bytes[40] * 2;
    out->core1Y = bytes[41] * 2;
    if (Word(bytes, 21) == 1) {
        out->fallback = true;
    } else {
        out->core2X = bytes[42] * 2;
        out->core2Y = bytes[43] * 2;
    }

    if (out->tag != CHARFILE_TAG) {
        out->status = CharFileStatus::WrongTag;
    } else if (out->count == 0) {
        out->status = CharFileStatus::FailedExtraction;
    } else if ((out->fault = FindCharFileFault(bytes))) {
        out->status = CharFileStatus::Corrupt;
    } else {
        out->status = CharFileStatus::Ok;
    }
    if (out->status != CharFileStatus::Ok) return false;

    out->minutiaCount = out->count;
    for (int k = 0; k < out->count; ++k) {
        const uint32_t v = static_cast<uint32_t>(Word(bytes, kFirstSlotWord + 2 * k)) << 16 |
                           Word(bytes, kFirstSlotWord + 2 * k + 1);
        DecodedMinutia& m = out->minutiae[k];
        m.x = static_cast<int>(v >> 23 & 0x1FF);
        m.y = static_cast<int>(v >> 14 & 0x1FF);
        m.direction = static_cast<int>(v >> 5 & 0x1FF);
        m.quality = static_cast<int>(v >> 1 & 0xF);
        m.kind = static_cast<int>(v & 1);
    }
    return true;
}

const char* CharFileStatusText(CharFileStatus status) {
    switch (status) {
        case CharFileStatus::Ok: return "ok";
        case CharFileStatus::WrongTag: return "not a character file (wrong format tag)";
        case CharFileStatus::FailedExtraction: return "no template: the extraction failed (minutia count 0)";
        case CharFileStatus::Corrupt: return "corrupt character file";
    }
    return "unknown";
}

}  // namespace revad
