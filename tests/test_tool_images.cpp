// Image files in, a 256 x 288 print at 500 dpi out: the readers, the
// resolution found in headers, and the framing around the print.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/image_file.h"
#include "io/print_frame.h"
#include "revad.h"

using namespace revad::io;

namespace {

using Bytes = std::vector<uint8_t>;

// Callback for the stb writers: each block of bytes the writer emits is appended to the Bytes
// vector passed as context, so the whole encoded file builds up in memory.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// PngRgb stores the grey values as three equal channels, so the reader has to reduce colour to
// grey and still give back the exact input.
enum class Kind { Png, PngRgb, Bmp, Jpeg, Pgm };

// Encodes a w × h 8-bit grey buffer in the chosen format. All but JPEG are lossless, which is why
// the format test allows JPEG a tolerance and the others none.
Bytes Encode(Kind kind, const Bytes& grey, int w, int h) {
    Bytes out;
    switch (kind) {
        case Kind::Png: stbi_write_png_to_func(Append, &out, w, h, 1, grey.data(), w); break;
        case Kind::PngRgb: {
            Bytes rgb;
            for (uint8_t v : grey) rgb.insert(rgb.end(), {v, v, v});
            stbi_write_png_to_func(Append, &out, w, h, 3, rgb.data(), w * 3);
            break;
        }
        case Kind::Bmp: stbi_write_bmp_to_func(Append, &out, w, h, 1, grey.data()); break;
        // Quality 100 is the best stb offers, but JPEG stays lossy.
        case Kind::Jpeg: stbi_write_jpg_to_func(Append, &out, w, h, 1, grey.data(), 100); break;
        case Kind::Pgm: {
            // Binary PGM built by hand: "P5", width, height and maxval 255, then the rows as one
            // byte per pixel.
            const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
            out.assign(header.begin(), header.end());
            out.insert(out.end(), grey.begin(), grey.end());
            break;
        }
    }
    return out;
}

// Bitwise CRC-32 as PNG chunks use it: reflected polynomial 0xEDB88320, register starting all
// ones, result inverted. `0u - (c & 1)` is all ones when the low bit is set and zero otherwise, so
// the polynomial is XORed in without a branch.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Big-endian store, the byte order of PNG length, size and CRC fields. The four bytes at `at` must
// already exist, because this writes through operator[] and does not grow the vector.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Inserts a pHYs chunk after IHDR.
Bytes WithPhys(Bytes png, uint32_t perMetre) {
    // 21 bytes: 4 length, 4 type, 9 body (X and Y pixels per unit, then a unit byte) and 4 CRC.
    Bytes chunk(4 + 4 + 9 + 4);
    Put32(chunk, 0, 9);
    std::memcpy(&chunk[4], "pHYs", 4);
    Put32(chunk, 8, perMetre);
    Put32(chunk, 12, perMetre);
    // Unit 1 means the counts are per metre. For example 19685 per metre × 0.0254 ≈ 500 dpi, and
    // 2835 ≈ 72 dpi.
    chunk[16] = 1;
    // The CRC covers the type and the body (4 + 9 = 13 bytes), not the length field.
    Put32(chunk, 17, Crc32(&chunk[4], 13));
    // Offset 33 is the 8-byte signature plus the whole IHDR chunk (4 + 4 + 13 + 4 = 25), so pHYs
    // lands directly after IHDR.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

Bytes WithBmpResolution(Bytes bmp, int32_t perMetre) {
    // Writes the same little-endian pixels-per-metre value into the horizontal (offset 38) and
    // vertical (offset 42) resolution fields of the BMP info header. For example 22402 per metre ×
    // 0.0254 ≈ 569 dpi.
    for (int i = 0; i < 4; ++i) bmp[38 + i] = bmp[42 + i] = uint8_t(uint32_t(perMetre) >> (8 * i));
    return bmp;
}

// The JFIF segment stb writes sits right after the start marker.
Bytes WithJfifDensity(Bytes jpeg, int units, int density) {
    // SOI (2) + APP0 marker (2) + segment length (2) puts the "JFIF" identifier at offset 6. This
    // check stops the test if stb lays the segment out differently.
    EXPECT_EQ(std::memcmp(&jpeg[6], "JFIF", 4), 0);
    // Byte 13 is the density unit (0 aspect ratio only, 1 per inch, 2 per cm). Bytes 14–15 and
    // 16–17 hold the X and Y densities big-endian. For example 200 per cm reads as 508 dpi.
    jpeg[13] = uint8_t(units);
    jpeg[14] = jpeg[16] = uint8_t(density >> 8);
    jpeg[15] = jpeg[17] = uint8_t(density);
    return jpeg;
}

// Vertical stripes of period 9 on a flat level: ridges where the disc is.
Bytes DrawPrint(int w, int h, int cx, int cy, int radius, int background) {
    // Pixels outside the disc keep the flat background. The distance test is squared and
    // inclusive, so points exactly at the radius count as inside.
    Bytes img(size_t(w) * h, uint8_t(background));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                img[size_t(y) * w + x] = uint8_t(128 + 100 * std::sin(x * 2 * 3.14159265 / 9));
    return img;
}

Bytes Gradient(int w, int h) {
    // Each pixel is (7x + 3y) mod 256, so neighbours differ and every byte value can occur. For
    // example (x 2, y 1) gives 17. A reader that swaps rows or columns cannot pass by accident.
    Bytes img(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = uint8_t((x * 7 + y * 3) % 256);
    return img;
}

uint32_t Adler32(const Bytes& b) {
    // Adler-32 as the zlib trailer needs it: a starts at 1 and sums the bytes, c sums the running
    // a, both modulo 65521. The result packs c into the high half.
    uint32_t a = 1, c = 0;
    for (uint8_t v : b) {
        a = (a + v) % 65521;
        c = (c + a) % 65521;
    }
    return c << 16 | a;
}

void Chunk(Bytes& png, const char* type, const Bytes& body) {
    // Assembles one PNG chunk: big-endian body length, 4-byte type, body, then a CRC over type and
    // body. `size() - 8` at that point is exactly 4 + body length.
    Bytes chunk(8);
    Put32(chunk, 0, uint32_t(body.size()));
    std::memcpy(&chunk[4], type, 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    chunk.resize(chunk.size() + 4);
    Put32(chunk, chunk.size() - 4, Crc32(&chunk[4], chunk.size() - 8));
    png.insert(png.end(), chunk.begin(), chunk.end());
}

// A 16-bit grey PNG of samples v * 257, its data in stored (uncompressed) deflate blocks.
Bytes Png16(const Bytes& grey, int w, int h) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 13-byte IHDR holds width, height and bit depth 16. It is left zero for colour type
    // (grey), compression, filter and interlace.
    Bytes ihdr(13);
    Put32(ihdr, 0, uint32_t(w));
    Put32(ihdr, 4, uint32_t(h));
    ihdr[8] = 16;
    Chunk(png, "IHDR", ihdr);
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        // Each scanline starts with its filter-type byte.
        raw.push_back(0);  // no filter
        // Both bytes of a sample are the 8-bit value, giving v × 257 big-endian. A reader that
        // keeps the high byte then returns v exactly.
        for (int x = 0; x < w; ++x) raw.insert(raw.end(), 2, grey[size_t(y) * w + x]);
    }
    // zlib header for deflate with no preset dictionary. 0x7801 is a multiple of 31, as the header
    // check requires.
    Bytes z = {0x78, 0x01};
    // Stored deflate blocks hold at most 65535 bytes each. For example 40 × 30 gives 30 × (1 + 80)
    // = 2430 raw bytes and a single block.
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        // Block header byte: BFINAL set only on the last block, and type 00 (stored).
        z.push_back(at + n == raw.size() ? 1 : 0);
        // LEN and its one's complement NLEN, both little-endian as deflate requires.
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    }
    z.resize(z.size() + 4);
    // Adler-32 of the uncompressed scanlines, big-endian, closes the zlib stream.
    Put32(z, z.size() - 4, Adler32(raw));
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

// An uncompressed one-strip grey TIFF of 8- or 16-bit samples (v * 257), in either byte order,
// with a resolution in dots per inch when dpi > 0.
Bytes Tiff(const Bytes& grey, int w, int h, int bits, bool little, int dpi, bool minIsWhite = false) {
    Bytes t;
    auto put16 = [&](size_t at, uint32_t v) {
        // put16 and put32 write the least significant byte first for "II" files, and mirror that
        // order for "MM" files.
        t[at + (little ? 0 : 1)] = uint8_t(v);
        t[at + (little ? 1 : 0)] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) t[at + (little ? i : 3 - i)] = uint8_t(v >> (8 * i));
    };
    // Layout: 8-byte header, the IFD at offset 8 (count, 12-byte entries, 4-byte next-IFD offset
    // left zero), 16 bytes for the two resolution rationals, then the pixels. With a dpi, 11
    // entries give rationals at 146 and pixels at 162.
    const int entries = dpi > 0 ? 11 : 8;
    const size_t ifd = 8, rationals = ifd + 2 + 12 * entries + 4, pixels = rationals + 16;
    const size_t bytes = size_t(w) * h * (bits / 8);
    t.assign(pixels + bytes, 0);
    t[0] = t[1] = little ? 'I' : 'M';
    put16(2, 42);
    put32(4, uint32_t(ifd));
    put16(ifd, uint32_t(entries));
    size_t e = ifd + 2;
    // Each entry is tag, type (3 SHORT, 4 LONG, 5 RATIONAL by offset), count 1, then the value. A
    // SHORT is written in the first two bytes of the value field, as TIFF left-justifies it in
    // both byte orders.
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
        put16(e, tag);
        put16(e + 2, type);
        put32(e + 4, 1);
        if (type == 3) put16(e + 8, value);
        else put32(e + 8, value);
        e += 12;
    };
    // Tags go in ascending order, as TIFF requires: width, height, bits per sample, compression 1
    // (none), photometric (0 white is zero, 1 black is zero), then strip offset, rows per strip
    // and strip byte count.
    entry(256, 4, uint32_t(w));
    entry(257, 4, uint32_t(h));
    entry(258, 3, uint32_t(bits));
    entry(259, 3, 1);
    entry(262, 3, minIsWhite ? 0 : 1);
    entry(273, 4, uint32_t(pixels));
    // Rows per strip equals the height, so the whole image is the one strip.
    entry(278, 4, uint32_t(h));
    entry(279, 4, uint32_t(bytes));
    if (dpi > 0) {
        entry(282, 5, uint32_t(rationals));
        entry(283, 5, uint32_t(rationals + 8));
        // Resolution unit 2 is inches. Each rational below is dpi / 1.
        entry(296, 3, 2);
        for (size_t r : {rationals, rationals + 8}) {
            put32(r, uint32_t(dpi));
            put32(r + 4, 1);
        }
    }
    for (size_t i = 0; i < grey.size(); ++i) {
        // With white-is-zero the stored samples are inverted, so a reader that honours photometric
        // 0 gives back the original grey.
        const uint8_t v = minIsWhite ? uint8_t(255 - grey[i]) : grey[i];
        if (bits == 8) t[pixels + i] = v;
        else put16(pixels + 2 * i, v * 257u);
    }
    return t;
}

