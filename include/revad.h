/*
 * librevad: the REVAD_ADI extractor for hosts that want more than QF_GenChar.
 * Extractor handles that may run on any number of threads at once, character
 * file decoding, the standard minutiae record formats, and a minutiae matcher.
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
#define REVAD_E_CORRUPT (-3)          /* a field of the character file is out of its range */
#define REVAD_E_NO_TEMPLATE (-4)      /* the file of a failed extraction: nothing to export */
#define REVAD_E_BUFFER_TOO_SMALL (-5) /* the output does not fit; *written says what is needed */
#define REVAD_E_FORMAT (-6)           /* not a REVAD_FORMAT_* value */
#define REVAD_E_NO_MEMORY (-7)        /* an allocation failed */
#define REVAD_E_TEMPLATE (-8)         /* not a template of any supported format, or a malformed one */
#define REVAD_E_ARGUMENT (-9)         /* a count, size or rate out of range */
#define REVAD_E_IO (-10)              /* a file could not be opened, read or written */
#define REVAD_E_GALLERY_FILE (-11)    /* not a gallery file, or a truncated, damaged or newer one */
#define REVAD_E_IMAGE (-12)           /* not an image of a supported format, a damaged one, or one too large */
#define REVAD_E_CANCELLED (-13)       /* the caller's cancel callback gave up the read */
#define REVAD_E_UNSUPPORTED (-14)     /* this build of the library reads no image files */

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

/* ---- Capture quality ---- */

/* Faults of a capture that a terminal can ask the user to fix: bits of
 * revad_quality_info.flags; a print may have several. */
#define REVAD_QUALITY_TOO_SMALL 1u        /* "too_small": little of the finger in the image */
#define REVAD_QUALITY_LOW_CONTRAST 2u     /* "low_contrast": ridges faint against the valleys */
#define REVAD_QUALITY_WRONG_RESOLUTION 4u /* "wrong_resolution": ridge spacing far from 500 dpi */
#define REVAD_QUALITY_INVERTED 8u         /* "inverted": light ridges on a dark background */
#define REVAD_QUALITY_NOT_A_PRINT 16u     /* "not_a_print": an image score no fingerprint has */

typedef struct revad_quality_info {
    int score;      /* 0..100, higher: more likely to match its finger; 0 when the extraction failed */
    unsigned flags; /* REVAD_QUALITY_* bits */
    int likely_dpi; /* with REVAD_QUALITY_WRONG_RESOLUTION: the resolution the ridges suggest; else 0 */
} revad_quality_info;

/*
 * The capture quality of the last revad_extract on ex; image must be the same
 * 256 x 288 pixels. Costs a few percent of an extraction; allocates nothing.
 * Returns 0 with *out written; REVAD_E_NULL, or REVAD_E_ARGUMENT when ex has
 * not extracted yet (*out zeroed when out is not NULL).
 */
REVAD_API int revad_quality(const revad_extractor *ex, const unsigned char *image, revad_quality_info *out);

/* The reason code of one REVAD_QUALITY_* bit ("too_small", ...); "" for any other value. */
REVAD_API const char *revad_quality_code(unsigned flag);
/* A one-line English message of one REVAD_QUALITY_* bit, telling the user what to do; "" for any other value. */
REVAD_API const char *revad_quality_message(unsigned flag);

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

/*
 * Writes a template of any format revad_template_new reads (a 256-byte
 * character file, an ISO/IEC 19794-2:2005 or ANSI INCITS 378-2004 record, or
 * .xyt text, detected by content) as format (REVAD_FORMAT_ISO_19794_2,
 * REVAD_FORMAT_ANSI_378 or REVAD_FORMAT_XYT), the same bytes `revad convert`
 * writes; from a character file, the same bytes as revad_export.
 * docs/charfile.md says what each direction keeps. Returns 0 with *written
 * (may be NULL) set to the length; REVAD_E_BUFFER_TOO_SMALL, with *written set
 * to the length needed and out untouched, when capacity is less (out may be
 * NULL when capacity is 0); or REVAD_E_NULL, REVAD_E_FORMAT, REVAD_E_TEMPLATE
 * (not a template, a malformed one, or one the format cannot hold: more than
 * 255 minutiae for a record, a record of several finger views),
 * REVAD_E_NO_TEMPLATE (the character file of a failed extraction),
 * REVAD_E_NO_MEMORY.
 */
REVAD_API int revad_template_convert(const unsigned char *bytes, size_t size, int format, unsigned char *out,
                                     size_t capacity, size_t *written);

/* ---- Matching ---- */

/*
 * Scores are integers, higher is more similar: 0 for templates with nothing in
 * common (and for any comparison involving an empty template), growing with the
 * number and agreement of paired minutiae. match(a, b) == match(b, a) exactly,
 * on every thread and platform, and a template scores at least as high against
 * itself as against anything else. revad_default_threshold() is the score at
 * which the revad tool decides "same finger"; docs/matching.md tabulates
 * thresholds against false-match rates.
 */

/* The character file format, for revad_template_format (the others are REVAD_FORMAT_*). */
#define REVAD_FORMAT_CHAR_FILE 0

