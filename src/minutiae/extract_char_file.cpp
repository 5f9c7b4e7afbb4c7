#include "minutiae/extract_char_file.h"

#include "minutiae/char_file.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/filter_minutiae.h"
#include "minutiae/follow_ridge.h"

namespace revad {

int ExtractCharFile(ConstStageImage grey, uint8_t* charFile, const OrientMap& orientMap, const BlockMask& blockMask,
                    const RefPoint& refPoint, MinutiaeReport* report) {
    const uint8_t* image = grey.data();
    if (report != nullptr) report->haveCandidates = report->haveRecords = report->haveChosen = false;
    MinutiaLists lists{};
    if (ScanCandidates(image, &lists) == 0) {
        FailCharFile(charFile);
        return 0;
    }
    ScreenCandidates(blockMask, &lists);
    if (report != nullptr) {
        report->lists = lists;
        report->haveCandidates = true;
    }
    if (lists.endingCandidateCount == 0) {
        FailCharFile(charFile);
        return 0;
    }

    BuildEndingRecords(image, &lists);
    FilterEndings(image, &lists);
    if (lists.bifurcationCandidateCount > 0) {
        BuildBifurcationRecords(image, &lists);
        FilterBifurcations(image, &lists);
    }
    if (report != nullptr) {
        report->lists = lists;
        report->haveRecords = true;
    }
    return FinishCharFile(image, charFile, orientMap, blockMask, refPoint, lists, report);
}

}  // namespace revad
