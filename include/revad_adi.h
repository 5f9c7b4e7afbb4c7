/* REVAD_ADI fingerprint feature extraction: the library's only entry point.
   Windows hosts import it from the DLL; building the library exports it. */
#ifndef REVAD_ADI_H
#define REVAD_ADI_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(REVAD_ADI_BUILDING)
#    define REVAD_ADI_EXPORT __declspec(dllexport)
#  else
#    define REVAD_ADI_EXPORT __declspec(dllimport)
#  endif
#else
#  define REVAD_ADI_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the caller's buffers. */
#define REVAD_IMAGE_WIDTH 256
#define REVAD_IMAGE_HEIGHT 288
#define REVAD_IMAGE_BYTES (REVAD_IMAGE_WIDTH * REVAD_IMAGE_HEIGHT)
#define REVAD_CHAR_FILE_BYTES 256
#define REVAD_BLOCK_MASK_BYTES 1152

/*
 * Extracts the 256-byte character file from one 256 x 288 grey image (row-major,
 * 8 bits per pixel). The image buffer is used as working storage and holds the
 * ridge skeleton afterwards.
 *
 * Returns 1 on success: charFile holds the template, blockMaskOut the 32 x 36
 * foreground map (0 = fingerprint, 1 = background) and the four integers the
 * reference points in pixels. Returns 0 when the image yields too few usable
 * minutiae: bytes 2 and 3 of charFile are set to 0 and nothing else is written.
 * A null pointer in any argument also returns 0 and writes nothing.
 *
 * Calls from several threads are served one at a time, each with the result
 * it would get alone. For extraction in parallel use librevad (revad.h).
 */
REVAD_ADI_EXPORT int QF_GenChar(unsigned char *image, unsigned char *charFile,
                                unsigned char *blockMaskOut, int *refX1, int *refY1,
                                int *refX2, int *refY2);

#ifdef __cplusplus
}
#endif

#endif