// An EXIF segment with only the orientation tag, after the JFIF segment stb writes.
Bytes WithExifOrientation(Bytes jpeg, int orientation) {
    // A big-endian TIFF body: "MM", 42, IFD at 8, one entry (tag 0x0112, SHORT, count 1, value in
    // the first two bytes of its field), next-IFD offset zero, then two padding bytes. 28 bytes in
    // all.
    const Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                        0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0, 0};
    // APP1 marker, then the segment length: its own 2 bytes + 6 for "Exif\0\0" + 28 = 36. That
    // fits in the low byte, so the high byte is 0.
    Bytes segment = {0xFF, 0xE1, 0, uint8_t(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // The JFIF APP0 length counts its own two bytes, so SOI (2) + marker (2) + that length lands
    // just past the segment.
    const size_t afterJfif = 2 + 2 + size_t(jpeg[4] << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + afterJfif, segment.begin(), segment.end());
    return jpeg;
}

// Decodes and records a failure with the name and reason, but still returns the (then default)
// image. The name goes to DecodeImage as well; the raw-dump case below shows it can decide the
// reader.
LoadedImage Decode(const std::string& name, const Bytes& data) {
    LoadedImage image;
    std::string error;
    EXPECT_TRUE(DecodeImage(name, data.data(), data.size(), &image, &error)) << name << ": " << error;
    return image;
}

}  // namespace