/* A template prepared for comparison: immutable once made, so any number of
 * threads may compare it at once. */
typedef struct revad_template revad_template;

/*
 * Reads and prepares a template from a 256-byte character file, an ISO/IEC
 * 19794-2:2005 or ANSI INCITS 378-2004 finger minutiae record, or NIST .xyt
 * text, the format detected by content. The file of a failed extraction (and an
 * empty .xyt) gives an empty template, which scores 0 against anything. Returns
 * NULL on failure with *error (may be NULL) set to REVAD_E_NULL,
 * REVAD_E_TEMPLATE or REVAD_E_NO_MEMORY; 0 on success.
 */
REVAD_API revad_template *revad_template_new(const unsigned char *bytes, size_t size, int *error);
/* NULL is fine. */
REVAD_API void revad_template_free(revad_template *t);
/* REVAD_FORMAT_CHAR_FILE, REVAD_FORMAT_ISO_19794_2, REVAD_FORMAT_ANSI_378 or
 * REVAD_FORMAT_XYT; REVAD_E_NULL for NULL. */
REVAD_API int revad_template_format(const revad_template *t);
/* Minutiae the template is compared with (0 for an empty one); REVAD_E_NULL for NULL. */
REVAD_API int revad_template_minutia_count(const revad_template *t);

/* Writes the similarity of a and b to *score; returns 0, or REVAD_E_NULL,
 * REVAD_E_NO_MEMORY. Allocates nothing on the heap. */
REVAD_API int revad_match(const revad_template *a, const revad_template *b, int *score);

/* The score at which the revad tool decides "same finger". */
REVAD_API int revad_default_threshold(void);

/* Templates searched together for the best candidates of a probe. */
typedef struct revad_gallery revad_gallery;

/* An empty gallery; NULL when memory is short. */
REVAD_API revad_gallery *revad_gallery_new(void);
/* NULL is fine. */
REVAD_API void revad_gallery_free(revad_gallery *g);
/*
 * Adds a template, which the gallery shares (t may be freed afterwards). Returns
 * its index, 0 for the first and counting up; REVAD_E_NULL or REVAD_E_NO_MEMORY.
 * Not to be called while a search of the same gallery runs.
 */
REVAD_API int revad_gallery_add(revad_gallery *g, const revad_template *t);
/* Number of templates; REVAD_E_NULL for NULL. */
REVAD_API int revad_gallery_size(const revad_gallery *g);
/*
 * The at most k best candidates for probe scoring at least min_score (use 1 to
 * leave out those sharing nothing), best first, ties by lower index: their
 * indices and scores in out_indices[0..*count) and out_scores[0..*count) (each
 * array of k elements). threads: 0 uses every core. Returns 0; REVAD_E_NULL,
 * REVAD_E_ARGUMENT (k or threads negative) or REVAD_E_NO_MEMORY, with *count 0.
 * Any number of searches may run on one gallery at once.
 */
REVAD_API int revad_gallery_search(const revad_gallery *g, const revad_template *probe, int k, int min_score,
                                   int threads, int *out_indices, int *out_scores, int *count);

/*
 * Adds a template as revad_gallery_add does, with its entry id (unique in the
 * gallery) and subject (the finger or person; NULL: the id up to its last
 * underscore, "101_3" -> "101"). revad_gallery_add gives an entry the id of its
 * index ("0", "1", ...). Returns the index; REVAD_E_NULL, REVAD_E_ARGUMENT (an
 * empty id or one already present) or REVAD_E_NO_MEMORY.
 */
REVAD_API int revad_gallery_add_entry(revad_gallery *g, const revad_template *t, const char *id,
                                      const char *subject);
/* Entry i's id or subject, valid while the gallery lives; NULL for NULL or an index out of range. */
REVAD_API const char *revad_gallery_entry_id(const revad_gallery *g, int i);
REVAD_API const char *revad_gallery_entry_subject(const revad_gallery *g, int i);
/*
 * Writes the gallery, prepared, to a gallery file: to a new file in the same
 * folder, then renamed over path, so that a crash leaves the old file or the new
 * one. Returns 0; REVAD_E_NULL, REVAD_E_IO or REVAD_E_NO_MEMORY.
 */
REVAD_API int revad_gallery_save(const revad_gallery *g, const char *path);
/*
 * Opens a gallery file into a new gallery in *out (NULL on failure), its scores
 * those of the gallery saved. Returns 0; REVAD_E_NULL, REVAD_E_IO,
 * REVAD_E_GALLERY_FILE or REVAD_E_NO_MEMORY.
 */
REVAD_API int revad_gallery_open(const char *path, revad_gallery **out);

/* ---- Images ---- */

/*
 * A grey image read from a file of any format the revad tool reads: binary PGM,
 * PNG, BMP, JPEG, TIFF, WSQ, an ANSI/NIST-ITL transaction (its first fingerprint
 * image) or raw 256 x 288 bytes, with the resolution the file declares. Each
 * side is at most 4096 pixels. Immutable once read: any number of threads may
 * frame or extract from one image at once.
 */
