#include "minutiae/char_file.h"

#include "common/image.h"
#include "minutiae/minutia_quality.h"

namespace revad {

namespace {

constexpr int kMinKeptMinutiae = 5;
constexpr int kCharFileWords = kCharFileSize / 2;

// Halved coordinates, each in its own byte.
uint16_t PointWord(int32_t x, int32_t y) {
    return static_cast<uint16_t>(((x / 2) & 0xFF) << 8 | ((y / 2) & 0xFF));
}

}  // namespace

void FailCharFile(uint8_t* charFile) {
    charFile[2] = 0;
    charFile[3] = 0;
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

    uint16_t summary[kMaskSummaryRows];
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
    for (int r = 0; r < kMaskSummaryRows; ++r) {
        const int by = 1 + 2 * r;
        uint16_t word = 0;
        for (int j = 0; j < kMaskSummaryCols; ++j) {
            const int bx = 1 + 2 * j;
            const int sum = blockMask[BlockIndex(bx, by)] + blockMask[BlockIndex(bx + 1, by)] +
                            blockMask[BlockIndex(bx, by + 1)] + blockMask[BlockIndex(bx + 1, by + 1)];
            if (sum > 2) word = static_cast<uint16_t>(word | 1u << (15 - j));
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
    return static_cast<uint32_t>(minutia.x) << 23 | static_cast<uint32_t>(minutia.y % 512) << 14 |
           static_cast<uint32_t>(minutia.direction % 512) << 5 | static_cast<uint32_t>(minutia.quality & 15) << 1 |
           static_cast<uint32_t>(minutia.kind & 1);
}

void PackCharFile(int imageScore, const ScoredMinutia* chosen, int n, const uint16_t summary[17],
                  const RefPoint& refPoint, uint8_t* charFile) {
    uint16_t words[kCharFileWords] = {};
    words[0] = CHARFILE_TAG;
    words[1] = static_cast<uint16_t>((imageScore & 0xFF) << 8 | n);
    for (int r = 0; r < kMaskSummaryRows; ++r) words[3 + r] = summary[r];
    words[20] = PointWord(refPoint.core1X, refPoint.core1Y);
    words[21] = PointWord(refPoint.core2X, refPoint.core2Y);
    // The fallback core has no partner; the reader sees the marker instead.
    if (refPoint.deltaX == FALLBACK_MARK.x && refPoint.deltaY == FALLBACK_MARK.y) words[21] = 1;
    for (int k = 0; k < n; ++k) {
        const uint32_t v = MinutiaSlot(chosen[k]);
        words[kFirstSlotWord + 2 * k] = static_cast<uint16_t>(v >> 16);
        words[kFirstSlotWord + 2 * k + 1] = static_cast<uint16_t>(v & 0xFFFF);
    }
    for (int w = 0; w < kCharFileWords; ++w) {
        charFile[2 * w] = static_cast<uint8_t>(words[w] >> 8);
        charFile[2 * w + 1] = static_cast<uint8_t>(words[w] & 0xFF);
    }
}

}  // namespace revad