TEST(RevadImages, EveryFormatGivesTheSameGreyPixels) {
    const int w = 40, h = 30;
    const Bytes grey = Gradient(w, h);
    struct Case {
        Kind kind;
        const char* name;
        int tolerance;
    };
    // Every lossless format must give back the input exactly. JPEG may be off by up to 6 levels.
    for (const Case& c : {Case{Kind::Png, "a.png", 0}, Case{Kind::PngRgb, "a.png", 0}, Case{Kind::Bmp, "a.bmp", 0},
                          Case{Kind::Pgm, "a.pgm", 0}, Case{Kind::Jpeg, "a.jpg", 6}}) {
        const LoadedImage image = Decode(c.name, Encode(c.kind, grey, w, h));
        ASSERT_EQ(image.grey.width, w) << c.name;
        ASSERT_EQ(image.grey.height, h) << c.name;
        int worst = 0;
        // Largest absolute difference over all pixels.
        for (size_t i = 0; i < grey.size(); ++i) worst = std::max(worst, std::abs(image.grey.pixels[i] - grey[i]));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
    // A raw sensor dump is known by its name and its exact size.
    const Bytes raw = Gradient(256, 288);
    const LoadedImage image = Decode("scan.RAW", raw);
    EXPECT_EQ(image.grey.width, 256);
    EXPECT_EQ(image.grey.pixels, raw);
    // 16-bit files and TIFFs of every layout we write give the same 8-bit pixels.
    std::string pgm16 = "P5\n40 30\n65535\n";
    // Each sample written as two equal bytes is v × 257 under maxval 65535, so scaling back to 8
    // bits must give v exactly.
    for (uint8_t v : grey) pgm16.append(2, char(v));
    const std::pair<const char*, Bytes> exact[] = {
        {"16-bit PGM", Bytes(pgm16.begin(), pgm16.end())},
        {"16-bit PNG", Png16(grey, w, h)},
        {"8-bit TIFF, little-endian", Tiff(grey, w, h, 8, true, 0)},
        {"16-bit TIFF, big-endian", Tiff(grey, w, h, 16, false, 0)},
        {"16-bit TIFF, little-endian", Tiff(grey, w, h, 16, true, 0)},
        {"8-bit TIFF, 0 is white", Tiff(grey, w, h, 8, false, 0, true)},
    };
    for (const auto& [what, file] : exact) {
        // Every file is named "x", so the format has to be recognised from the bytes alone.
        const LoadedImage image = Decode("x", file);
        EXPECT_EQ(image.grey.width, w) << what;
        EXPECT_EQ(image.grey.pixels, grey) << what;
    }
    // A PGM with a smaller range is stretched to 0..255.
    const Bytes pgm15 = {'P', '5', ' ', '2', ' ', '1', ' ', '1', '5', '\n', 0, 15};
    EXPECT_EQ(Decode("a.pgm", pgm15).grey.pixels, (Bytes{0, 255}));
}

TEST(RevadImages, ResolutionFromTheHeaderWhenPlausible) {
    const Bytes grey = Gradient(16, 16);
    const Bytes png = Encode(Kind::Png, grey, 16, 16);
    const Bytes jpeg = Encode(Kind::Jpeg, grey, 16, 16);
    const Bytes bmp = Encode(Kind::Bmp, grey, 16, 16);
    struct Case {
        const char* what;
        Bytes file;
        int declared;
        int dpi;
        const char* source;
    };
    // A header value outside what the cases accept falls back to the assumed 500 dpi. 2835 and
    // 3780 per metre are 72 and 96 dpi, 1300 dpi is out of range, and units 0 give only an aspect
    // ratio. A non-zero declared value overrides any header.
    const Case cases[] = {
        {"PNG without pHYs", png, 0, 500, "assumed"},
        {"PNG 500 dpi", WithPhys(png, 19685), 0, 500, "file header"},
        {"PNG 1000 dpi", WithPhys(png, 39370), 0, 1000, "file header"},
        {"PNG 72 dpi, a writer's default", WithPhys(png, 2835), 0, 500, "assumed"},
        {"PNG 1000 dpi, --dpi wins", WithPhys(png, 39370), 700, 700, "--dpi"},
        {"BMP 569 dpi", WithBmpResolution(bmp, 22402), 0, 569, "file header"},
        {"BMP 96 dpi", WithBmpResolution(bmp, 3780), 0, 500, "assumed"},
        {"JPEG 600 dots per inch", WithJfifDensity(jpeg, 1, 600), 0, 600, "file header"},
        {"JPEG 200 dots per cm", WithJfifDensity(jpeg, 2, 200), 0, 508, "file header"},
        {"JPEG aspect ratio only", WithJfifDensity(jpeg, 0, 500), 0, 500, "assumed"},
        {"JPEG 1300 dpi, out of range", WithJfifDensity(jpeg, 1, 1300), 0, 500, "assumed"},
        {"TIFF 1000 dpi", Tiff(grey, 16, 16, 8, true, 1000), 0, 1000, "file header"},
        {"TIFF 16-bit 500 dpi", Tiff(grey, 16, 16, 16, false, 500), 0, 500, "file header"},
        {"TIFF without resolution", Tiff(grey, 16, 16, 8, false, 0), 0, 500, "assumed"},
    };
    for (const Case& c : cases) {
        const LoadedImage image = Decode("x", c.file);
        int dpiX = 0, dpiY = 0;
        // Starting from an empty string shows that ChooseDpi set the source itself.
        const char* source = "";
        ChooseDpi(image, c.declared, &dpiX, &dpiY, &source);
        EXPECT_EQ(dpiX, c.dpi) << c.what;
        EXPECT_EQ(dpiY, c.dpi) << c.what;
        EXPECT_STREQ(source, c.source) << c.what;
    }
}

TEST(RevadImages, BadFilesAreRefusedWithTheReason) {
    const Bytes grey = Gradient(64, 64);
    const Bytes png = Encode(Kind::Png, grey, 64, 64);
    const Bytes jpeg = Encode(Kind::Jpeg, grey, 64, 64);
    const Bytes bmp = Encode(Kind::Bmp, grey, 64, 64);
    Bytes png16 = png, pngHuge = png;
    // Byte 24 is the IHDR bit depth: 8 signature bytes, 8 of chunk header, then 8 of width and
    // height. Only the header changes, so the file is expected to be refused as a corrupt PNG.
    png16[24] = 16;                      // IHDR bit depth
    // Offset 16 is the IHDR width; 5000 exceeds the 4096 limit named in the expected reason.
    Put32(pngHuge, 16, 5000);            // IHDR width
    // A 2 × 2 image at maxval 65535 needs 2 bytes a sample, 8 in all, but only 7 follow the
    // header. That is the "7 of 8" in the expected reason.
    const std::string pgm16 = "P5\n2 2\n65535\n" + std::string(7, 'x');
    const Bytes tiff = Tiff(grey, 64, 64, 8, true, 0);
    const std::string pgmHuge = "P5\n5000 10\n255\n";
    struct Case {
        const char* name;
        Bytes data;
        const char* reason;
    };
    // Each reason only has to occur somewhere in the error text.
    const Case cases[] = {
        {"empty.png", {}, "empty"},
        {"notes.png", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a PGM, PNG, BMP, JPEG, TIFF or WSQ"},
        {"half.png", Bytes(png.begin(), png.begin() + png.size() / 2), "PNG"},
        {"half.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "truncated JPEG"},
        {"half.bmp", Bytes(bmp.begin(), bmp.begin() + bmp.size() / 2), "truncated BMP"},
        {"deep.png", png16, "corrupt PNG"},
        {"deep.pgm", Bytes(pgm16.begin(), pgm16.end()), "truncated PGM: 7 of 8"},
        {"half.tif", Bytes(tiff.begin(), tiff.begin() + tiff.size() / 2), "TIFF"},
        {"huge.png", pngHuge, "larger than 4096 x 4096"},
        {"huge.pgm", Bytes(pgmHuge.begin(), pgmHuge.end()), "larger than 4096 x 4096"},
        {"short.raw", Bytes(1000, 0), "exactly 73728 bytes"},
        {"scan.tif", Bytes{'I', 'I', '*', 0, 8, 0, 0, 0}, "TIFF"},
    };
    for (const Case& c : cases) {
        LoadedImage image;
        std::string error;
        EXPECT_FALSE(DecodeImage(c.name, c.data.data(), c.data.size(), &image, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(RevadImages, FramingCentresThePrintAndPadsWithItsBackground) {
    struct Case {
        const char* what;
        int w, h, cx, cy, background;
        int dpi;
        const char* says;
    };
    // "large image, print off centre": width 400 at 500 dpi is more than 256 and cx 150 has more
    // than 128 on both sides (150 and 250), so the window can centre on the print and crops. In
    // the 1000 dpi case 256 × 288 halves to 128 × 144 and is then padded.
    const Case cases[] = {
        {"large image, print off centre", 400, 360, 150, 200, 210, 500, "cropped to 256 x 288"},
        {"small image", 180, 200, 90, 100, 190, 500, "padded to 256 x 288"},
        {"wide and short", 360, 220, 200, 110, 230, 500, "cropped and padded"},
        {"1000 dpi scan of the right size", 256, 288, 128, 144, 220, 1000, "resampled to 500 dpi (128 x 144)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image;
        image.grey.width = c.w;
        image.grey.height = c.h;
        // The disc radius scales with dpi, so the print has the same physical size: 70 at 500 dpi,
        // 140 at 1000.
        image.grey.pixels = DrawPrint(c.w, c.h, c.cx, c.cy, 70 * c.dpi / 500, c.background);
        FrameOptions options;
        options.declaredDpi = c.dpi;
        auto frame = std::make_unique<PrintFrame>();
        std::string error;
        ASSERT_TRUE(FramePrint(image, options, frame.get(), &error)) << error;
        EXPECT_NE(frame->note.find(c.says), std::string::npos) << frame->note;
        EXPECT_EQ(frame->background, c.background);
        int cx = 0, cy = 0, background = 0;
        FindPrintCentre(frame->pixels, 256, 288, &cx, &cy, &background);
        // The print stays where it was in the image, moved by the window only.
        EXPECT_NEAR(cx, c.cx * 500 / c.dpi - frame->originX, 10);
        EXPECT_NEAR(cy, c.cy * 500 / c.dpi - frame->originY, 10);
        // Centred wherever the image leaves room.
        if (c.w * 500 / c.dpi <= 256 || (c.cx > 128 && c.w - c.cx > 128)) {
            EXPECT_NEAR(cx, 128, 10);
        }
        if (c.h * 500 / c.dpi <= 288 || (c.cy > 144 && c.h - c.cy > 144)) {
            EXPECT_NEAR(cy, 144, 10);
        }
        // None of these images is 256 × 288 at 500 dpi, so exact mode has to refuse each of them.
        options.exact = true;
        EXPECT_FALSE(FramePrint(image, options, frame.get(), &error));
        EXPECT_NE(error.find("not 256 x 288 at 500 dpi"), std::string::npos) << error;
    }
}

TEST(RevadImages, ExactSizeAt500DpiIsUsedAsItIs) {
    LoadedImage image;
    image.grey.width = 256;
    image.grey.height = 288;
    image.grey.pixels = Gradient(256, 288);
    FrameOptions options;
    // The image is already 256 × 288 and no dpi is declared, so exact mode must take it unchanged:
    // no note, not marked changed, identical pixels.
    options.exact = true;
    auto frame = std::make_unique<PrintFrame>();
    std::string error;
    ASSERT_TRUE(FramePrint(image, options, frame.get(), &error)) << error;
    EXPECT_TRUE(frame->note.empty());
    EXPECT_FALSE(frame->changed);
    EXPECT_EQ(Bytes(frame->pixels, frame->pixels + 256 * 288), image.grey.pixels);
}

TEST(RevadImages, EveryCutShortFileIsRefused) {
    Bytes grey(16 * 16);
    // i × 7 wraps modulo 256, so the bytes vary across the whole image.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7);
    const std::pair<const char*, Bytes> files[] = {
        {"PNG", Encode(Kind::Png, grey, 16, 16)},   {"BMP", Encode(Kind::Bmp, grey, 16, 16)},
        {"JPEG", Encode(Kind::Jpeg, grey, 16, 16)}, {"PGM", Encode(Kind::Pgm, grey, 16, 16)},
        {"16-bit PNG", Png16(grey, 16, 16)},        {"TIFF", Tiff(grey, 16, 16, 16, true, 500)},
    };
    for (const auto& [what, whole] : files) {
        LoadedImage image;
        std::string error;
        // The whole file must decode first. Otherwise a failure on the prefixes below would prove
        // nothing.
        ASSERT_TRUE(DecodeImage("a", whole.data(), whole.size(), &image, &error)) << error;
        // Every prefix from 1 byte to one short of the whole file has to be refused.
        for (size_t n = 1; n < whole.size(); ++n)
            EXPECT_FALSE(DecodeImage("a", whole.data(), n, &image, &error)) << what << " cut to " << n;
    }
}

TEST(RevadImages, JpegExifOrientationIsHonoured) {
    const int w = 48, h = 32;
    Bytes grey(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) grey[size_t(y) * w + x] = uint8_t(x * 5 + (y < 8 ? 0 : 20));
    const Bytes jpeg = Encode(Kind::Jpeg, grey, w, h);
    // Where the displayed (x, y) is stored, for each orientation.
    struct Case {
        int orientation;
        bool swap;
        // sx and sy map a displayed (x, y) in the W × H result to the stored column and row. For
        // example orientation 3 reads displayed (0, 0) from stored (47, 31).
        int (*sx)(int x, int y, int W, int H);
        int (*sy)(int x, int y, int W, int H);
    };
    const Case cases[] = {
        {1, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int) { return y; }},
        {3, false, [](int x, int, int W, int) { return W - 1 - x; }, [](int, int y, int, int H) { return H - 1 - y; }},
        {6, true, [](int, int y, int, int) { return y; }, [](int x, int, int W, int) { return W - 1 - x; }},
        {8, true, [](int, int y, int, int H) { return H - 1 - y; }, [](int x, int, int, int) { return x; }},
    };
    for (const Case& c : cases) {
        const LoadedImage image = Decode("x.jpg", WithExifOrientation(jpeg, c.orientation));
        // Orientations 6 and 8 turn the image a quarter turn, so the decoded width is the stored
        // height.
        const int W = c.swap ? h : w, H = c.swap ? w : h;
        ASSERT_EQ(image.grey.width, W) << c.orientation;
        ASSERT_EQ(image.grey.height, H) << c.orientation;
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                worst = std::max(worst, std::abs(image.grey.pixels[size_t(y) * W + x] -
                                                 grey[size_t(c.sy(x, y, W, H)) * w + c.sx(x, y, W, H)]));
        // Allows for JPEG loss on top of the mapping.
        EXPECT_LE(worst, 8) << c.orientation;
    }
}

// librevad's image functions: the same readers and framing, the resolution's
// source as a code, and each failure as a code with its reason.
TEST(RevadImages, LibraryReadsAndFramesAsTheToolDoes) {
    // An off-centre disc on a 400 × 360 image, so framing must crop and shift.
    const Bytes print = DrawPrint(400, 360, 150, 200, 90, 210);
    struct Case {
        const char* what;
        Bytes file;
        // The dpi override passed to revad_image_frame. revad_image_dpi does not take it, which is
        // why the overridden case still expects 1000 and the file source from that call.
        int override;
        int dpi, source, framedSource;
    };
    const Bytes png = Encode(Kind::Png, print, 400, 360);
    const Case cases[] = {
        {"no resolution", png, 0, 500, REVAD_DPI_DEFAULT, REVAD_DPI_DEFAULT},
        {"72 dpi, a writer's default", WithPhys(png, 2835), 0, 500, REVAD_DPI_IGNORED, REVAD_DPI_IGNORED},
        {"1000 dpi", WithPhys(png, 39370), 0, 1000, REVAD_DPI_FILE, REVAD_DPI_FILE},
        {"1000 dpi, overridden", WithPhys(png, 39370), 700, 1000, REVAD_DPI_FILE, REVAD_DPI_OVERRIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        revad_image* image = nullptr;
        ASSERT_EQ(revad_image_read(c.file.data(), c.file.size(), &image), 0);
        EXPECT_EQ(revad_image_width(image), 400);
        EXPECT_EQ(revad_image_height(image), 360);
        EXPECT_STREQ(revad_image_format(image), "PNG");
        EXPECT_EQ(std::memcmp(revad_image_pixels(image), print.data(), print.size()), 0);
        int dpiX = 0, dpiY = 0;
        EXPECT_EQ(revad_image_dpi(image, &dpiX, &dpiY), c.source);
        EXPECT_EQ(dpiX, c.dpi);
        EXPECT_EQ(dpiY, c.dpi);

        FrameOptions options;
        options.declaredDpi = c.override;
        auto frame = std::make_unique<PrintFrame>();
        std::string error;
        ASSERT_TRUE(FramePrint(Decode("x", c.file), options, frame.get(), &error)) << error;
        Bytes window(REVAD_IMAGE_BYTES);
        // Start far from any real origin, so the comparison shows the call wrote both values.
        int originX = 1 << 20, originY = 1 << 20;
        EXPECT_EQ(revad_image_frame(image, c.override, window.data(), &originX, &originY), c.framedSource);
        // The library's window must equal FramePrint's output byte for byte, for the same
        // override.
        EXPECT_EQ(std::memcmp(window.data(), frame->pixels, window.size()), 0);
        EXPECT_EQ(originX, frame->originX);
        EXPECT_EQ(originY, frame->originY);
        // An override of 99 is refused as an argument error, and null origin pointers are passed
        // here.
        EXPECT_EQ(revad_image_frame(image, 99, window.data(), nullptr, nullptr), REVAD_E_ARGUMENT);
        revad_image_free(image);
    }
}

TEST(RevadImages, LibraryRefusalsCarryACodeAndTheReason) {
    // A binary PPM (P6) header for a 1 × 1 image with one RGB pixel: a format the reader names and
    // refuses.
    const Bytes notImage = {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0};
    // The callbacks report not cancelled (0) or cancelled (1); the case that gives up is the one
    // reading standard input.
    auto neverAsked = [](void*) { return 0; };
    auto giveUp = [](void*) { return 1; };
    struct Case {
        const char* what;
        const Bytes* bytes;
        const char* path;
        int (*cancelled)(void*);
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"PPM", &notImage, nullptr, neverAsked, REVAD_E_IMAGE, "PPM is not supported"},
        {"missing file", nullptr, "/nonexistent/print.png", neverAsked, REVAD_E_IO, "no such file or folder"},
        {"standard input given up", nullptr, "-", giveUp, REVAD_E_CANCELLED, "interrupted while reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char reason[64];
        // Filled with 'x' and no terminator, so the string built from it below only works if the
        // library wrote a terminated reason into the buffer.
        std::memset(reason, 'x', sizeof reason);
        const revad_image_read_options options = {c.cancelled, nullptr, reason, sizeof reason};
        revad_image* image = reinterpret_cast<revad_image*>(reason);  // not NULL: the refusal must clear it
        EXPECT_EQ(revad_image_read_with(c.bytes ? c.bytes->data() : nullptr, c.bytes ? c.bytes->size() : 0, c.path,
                                        &options, &image),
                  c.code);
        EXPECT_EQ(image, nullptr);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
    }
    // A reason longer than the buffer is cut and still terminated.
    char shortReason[8];
    const revad_image_read_options options = {nullptr, nullptr, shortReason, sizeof shortReason};
    revad_image* image = nullptr;
    EXPECT_EQ(revad_image_read_with(notImage.data(), notImage.size(), nullptr, &options, &image), REVAD_E_IMAGE);
    // 8 bytes hold 7 characters and the terminator.
    EXPECT_EQ(std::string(shortReason), "PPM is ");
    // A null data pointer is refused with REVAD_E_NULL rather than treated as an empty file.
    EXPECT_EQ(revad_image_read(nullptr, 0, &image), REVAD_E_NULL);
    EXPECT_EQ(revad_image_read_file("x.png", nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_image_width(nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_image_frame(nullptr, 0, nullptr, nullptr, nullptr), REVAD_E_NULL);
}