typedef struct revad_image revad_image;

/* Where a resolution came from: revad_image_dpi's and revad_image_frame's. */
#define REVAD_DPI_DEFAULT 0  /* the file declares none: 500 assumed */
#define REVAD_DPI_FILE 1     /* a tag or header field of the file */
#define REVAD_DPI_IGNORED 2  /* the file declares one outside 250..1200, a writer's default: 500 assumed */
#define REVAD_DPI_OVERRIDE 3 /* the caller's dpi_override */

typedef struct revad_image_read_options {
    /* Asked between slices of a read that may block (standard input); nonzero
     * gives the read up with REVAD_E_CANCELLED. NULL: never given up. */
    int (*cancelled)(void *context);
    void *context;
    /* NULL, or error_size bytes for the one-line reason of a failure, cut to
     * fit and always terminated. */
    char *error;
    size_t error_size;
} revad_image_read_options;

/*
 * Reads an image file held in memory; the format comes from the content
 * (exactly 256 x 288 bytes of no known format are raw pixels). Returns 0 with
 * *out a new image; REVAD_E_NULL, REVAD_E_IMAGE, REVAD_E_NO_MEMORY or
 * REVAD_E_UNSUPPORTED, with *out NULL.
 */
REVAD_API int revad_image_read(const unsigned char *bytes, size_t size, revad_image **out);
/*
 * Reads an image file; the path "-" reads standard input, and a file named
 * .raw is raw 256 x 288 bytes. Returns as revad_image_read does, and
 * REVAD_E_IO for a file that cannot be opened or read.
 */
REVAD_API int revad_image_read_file(const char *path, revad_image **out);
/* Both, with options (NULL: none): bytes is NULL to read path, else path is a
 * name for messages only (NULL is fine). */
REVAD_API int revad_image_read_with(const unsigned char *bytes, size_t size, const char *path,
                                    const revad_image_read_options *options, revad_image **out);
/* NULL is fine. */
REVAD_API void revad_image_free(revad_image *image);

/* Sides in pixels; REVAD_E_NULL for NULL. */
REVAD_API int revad_image_width(const revad_image *image);
REVAD_API int revad_image_height(const revad_image *image);
/* width x height grey pixels, rows top down, no padding; valid while the image
 * lives; NULL for NULL. */
REVAD_API const unsigned char *revad_image_pixels(const revad_image *image);
/* "PNG", "WSQ", "ANSI/NIST-ITL", ...: the format the image was read from; "" for NULL. */
REVAD_API const char *revad_image_format(const revad_image *image);
/*
 * The resolution the image is framed at without an override, across and down
 * (either pointer may be NULL): returns REVAD_DPI_FILE, REVAD_DPI_DEFAULT or
 * REVAD_DPI_IGNORED; REVAD_E_NULL for a NULL image.
 */
REVAD_API int revad_image_dpi(const revad_image *image, int *dpi_x, int *dpi_y);

/*
 * Brings an image to what revad_extract takes, as the revad tool does:
 * resampled to 500 dpi (from dpi_override when above 0, else from
 * revad_image_dpi), the print found, and cut or padded to 256 x 288 around it.
 * *origin_x and *origin_y (may be NULL) are where the window starts in the
 * resampled image; negative values are padding. Returns the resolution's
 * REVAD_DPI_* source; REVAD_E_NULL, REVAD_E_ARGUMENT (dpi_override negative or
 * outside 100..2400, the range the revad tool takes) or REVAD_E_NO_MEMORY.
 */
REVAD_API int revad_image_frame(const revad_image *image, int dpi_override, unsigned char window[73728],
                                int *origin_x, int *origin_y);

/*
 * Frames the image as revad_image_frame does and extracts from the window as
 * revad_extract does: the same character file as `revad extract` on the same
 * file. Returns 1, 0 or a negative code as revad_extract and revad_image_frame
 * do; after 1 or 0, revad_quality takes the framed window (revad_image_frame's).
 */
REVAD_API int revad_extract_image(revad_extractor *ex, const revad_image *image, int dpi_override,
                                  unsigned char *charFile, unsigned char *blockMask, int *refs);

/*
 * Compresses width x height grey pixels (rows top down, no padding) as a WSQ
 * file of about bitrate bits per pixel (0.75 is about 15:1; above 0 and at most
 * 8), with ppi in its comment (0 when unknown). Each side must be 128 to 65535
 * pixels. The same arguments give the same bytes on every platform. Returns 0
 * with *out a new buffer of *size bytes, to be released with revad_wsq_free;
 * REVAD_E_NULL, REVAD_E_ARGUMENT (a side, the bit rate or ppi out of range) or
 * REVAD_E_NO_MEMORY, with *out NULL and *size 0.
 */
REVAD_API int revad_image_encode_wsq(const unsigned char *pixels, int width, int height, int ppi, double bitrate,
                                     unsigned char **out, size_t *size);
/* Releases a buffer of revad_image_encode_wsq; NULL is fine. */
REVAD_API void revad_wsq_free(unsigned char *bytes);

#ifdef __cplusplus
}
#endif

#endif
