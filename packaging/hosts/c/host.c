/* A host program in C: loads a 256 x 288 binary PGM, extracts its template. */
#include <stdio.h>
#include <string.h>

#include <revad_adi.h>

/* Takes only a P5 256 288 255 header; fgetc eats the one byte after maxval, and then exactly the
   pixel bytes must follow. */
static int read_pgm(const char *path, unsigned char *pixels) {
    FILE *f = fopen(path, "rb");
    int w = 0, h = 0, maxval = 0, ok;
    if (f == NULL) return 0;
    ok = fscanf(f, "P5 %d %d %d", &w, &h, &maxval) == 3 && w == REVAD_IMAGE_WIDTH && h == REVAD_IMAGE_HEIGHT &&
         maxval == 255 && fgetc(f) != EOF && fread(pixels, 1, REVAD_IMAGE_BYTES, f) == REVAD_IMAGE_BYTES;
    fclose(f);
    return ok;
}

int main(int argc, char **argv) {
    static unsigned char image[REVAD_IMAGE_BYTES];
    unsigned char charFile[REVAD_CHAR_FILE_BYTES], mask[REVAD_BLOCK_MASK_BYTES];
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, ok;
    if (argc != 2 || !read_pgm(argv[1], image)) {
        fprintf(stderr, "usage: host PRINT.pgm (256 x 288, 8-bit)\n");
        return 2;
    }
    /* A failure writes only bytes 2 and 3, so zeroing keeps byte 0 defined for the exit test. */
    memset(charFile, 0, sizeof charFile);
    ok = QF_GenChar(image, charFile, mask, &x1, &y1, &x2, &y2);
    printf("result %d minutiae %d score %d core (%d, %d)\n", ok, charFile[3], charFile[2], x1, y1);
    /* Exits 1 only when extraction succeeds without the tag byte 0x03. */
    return charFile[0] == 0x03 || !ok ? 0 : 1;
}
