/*
 * Char files of a batch of prints, through the public header and the shared library only:
 * reads PGM paths (P5, 256 x 288, 8 bits), one a line, from standard input, and writes for each
 *
 *     <path> TAB <result of QF_GenChar> TAB <the 256 bytes of the char file in hex>
 *
 * or, for a file it cannot use, <path> TAB error TAB <why>, and goes on with the next. The char
 * file buffer starts zeroed, as a host's would. Exit status 0 when every print was read, 1 if not.
 * Plain C with no other dependency, so that it runs under an emulator or on another system.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "revad_adi.h"

/* One whitespace-separated header field of a PGM, skipping comments; 0 at end of file. */
static int HeaderField(FILE *f, char *out, size_t size) {
    int c = fgetc(f);
    size_t n = 0;
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = fgetc(f);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = fgetc(f);
    }
    while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '#') {
        if (n + 1 >= size) return 0;
        out[n++] = (char)c;
        c = fgetc(f);
    }
    out[n] = '\0';
    /* The one whitespace byte after the last field is consumed here; pixels follow it. */
    return n > 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

/* Reads the print into image; NULL on success, else why not. */
static const char *ReadPrint(const char *path, unsigned char *image) {
    char magic[8], width[16], height[16], maxval[16];
    const char *why = NULL;
    FILE *f = fopen(path, "rb");
    if (f == NULL) return "cannot open";
    if (!HeaderField(f, magic, sizeof magic) || strcmp(magic, "P5") != 0)
        why = "not a binary PGM";
    else if (!HeaderField(f, width, sizeof width) || !HeaderField(f, height, sizeof height) ||
             !HeaderField(f, maxval, sizeof maxval))
        why = "bad PGM header";
    else if (atoi(width) != REVAD_IMAGE_WIDTH || atoi(height) != REVAD_IMAGE_HEIGHT || atoi(maxval) != 255)
        why = "not 256 x 288 with 8 bits";
    else if (fread(image, 1, REVAD_IMAGE_BYTES, f) != REVAD_IMAGE_BYTES)
        why = "truncated";
    fclose(f);
    return why;
}

int main(void) {
    static unsigned char image[REVAD_IMAGE_BYTES];
    static char path[4096];
    int failures = 0;
    while (fgets(path, sizeof path, stdin) != NULL) {
        unsigned char charFile[REVAD_CHAR_FILE_BYTES];
        unsigned char mask[REVAD_BLOCK_MASK_BYTES];
        int x1, y1, x2, y2, result, i;
        const char *why;
        path[strcspn(path, "\r\n")] = '\0';
        if (path[0] == '\0') continue;
        why = ReadPrint(path, image);
        if (why != NULL) {
            printf("%s\terror\t%s\n", path, why);
            ++failures;
            continue;
        }
        memset(charFile, 0, sizeof charFile);
        result = QF_GenChar(image, charFile, mask, &x1, &y1, &x2, &y2);
        printf("%s\t%d\t", path, result);
        for (i = 0; i < REVAD_CHAR_FILE_BYTES; ++i) printf("%02x", charFile[i]);
        printf("\n");
    }
    return failures == 0 ? 0 : 1;
}
