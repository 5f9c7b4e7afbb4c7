/* A host written in C, linked against the shared library. */
#include <stdlib.h>
#include <string.h>

#include "revad_adi.h"

int main(void) {
    unsigned char *image = calloc(REVAD_IMAGE_BYTES, 1);
    unsigned char charFile[REVAD_CHAR_FILE_BYTES];
    unsigned char mask[REVAD_BLOCK_MASK_BYTES];
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    int ok;
    if (image == NULL) return 1;
    memset(charFile, 0xAA, sizeof charFile);
    /* A blank image yields no minutiae: the call fails and only bytes 2 and 3 change. */
    ok = QF_GenChar(image, charFile, mask, &x1, &y1, &x2, &y2);
    free(image);
    return (ok == 0 && charFile[2] == 0 && charFile[3] == 0 && charFile[4] == 0xAA && x1 == -1) ? 0 : 1;
}
