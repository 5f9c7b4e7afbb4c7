/*
 * Decodes a TIFF held in memory through libtiff's client I/O, whose callbacks read from a Source
 * cursor over the bytes and keep libtiff's first error message. DecodeTiff opens the file with its
 * own error handler and an allocation cap, then checks the size against kMaxImageSide. It fills an
 * 8-bit grey image scanline by scanline for plain 8- or 16-bit grey strips, and through libtiff's
 * RGBA reader for every other layout. Any resolution tags are then converted to dots per inch.
 */
#include "io/tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "io/image_file.h"

namespace revad::io {

namespace {

// libtiff reads through these from the bytes in memory.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    std::string error;  // libtiff's first complaint
};

tmsize_t Read(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    // pos may lie past size after a seek; the inner min then makes the remainder zero rather than
    // wrapping. For example, size 100 and pos 120 read 0 bytes.
    const size_t count = std::min(size_t(n), s->size - std::min(s->pos, s->size));
    std::memcpy(buffer, s->data + s->pos, count);
    s->pos += count;
    return tmsize_t(count);
}
tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t Seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Source*>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
    // SEEK_END counts from size. The sum is clamped so it cannot exceed what size_t holds.
    s->pos = size_t(std::min<uint64_t>(base + offset, uint64_t(SIZE_MAX)));
    return toff_t(s->pos);
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return toff_t(static_cast<Source*>(h)->size); }
// Returning 0 refuses mapping, so libtiff reads everything through Read.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* s = static_cast<Source*>(user);
    // Later messages are dropped so Fail reports the first; vsnprintf cuts the text to 255
    // characters.
    if (s->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        s->error = text;
    }
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }  // quiet: unknown tags are common

// Lets unique_ptr close the handle on every return path.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

bool Fail(std::string* error, const std::string& what, const Source& s) {
    *error = what + (s.error.empty() ? "" : " (" + s.error + ")");
    return false;
}

}  // namespace

bool IsTiff(const uint8_t* d, size_t n) {
    // Little-endian "II" or big-endian "MM", each followed by the classic TIFF magic number 42 in
    // that byte order.
    return n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0);
}

bool DecodeTiff(const uint8_t* data, size_t size, LoadedImage* image, std::string* error) {
    // Declared before options and tiff, so it is destroyed after them and outlives every callback
    // that uses it.
    Source source{data, size, 0, {}};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &source);
    // Enough for the largest image we take, in any layout; a hostile header asks for more.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxImageSide) * kMaxImageSide * 8);
    // Mode "rm" opens for reading without memory mapping.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("image", "rm", &source, Read, NoWrite, Seek, Close, Size,
                                                             NoMap, NoUnmap, options.get()));
    if (!tiff) return Fail(error, "corrupt TIFF header", source);
    TIFF* t = tiff.get();
    uint32_t w = 0, h = 0;
    // These defaults hold where a tag is absent. A missing width or height stays 0 and is refused
    // below.
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
    if (w == 0 || h == 0) return Fail(error, "TIFF of " + std::to_string(w) + " x " + std::to_string(h) + " pixels has no image", source);
    if (w > uint32_t(kMaxImageSide) || h > uint32_t(kMaxImageSide)) {
        *error = std::to_string(w) + " x " + std::to_string(h) + " pixels is larger than " +
                 std::to_string(kMaxImageSide) + " x " + std::to_string(kMaxImageSide) + "; refused";
        return false;
    }

    image->grey.width = int(w);
    image->grey.height = int(h);
    image->grey.maxval = 255;
    image->grey.pixels.assign(size_t(w) * h, 0);
    // Only single-sample 8- or 16-bit grey in strips takes the scanline path. Min-is-white values
    // are inverted, so 0 is black in either case.
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      samples == 1 && (bits == 8 || bits == 16) && !TIFFIsTiled(t);
    if (grey) {
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
        // Guards the reads of line below: a scanline shorter than w samples would be read past its
        // end.
        if (line.size() < size_t(w) * (bits / 8)) return Fail(error, "corrupt TIFF layout", source);
        for (uint32_t y = 0; y < h; ++y) {
            // libtiff's own text names the row it had before the read, often -1 printed unsigned.
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
                *error = "truncated or corrupt TIFF data: pixel row " + std::to_string(y) + " of " +
                         std::to_string(h) + " lies beyond the end of the file or cannot be decoded";
                return false;
            }
            uint8_t* row = image->grey.pixels.data() + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x) {
                // For 8-bit samples this is the value. For 16-bit it is replaced by the sample at
                // byte 2x, brought to 8 bits.
                int v = line[x];
                if (bits == 16) {
                    uint16_t v16;
                    std::memcpy(&v16, &line[2 * x], 2);  // libtiff hands samples in host order
                    v = DeepSampleTo8Bits(v16);
                }
                row[x] = uint8_t(photometric == PHOTOMETRIC_MINISWHITE ? 255 - v : v);
            }
        }
    } else {
        // Colour, palette, bilevel and tiled layouts: libtiff's RGBA reader, then grey.
        std::vector<uint32_t> rgba(size_t(w) * h);
        if (!TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
            return Fail(error, "TIFF of " + std::to_string(bits) + "-bit samples that cannot be read", source);
        for (size_t i = 0; i < rgba.size(); ++i) {
            const uint32_t p = rgba[i];
            // Luma weights 0.299, 0.587 and 0.114 in thousandths, with + 500 rounding to nearest.
            // Pure red 255 gives (76245 + 500) / 1000 = 76.
            image->grey.pixels[i] = uint8_t((TIFFGetR(p) * 299 + TIFFGetG(p) * 587 + TIFFGetB(p) * 114 + 500) / 1000);
        }
    }
    // libtiff may report an error through OnError while a read still returns success; any such
    // message fails the whole image.
    if (!source.error.empty()) return Fail(error, "truncated or corrupt TIFF data", source);

    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both tags and a real unit are needed: RESUNIT_NONE gives only an aspect ratio. Otherwise
    // headerDpiX and headerDpiY are left unchanged.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) &&
        unit != RESUNIT_NONE) {
        // The unit defaults to inches. Centimetre values are scaled by 2.54, so 200 per cm becomes
        // 508 dpi.
        const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        image->headerDpiX = xres * perInch;
        image->headerDpiY = yres * perInch;
    }
    return true;
}

}  // namespace revad::io
