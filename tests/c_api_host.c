/* A host written in C, linked against librevad. */
#include <stdlib.h>
#include <string.h>

#include "revad.h"

int main(void) {
    unsigned char *image = calloc(REVAD_IMAGE_BYTES, 1);
    unsigned char charFile[REVAD_CHAR_FILE_BYTES];
    revad_template_info info;
    revad_extractor *ex = revad_extractor_new();
    int ok, decoded;
    if (image == NULL || ex == NULL) return 1;
    memset(charFile, 0xAA, sizeof charFile);
    /* A blank image yields no minutiae; its file decodes as a failed extraction. */
    ok = revad_extract(ex, image, charFile, NULL, NULL);
    charFile[0] = 0x03;
    charFile[1] = 0x01;
    decoded = revad_decode(charFile, &info);
    revad_extractor_free(ex);
    free(image);
    return (ok == 0 && charFile[3] == 0 && charFile[4] == 0xAA && decoded == 0 && info.minutia_count == 0 &&
            strcmp(revad_strerror(REVAD_E_NULL), "a required pointer is NULL") == 0)
               ? 0
               : 1;
}
