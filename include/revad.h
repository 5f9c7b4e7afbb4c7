/*
 * librevad: the REVAD_ADI extractor for hosts that want more than QF_GenChar.
 * Extractor handles that may run on any number of threads at once, character
 * file decoding, and the standard minutiae record formats.
 *
 * Conventions: functions return an int; negative values are REVAD_E_* codes
 * (revad_strerror names them). Nothing is printed, no exception leaves the
 * library, and no function keeps a pointer it was given.
 */
#ifndef REVAD_H
#define REVAD_H

#include <stddef.h>

#if defined(REVAD_STATIC)
/* Linked from a static build of the library (the project's own tests and tools). */
#  define REVAD_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#  if defined(REVAD_BUILDING)
#    define REVAD_API __declspec(dllexport)
#  else
#    define REVAD_API __declspec(dllimport)
#  endif
#else
#  define REVAD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the caller's buffers (the same as in revad_adi.h). */
#ifndef REVAD_IMAGE_WIDTH
#define REVAD_IMAGE_WIDTH 256
#define REVAD_IMAGE_HEIGHT 288
#define REVAD_IMAGE_BYTES (REVAD_IMAGE_WIDTH * REVAD_IMAGE_HEIGHT)
#define REVAD_CHAR_FILE_BYTES 256
#define REVAD_BLOCK_MASK_BYTES 1152
#endif
#define REVAD_MAX_MINUTIAE 50
/* Enough for any export of any character file, in every format. */
#define REVAD_EXPORT_MAX_BYTES 1024

/* Error codes: all negative. */
#define REVAD_E_NULL (-1)             /* a required pointer is NULL */
#define REVAD_E_NOT_CHAR_FILE (-2)    /* bytes 0..1 are not the character file tag 0x0301 */
#define REVAD_E_CORRUPT (-3)          /* the minutia count is above 50 */
#define REVAD_E_NO_TEMPLATE (-4)      /* the file of a failed extraction: nothing to export */
#define REVAD_E_BUFFER_TOO_SMALL (-5) /* the output does not fit; *written says what is needed */
#define REVAD_E_FORMAT (-6)           /* not a REVAD_FORMAT_* value */
#define REVAD_E_NO_MEMORY (-7)        /* an allocation failed */

/* "0.1.0": the version of the library, not of the header. */
REVAD_API const char *revad_version(void);

/* A static English sentence for a return code; "unknown error code" for others. */
REVAD_API const char *revad_strerror(int code);

/* ---- Extraction ---- */

typedef struct revad_extractor revad_extractor;

/* One allocation holding all the state and scratch of an extraction; NULL when
 * memory is short. */
REVAD_API revad_extractor *revad_extractor_new(void);
/* NULL is fine. */
REVAD_API void revad_extractor_free(revad_extractor *ex);

/*
 * Writes the character file of QF_GenChar for the same 256 x 288 pixels; the
 * image is left untouched. blockMask (REVAD_BLOCK_MASK_BYTES) and refs (4 ints:
 * x1, y1, x2, y2 in pixels) may be NULL; they are written only on success.
 * Returns 1 on success; 0 when the image yields too few usable minutiae (only
 * bytes 2 and 3 of charFile are set, to 0); REVAD_E_NULL for a NULL ex, image
 * or charFile. Allocates nothing. One extractor per thread; any number of
 * extractors at once.
 */
REVAD_API int revad_extract(revad_extractor *ex, const unsigned char *image, unsigned char *charFile,
                            unsigned char *blockMask, int *refs);

/* ---- Character files ---- */

#define REVAD_RIDGE_ENDING 0
#define REVAD_BIFURCATION 1

typedef struct revad_minutia {
    int x, y;      /* pixels, origin at the top left of the 256 x 288 image */
    int direction; /* whole degrees 0..360 clockwise from east as displayed (0 and 360 both east) */
    int quality;   /* 0..15 */
    int kind;      /* REVAD_RIDGE_ENDING or REVAD_BIFURCATION */
} revad_minutia;

typedef struct revad_point {
    int x, y; /* pixels */
} revad_point;

typedef struct revad_template_info {
    int image_score;    /* 0..255 */
    int minutia_count;  /* 0..REVAD_MAX_MINUTIAE, best quality first */
    revad_minutia minutiae[REVAD_MAX_MINUTIAE];
    int core_count;     /* 0..2 */
    revad_point cores[2];
    int core_from_fallback; /* 1: the core came from the curvature fallback */
    /* One row of 16 x 16 pixel cells per entry, 17 rows; bit (15 - column) for
       columns 0..14, 1 = mostly background. */
    unsigned short mask_summary[17];
} revad_template_info;

/*
 * Reads a 256-byte character file. Returns 1 for a template (every field of
 * *out written); 0 for the file of a failed extraction (minutia count 0: *out
 * zeroed); REVAD_E_NULL, REVAD_E_NOT_CHAR_FILE or REVAD_E_CORRUPT, with *out
 * zeroed when out is not NULL.
 */
REVAD_API int revad_decode(const unsigned char *charFile, revad_template_info *out);

/* Export formats. */
#define REVAD_FORMAT_ISO_19794_2 1 /* ISO/IEC 19794-2:2005 finger minutiae record, binary */
#define REVAD_FORMAT_ANSI_378 2    /* ANSI INCITS 378-2004 finger minutiae record, binary */
#define REVAD_FORMAT_XYT 3         /* NIST .xyt text: "x y theta quality" lines, no terminating NUL */

/*
 * Writes the template of a 256-byte character file in one of the formats, the
 * same bytes the revad tool writes. Returns 0 with *written (may be NULL) set
 * to the length; REVAD_E_BUFFER_TOO_SMALL, with *written set to the length
 * needed and out untouched, when capacity is less (out may be NULL when
 * capacity is 0); or REVAD_E_NULL, REVAD_E_FORMAT, REVAD_E_NOT_CHAR_FILE,
 * REVAD_E_CORRUPT, REVAD_E_NO_TEMPLATE, REVAD_E_NO_MEMORY. REVAD_EXPORT_MAX_BYTES
 * always suffices.
 */
REVAD_API int revad_export(const unsigned char *charFile, int format, unsigned char *out, size_t capacity,
                           size_t *written);

/* ---- Matching ---- */

#ifdef __cplusplus
}
#endif

#endif
