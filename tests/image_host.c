/* A host that knows only revad.h: reads each image file named on the command
 * line, frames it and writes its character file to standard output. */
#include <stdio.h>

#include "revad.h"

int main(int argc, char **argv) {
    revad_extractor *ex = revad_extractor_new();
    unsigned char charFile[REVAD_CHAR_FILE_BYTES];
    int i, rc;
    if (ex == NULL) return 1;
    for (i = 1; i < argc; ++i) {
        revad_image *image = NULL;
        rc = revad_image_read_file(argv[i], &image);
        if (rc == 0) rc = revad_extract_image(ex, image, 0, charFile, NULL, NULL);
        revad_image_free(image);
        if (rc < 0) {
            fprintf(stderr, "%s: %s\n", argv[i], revad_strerror(rc));
            return 1;
        }
        fwrite(charFile, 1, sizeof charFile, stdout);
    }
    revad_extractor_free(ex);
    return 0;
}
