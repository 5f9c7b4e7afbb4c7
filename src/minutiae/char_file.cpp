#include "minutiae/char_file.h"

namespace revad {

void FailCharFile(uint8_t* charFile) {
    charFile[2] = 0;
    charFile[3] = 0;
}

int FinishCharFile(const uint8_t*, uint8_t* charFile, const uint8_t*, const uint8_t*, const RefPoint&,
                   const MinutiaLists&, MinutiaeReport*) {
    FailCharFile(charFile);
    return 0;
}

void MaskSummary(const uint8_t*, uint16_t summary[17]) {
    for (int r = 0; r < 17; ++r) summary[r] = 0;
}

}  // namespace revad
