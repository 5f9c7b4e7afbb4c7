#include "minutiae/char_file.h"

#include <cstring>

#include "common/image.h"
#include "minutiae/minutia_quality.h"

namespace revad {

namespace {

constexpr int kMinKeptMinutiae = 5;

}  // namespace

void FailCharFile(uint8_t* charFile) {
    charFile[char_file::kImageScoreByte] = 0;
    charFile[char_file::kCountByte] = 0;
}

int FinishCharFile(const uint8_t* image, uint8_t* charFile, const OrientMap& orientMap, const BlockMask& blockMask,
                   const RefPoint& refPoint, const MinutiaLists& lists, MinutiaeReport* report) {
    const int imageScore = ImageScore(orientMap, blockMask, lists);

    ScoredMinutia scored[MAX_ENDING_CANDIDATES + MAX_BIFURCATION_CANDIDATES];
    int total = 0;
    for (int i = 0; i < lists.endingCount; ++i) {
        const MinutiaRecord& r = lists.endings[i];
        scored[total++] = {r.x, r.y, r.direction, static_cast<int8_t>(MinutiaQuality(r.x, r.y, lists)), 0};
    }
    for (int i = 0; i < lists.bifurcationCount; ++i) {
        const MinutiaRecord& r = lists.bifurcations[i];
        scored[total++] = {r.x, r.y, r.direction, static_cast<int8_t>(MinutiaQuality(r.x, r.y, lists)), 1};
    }
    if (total < kMinKeptMinutiae) {
        FailCharFile(charFile);
        return 0;
    }

    const int n = total < MAX_CHAR_MINUTIAE ? total : MAX_CHAR_MINUTIAE;
    ScoredMinutia chosen[MAX_CHAR_MINUTIAE];
    OrderByQuality(scored, total, n, chosen);
    // Grades only: the choice and order above stay as they are.
    for (int k = 0; k < n; ++k) ApplyWeaknessTest(image, &chosen[k]);

    uint16_t summary[char_file::kMaskSummaryRows];
    MaskSummary(blockMask, summary);
    PackCharFile(imageScore, chosen, n, summary, refPoint, charFile);

    if (report != nullptr) {
        report->chosenCount = n;
        for (int k = 0; k < n; ++k) report->chosen[k] = chosen[k];
        report->haveChosen = true;
    }
    return 1;
}

void MaskSummary(const BlockMask& blockMask, uint16_t summary[17]) {
    for (int r = 0; r < char_file::kMaskSummaryRows; ++r) {
        const int by = 1 + 2 * r;
        uint16_t word = 0;
        for (int j = 0; j < char_file::kMaskSummaryCols; ++j) {
            const int bx = 1 + 2 * j;
            const int sum = blockMask[BlockIndex(bx, by)] + blockMask[BlockIndex(bx + 1, by)] +
                            blockMask[BlockIndex(bx, by + 1)] + blockMask[BlockIndex(bx + 1, by + 1)];
            if (sum > 2) word = static_cast<uint16_t>(word | char_file::MaskBit(j));
        }
        summary[r] = word;
    }
}

void OrderByQuality(const ScoredMinutia* list, int total, int n, ScoredMinutia* ordered) {
    bool picked[MAX_ENDING_CANDIDATES + MAX_BIFURCATION_CANDIDATES] = {};
    for (int k = 0; k < n; ++k) {
        int best = -1;
        for (int i = 0; i < total; ++i) {
            // Strictly higher only: the earliest entry wins a tie.
            if (!picked[i] && (best < 0 || list[i].quality > list[best].quality)) best = i;
        }
        picked[best] = true;
        ordered[k] = list[best];
    }
}

uint32_t MinutiaSlot(const ScoredMinutia& minutia) {
    return char_file::PackSlot(minutia.x, minutia.y, minutia.direction, minutia.quality, minutia.kind);
}

void PackCharFile(int imageScore, const ScoredMinutia* chosen, int n, const uint16_t summary[17],
                  const RefPoint& refPoint, uint8_t* charFile) {
    using namespace char_file;
    std::memset(charFile, 0, kCharFileSize);
    WriteWord(charFile, kTag);
    charFile[kImageScoreByte] = static_cast<uint8_t>(imageScore & 0xFF);
    charFile[kCountByte] = static_cast<uint8_t>(n);
    for (int r = 0; r < kMaskSummaryRows; ++r) WriteWord(charFile + kMaskSummaryByte + 2 * r, summary[r]);
    WriteWord(charFile + kCore1Byte, PointWord(refPoint.core1X, refPoint.core1Y));
    WriteWord(charFile + kCore2Byte, PointWord(refPoint.core2X, refPoint.core2Y));
    // The fallback core has no partner; the reader sees the marker instead.
    if (refPoint.deltaX == FALLBACK_MARK.x && refPoint.deltaY == FALLBACK_MARK.y)
        WriteWord(charFile + kCore2Byte, kFallbackWord);
    for (int k = 0; k < n; ++k) {
        const uint32_t v = MinutiaSlot(chosen[k]);
        uint8_t* slot = charFile + kFirstSlotByte + kSlotBytes * k;
        WriteWord(slot, static_cast<uint16_t>(v >> 16));
        WriteWord(slot + 2, static_cast<uint16_t>(v & 0xFFFF));
    }
}

}  // namespace revad
