#include "formats/char_file_decoder.h"

namespace revad {

bool DecodeCharFile(const uint8_t* bytes, DecodedCharFile* out) {
    namespace cf = char_file;
    *out = DecodedCharFile{};
    out->tag = cf::ReadWord(bytes);
    out->imageScore = bytes[cf::kImageScoreByte];
    out->count = bytes[cf::kCountByte];

    for (int r = 0; r < cf::kMaskSummaryRows; ++r) {
        out->maskSummary[r] = cf::MaskSummaryWord(bytes, r);
        for (int j = 0; j < cf::kMaskSummaryCols; ++j)
            out->maskCells[r][j] = cf::MaskBackground(out->maskSummary[r], j);
    }

    out->core1X = bytes[cf::kCore1Byte] * 2;
    out->core1Y = bytes[cf::kCore1Byte + 1] * 2;
    if (cf::IsFallbackMark(bytes)) {
        out->fallback = true;
    } else {
        out->core2X = bytes[cf::kCore2Byte] * 2;
        out->core2Y = bytes[cf::kCore2Byte + 1] * 2;
    }

    if (out->tag != cf::kTag) {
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
        const cf::Slot s = cf::UnpackSlot(cf::SlotWord(bytes, k));
        out->minutiae[k] = {s.x, s.y, s.direction, s.quality, s.kind};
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
