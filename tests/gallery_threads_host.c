/*
 * A C host searching a gallery on several threads, run with pthread_create
 * refused (refuse_threads.c preloaded): every search must finish and return
 * what a one-thread search returns. With --expect-refusals it also fails when
 * no thread start was refused, so that a test cannot pass without the refusals.
 * Usage: revad_gallery_threads_host [--expect-refusals] PRINT.pgm...
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "revad.h"

/* Copies of each print: enough gallery blocks for every thread asked for below. */
enum { kCopies = 64, kMaxPrints = 32 };

static revad_template *ReadTemplate(revad_extractor *ex, const char *path) {
    static unsigned char pixels[REVAD_IMAGE_BYTES];
    unsigned char charFile[REVAD_CHAR_FILE_BYTES];
    int width = 0, height = 0, maxval = 0, error = 0;
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    const int ok = fscanf(f, "P5 %d %d %d", &width, &height, &maxval) == 3 && fgetc(f) != EOF &&
                   width == REVAD_IMAGE_WIDTH && height == REVAD_IMAGE_HEIGHT && maxval == 255 &&
                   fread(pixels, 1, sizeof pixels, f) == sizeof pixels;
    fclose(f);
    if (!ok || revad_extract(ex, pixels, charFile, NULL, NULL) != 1) return NULL;
    return revad_template_new(charFile, sizeof charFile, &error);
}

int main(int argc, char **argv) {
    const int expectRefusals = argc > 1 && strcmp(argv[1], "--expect-refusals") == 0;
    const int first = 1 + expectRefusals, prints = argc - first;
    revad_template *templates[kMaxPrints];
    revad_extractor *ex = revad_extractor_new();
    revad_gallery *g = revad_gallery_new();
    int failed = 0;
    if (prints < 1 || prints > kMaxPrints || ex == NULL || g == NULL) {
        fprintf(stderr, "usage: %s [--expect-refusals] PRINT.pgm... (1 to %d prints)\n", argv[0], kMaxPrints);
        return 2;
    }
    for (int i = 0; i < prints; ++i) {
        templates[i] = ReadTemplate(ex, argv[first + i]);
        if (templates[i] == NULL) {
            fprintf(stderr, "%s: no template\n", argv[first + i]);
            return 2;
        }
    }
    for (int c = 0; c < kCopies; ++c)
        for (int i = 0; i < prints; ++i)
            if (revad_gallery_add(g, templates[i]) < 0) return 2;

    /* Every candidate, ties among the copies in gallery order, so the whole order is compared. */
    const int k = revad_gallery_size(g);
    int *want = malloc(2 * (size_t)k * sizeof(int)), *got = malloc(2 * (size_t)k * sizeof(int));
    if (want == NULL || got == NULL) return 2;
    const int threadCounts[] = {2, 4, 0};
    for (int p = 0; p < prints; ++p) {
        int wantCount = 0, gotCount = 0;
        if (revad_gallery_search(g, templates[p], k, 0, 1, want, want + k, &wantCount) != 0 || wantCount != k) {
            fprintf(stderr, "probe %d: the one-thread search failed\n", p);
            return 1;
        }
        for (size_t t = 0; t < sizeof threadCounts / sizeof threadCounts[0]; ++t) {
            const int rc = revad_gallery_search(g, templates[p], k, 0, threadCounts[t], got, got + k, &gotCount);
            if (rc != 0 || gotCount != wantCount || memcmp(got, want, 2 * (size_t)k * sizeof(int)) != 0) {
                fprintf(stderr, "probe %d, %d threads: code %d, %d candidates, not those of one thread\n", p,
                        threadCounts[t], rc, gotCount);
                failed = 1;
            }
        }
    }
    if (expectRefusals) {
        int (*refused)(void) = (int (*)(void))dlsym(RTLD_DEFAULT, "refused_thread_starts");
        if (refused == NULL || refused() == 0) {
            fprintf(stderr, "no thread start was refused: is the shim preloaded?\n");
            failed = 1;
        }
    }
    free(want);
    free(got);
    for (int i = 0; i < prints; ++i) revad_template_free(templates[i]);
    revad_gallery_free(g);
    revad_extractor_free(ex);
    return failed;
}
