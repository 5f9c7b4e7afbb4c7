#include "minutiae/extract_char_file.h"

#include "minutiae/char_file.h"

namespace revad {

int ExtractCharFile(const uint8_t*, uint8_t* charFile, const uint8_t*, const uint8_t*, const RefPoint&,
                    MinutiaeReport*) {
    FailCharFile(charFile);
    return 0;
}

}  // namespace revad
