/* A host program in C on librevad: extracts the template of each 256 x 288 PGM
   given, on one extractor, prints its minutiae in NIST xyt form and its score
   against the first print's template. */
#include <stdio.h>

#include <revad.h>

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
    /* Static storage keeps the 73 728-byte image off main's stack. */
    static unsigned char image[REVAD_IMAGE_BYTES];
    unsigned char charFile[REVAD_CHAR_FILE_BYTES], xyt[REVAD_EXPORT_MAX_BYTES];
    revad_template_info info;
    revad_extractor *ex;
    revad_template *first = NULL;
    size_t written = 0;
    int i, status = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: host PRINT.pgm... (256 x 288, 8-bit)\n");
        return 2;
    }
    ex = revad_extractor_new();
    /* Without an extractor nothing can run, so the failure is reported with the out-of-memory
       message. */
    if (ex == NULL) {
        fprintf(stderr, "host: %s\n", revad_strerror(REVAD_E_NO_MEMORY));
        return 1;
    }
    printf("librevad %s\n", revad_version());
    /* Status becomes 1 for an unreadable file, a failed export or a failed template read; a print
       that yields no template is only reported. */
    for (i = 1; i < argc; ++i) {
        int rc;
        if (!read_pgm(argv[i], image)) {
            fprintf(stderr, "%s: not a 256 x 288 8-bit PGM\n", argv[i]);
            status = 1;
            continue;
        }
        if (revad_extract(ex, image, charFile, NULL, NULL) != 1) {
            printf("%s: no template\n", argv[i]);
            continue;
        }
        revad_decode(charFile, &info);
        printf("%s: %d minutiae, image score %d, %d core(s)\n", argv[i], info.minutia_count, info.image_score,
               info.core_count);
        /* Negative codes are errors; written receives the byte count of the xyt text, which goes
           to stdout unchanged. */
        rc = revad_export(charFile, REVAD_FORMAT_XYT, xyt, sizeof xyt, &written);
        if (rc < 0) {
            fprintf(stderr, "%s: %s\n", argv[i], revad_strerror(rc));
            status = 1;
            continue;
        }
        fwrite(xyt, 1, written, stdout);
        {
            int error = 0, score = 0;
            /* The comparison uses the template rebuilt from the exported xyt bytes, not the
               character file. */
            revad_template *t = revad_template_new(xyt, written, &error);
            if (t == NULL) {
                fprintf(stderr, "%s: %s\n", argv[i], revad_strerror(error));
                status = 1;
                continue;
            }
            /* The first print that gives a template becomes the reference, built from its 256-byte
               character file; that print is then scored against its own xyt export. */
            if (first == NULL) first = revad_template_new(charFile, sizeof charFile, &error);
            revad_match(first, t, &score);
            printf("%s: score %d against the first print (same finger from %d)\n", argv[i], score,
                   revad_default_threshold());
            /* Each per-print template is freed before the next file, while first lives until the
               loop ends. */
            revad_template_free(t);
        }
    }
    revad_template_free(first);
    revad_extractor_free(ex);
    return status;
}
