#include "io/image_file.h"
#include "io/input_file.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "io/nist_file.h"
#include "io/tiff_file.h"
#include "io/wsq_decoder.h"

namespace revad::io {

namespace {

// Files bigger than this cannot hold a 4096 x 4096 image in any format we read.
constexpr size_t kMaxFileSize = size_t{200} << 20;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

ImageFormat Sniff(const uint8_t* d, size_t n) {
    if (n >= 2 && d[0] == 'P' && d[1] == '5') return ImageFormat::Pgm;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return ImageFormat::Bmp;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFormat::Jpeg;
    if (IsTiff(d, n)) return ImageFormat::Tiff;
    if (IsWsq(d, n)) return ImageFormat::Wsq;
    if (IsNistTransaction(d, n)) return ImageFormat::Nist;
    return ImageFormat::Unknown;
}

std::string UnknownFormatReason(const uint8_t* d, size_t n) {
    if (n >= 2 && d[0] == 'P' && d[1] == '2') return "ASCII PGM (P2) is not supported; binary PGM (P5) is";
    if (n >= 2 && d[0] == 'P' && (d[1] == '3' || d[1] == '6')) return "PPM is not supported; use PGM, PNG, BMP or JPEG";
    return "not a PGM, PNG, BMP, JPEG, TIFF or WSQ image, nor an ANSI/NIST-ITL transaction";
}

// Walks the PNG chunks: the resolution from pHYs, and whether IEND is reached
// before the data runs out.
bool PngHeader(const uint8_t* d, size_t n, double* dpiX, double* dpiY, bool* complete) {
    bool found = false;
    *complete = false;
    size_t pos = 8;
    while (pos + 8 <= n) {
        const uint32_t length = Be32(d + pos);
        const uint8_t* type = d + pos + 4;
        if (length > n - pos - 8 || n - pos - 8 - length < 4) return found;
        const uint8_t* body = d + pos + 8;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9 && body[8] == 1) {
            *dpiX = Be32(body) * 0.0254;
            *dpiY = Be32(body + 4) * 0.0254;
            found = true;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            *complete = true;
            return found;
        }
        pos += 12 + size_t(length);
    }
    return found;
}

struct BmpInfo {
    bool valid = false;
    bool complete = true;
    double dpiX = 0, dpiY = 0;
};

BmpInfo BmpHeader(const uint8_t* d, size_t n) {
    BmpInfo info;
    info.complete = false;
    if (n < 26) return info;
    const uint32_t pixelOffset = Le32(d + 10);
    const uint32_t headerSize = Le32(d + 14);
    // A file that ends inside its headers, or before its pixels start, is cut short.
    if (n < 14 + size_t(std::min<uint32_t>(headerSize, 124)) || n <= pixelOffset) return info;
    info.complete = true;
    int64_t width, height;
    int bitsPerPixel;
    uint32_t compression = 0;
    if (headerSize < 40) {
        info.valid = headerSize == 12;  // the old OS/2 header: no resolution
        width = Le16(d + 18);
        height = Le16(d + 20);
        bitsPerPixel = Le16(d + 24);
    } else {
        info.valid = true;
        width = int32_t(Le32(d + 18));
        height = int32_t(Le32(d + 22));
        bitsPerPixel = Le16(d + 28);
        compression = Le32(d + 30);
        info.dpiX = int32_t(Le32(d + 38)) * 0.0254;
        info.dpiY = int32_t(Le32(d + 42)) * 0.0254;
    }
    // Uncompressed rows have a known size, so a short file is seen before decoding.
    if ((compression == 0 || compression == 3) && width > 0 && width <= kMaxImageSide && height != 0 &&
        std::abs(height) <= kMaxImageSide) {
        const int64_t rowBytes = (int64_t(bitsPerPixel) * width + 31) / 32 * 4;
        info.complete = int64_t(pixelOffset) + rowBytes * std::abs(height) <= int64_t(n);
    }
    return info;
}

struct JpegInfo {
    bool density = false;
    double dpiX = 0, dpiY = 0;
    int precision = 8;
    bool complete = false;
    int orientation = 1;  // EXIF: how the stored pixels are turned for display, 1..8
};

// The orientation tag of IFD0 in an EXIF segment's TIFF structure; 1 when absent.
int ExifOrientation(const uint8_t* t, size_t n) {
    if (n < 8) return 1;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
    auto u16 = [&](size_t at) { return little ? Le16(t + at) : Be16(t + at); };
    auto u32 = [&](size_t at) { return little ? Le32(t + at) : Be32(t + at); };
    const size_t ifd = u32(4);
    if (ifd > n - 2) return 1;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= n; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) == 0x0112) {
            const int value = u16(entry + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

// Turns decoded pixels upright as EXIF orientation o says.
void ApplyOrientation(GreyImage& g, int o) {
    if (o <= 1 || o > 8) return;
    const int w = g.width, h = g.height;
    const bool swap = o >= 5;
    const int W = swap ? h : w, H = swap ? w : h;
    std::vector<uint8_t> out(g.pixels.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int sx = x, sy = y;
            switch (o) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x, sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = W - 1 - x; break;
                case 7: sx = H - 1 - y, sy = W - 1 - x; break;
                case 8: sx = H - 1 - y, sy = x; break;
            }
            out[size_t(y) * W + x] = g.pixels[size_t(sy) * w + sx];
        }
    g.pixels.swap(out);
    g.width = W;
    g.height = H;
}

// Walks the JPEG markers up to the first scan, then looks for the end marker;
// inside entropy-coded data 0xFF is always followed by 0x00 or a restart code.
JpegInfo JpegHeader(const uint8_t* d, size_t n) {
    JpegInfo info;
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF) return info;
        const uint8_t marker = d[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const size_t length = Be16(d + pos + 2);
        if (length < 2 || pos + 2 + length > n) return info;
        const uint8_t* body = d + pos + 4;
        if (marker == 0xE0 && length >= 16 && std::memcmp(body, "JFIF\0", 5) == 0) {
            const int units = body[7];
            const double x = Be16(body + 8), y = Be16(body + 10);
            if (units == 1 || units == 2) {
                const double perInch = units == 1 ? 1.0 : 2.54;
                info.density = true;
                info.dpiX = x * perInch;
                info.dpiY = y * perInch;
            }
        }
        if (marker == 0xE1 && length >= 8 + 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
            info.orientation = ExifOrientation(body + 6, length - 2 - 6);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && length >= 3)
            info.precision = body[0];
        pos += 2 + length;
        if (marker == 0xDA) break;
    }
    for (size_t i = pos; i + 1 < n; ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xD9) {
            info.complete = true;
            break;
        }
    return info;
}

bool DecodeWithStb(ImageFormat format, const uint8_t* data, size_t size, LoadedImage* image, std::string* error) {
    const char* name = FormatName(format);
    if (size > size_t(INT32_MAX)) {
        *error = "file too large";
        return false;
    }
    const int length = int(size);
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &w, &h, &channels)) {
        *error = std::string("corrupt ") + name + " header (" + stbi_failure_reason() + ")";
        return false;
    }
    if (w <= 0 || h <= 0) {
        *error = std::string(name) + " of " + std::to_string(w) + " x " + std::to_string(h) + " pixels has no image";
        return false;
    }
    if (w > kMaxImageSide || h > kMaxImageSide) {
        *error = std::to_string(w) + " x " + std::to_string(h) + " pixels is larger than " +
                 std::to_string(kMaxImageSide) + " x " + std::to_string(kMaxImageSide) + "; refused";
        return false;
    }
    const bool deep = stbi_is_16_bit_from_memory(data, length);
    bool complete = true;
    int orientation = 1;
    if (format == ImageFormat::Png) {
        PngHeader(data, size, &image->headerDpiX, &image->headerDpiY, &complete);
    } else if (format == ImageFormat::Bmp) {
        const BmpInfo info = BmpHeader(data, size);
        complete = info.complete;
        image->headerDpiX = info.dpiX;
        image->headerDpiY = info.dpiY;
    } else if (format == ImageFormat::Jpeg) {
        const JpegInfo info = JpegHeader(data, size);
        if (info.precision != 8) {
            *error = std::to_string(info.precision) + "-bit JPEG; 8-bit expected";
            return false;
        }
        complete = info.complete;
        image->headerDpiX = info.dpiX;
        image->headerDpiY = info.dpiY;
        orientation = info.orientation;
    }
    if (!complete) {
        *error = std::string("truncated ") + name + " file";
        return false;
    }
    // 16-bit samples are brought to 8 bits, rounding to nearest.
    std::unique_ptr<void, void (*)(void*)> raw(
        deep ? static_cast<void*>(stbi_load_16_from_memory(data, length, &w, &h, &channels, 1))
             : static_cast<void*>(stbi_load_from_memory(data, length, &w, &h, &channels, 1)),
        stbi_image_free);
    if (raw && deep)
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            static_cast<uint8_t*>(raw.get())[i] = DeepSampleTo8Bits(static_cast<uint16_t*>(raw.get())[i]);
    const auto* pixels = static_cast<const uint8_t*>(raw.get());
    if (!pixels) {
        *error = std::string("corrupt ") + name + " data (" + stbi_failure_reason() + ")";
        return false;
    }
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {  // the decoder may disagree with its header
        *error = std::string("corrupt ") + name + " data (size " + std::to_string(w) + " x " + std::to_string(h) + ")";
        return false;
    }
    image->grey.width = w;
    image->grey.height = h;
    image->grey.maxval = 255;
    image->grey.pixels.assign(pixels, pixels + size_t(w) * size_t(h));
    ApplyOrientation(image->grey, orientation);
    if (orientation >= 5) std::swap(image->headerDpiX, image->headerDpiY);
    return true;
}

}  // namespace

const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pgm: return "PGM";
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Raw: return "raw";
        case ImageFormat::Wsq: return "WSQ";
        case ImageFormat::Nist: return "ANSI/NIST-ITL";
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

namespace {
constexpr const char* kImageExtensions[] = {".pgm", ".png", ".bmp", ".jpg", ".jpeg", ".tif", ".tiff", ".raw", ".wsq",
                                               ".an2", ".eft", ".nist"};
}  // namespace

bool HasImageExtension(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* ext : kImageExtensions)
        if (EndsWith(lower, ext)) return true;
    return false;
}

std::string ImageExtensionList() {
    std::string list;
    for (const char* ext : kImageExtensions) {
        if (!list.empty()) list += ' ';
        list += ext;
    }
    return list;
}

bool ReadHeaderDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY) {
    *dpiX = *dpiY = 0;
    switch (Sniff(data, size)) {
        case ImageFormat::Png: {
            bool complete = false;
            return PngHeader(data, size, dpiX, dpiY, &complete);
        }
        case ImageFormat::Bmp: {
            const BmpInfo info = BmpHeader(data, size);
            *dpiX = info.dpiX;
            *dpiY = info.dpiY;
            return info.valid && info.dpiX > 0;
        }
        case ImageFormat::Jpeg: {
            const JpegInfo info = JpegHeader(data, size);
            *dpiX = info.dpiX;
            *dpiY = info.dpiY;
            return info.density;
        }
        default: return false;
    }
}

bool DecodeImage(const std::string& name, const uint8_t* data, size_t size, LoadedImage* image, std::string* error) {
    *image = LoadedImage();
    if (size == 0) {
        *error = "empty file";
        return false;
    }
    // Bytes without a name (standard input, memory) are raw pixels when they have exactly that size.
    const bool nameless = name.empty() && size == size_t(kRawFileSize) && Sniff(data, size) == ImageFormat::Unknown;
    if (EndsWith(Lower(name), ".raw") || nameless) {
        image->format = ImageFormat::Raw;
        if (size != size_t(kRawFileSize)) {
            *error = "raw file of " + std::to_string(size) + " bytes; a raw print is exactly 73728 bytes (256 x 288)";
            return false;
        }
        image->grey.width = 256;
        image->grey.height = 288;
        image->grey.pixels.assign(data, data + size);
        return true;
    }
    image->format = Sniff(data, size);
    switch (image->format) {
        case ImageFormat::Unknown: *error = UnknownFormatReason(data, size); return false;
        case ImageFormat::Tiff: return DecodeTiff(data, size, image, error);
        case ImageFormat::Pgm: {
            if (!ParsePgm(data, size, &image->grey, error)) return false;
            if (image->grey.maxval != 255) {
                // Stretch a smaller range to 0..255, rounding to nearest.
                const int maxval = image->grey.maxval;
                for (uint8_t& p : image->grey.pixels) p = uint8_t((std::min<int>(p, maxval) * 255 + maxval / 2) / maxval);
                image->grey.maxval = 255;
            }
            return true;
        }
        case ImageFormat::Wsq: {
            WsqImage wsq;
            if (!DecodeWsq(data, size, kMaxImageSide, &wsq, error)) return false;
            image->grey.width = wsq.width;
            image->grey.height = wsq.height;
            image->grey.pixels = std::move(wsq.pixels);
            image->headerDpiX = image->headerDpiY = wsq.ppi;
            return true;
        }
        case ImageFormat::Nist: return DecodeNist(data, size, kMaxImageSide, image, error);
        default: return DecodeWithStb(image->format, data, size, image, error);
    }
}

namespace {
bool ReadStdin(std::vector<uint8_t>* data, std::string* error, const ReadCancel& cancel) {
    uint8_t chunk[65536];
    size_t n;
    for (;;) {
        // A signal may land on another thread, so a blocked read would never see it: wait in
        // short slices and ask between them whether to give up.
        pollfd ready = {STDIN_FILENO, POLLIN, 0};
        const int polled = poll(&ready, 1, 100);
        if (cancel()) {
            *error = "interrupted while reading standard input";
            return false;
        }
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        const ssize_t got = polled < 0 ? -1 : read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = "cannot read standard input";
            return false;
        }
        if (got == 0) break;
        n = size_t(got);
        if (data->size() + n > kMaxFileSize) {
            *error = "standard input holds more than " + std::to_string(kMaxFileSize) + " bytes; too large for an image";
            return false;
        }
        data->insert(data->end(), chunk, chunk + n);
    }
    return true;
}
}  // namespace

bool ReadImageBytes(const std::string& path, std::vector<uint8_t>* data, std::string* error, const ReadCancel& cancel) {
    data->clear();
    if (path == "-") return ReadStdin(data, error, cancel);
    std::ifstream in;
    if (!OpenInputFile(path, &in, error)) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        *error = "cannot read file";
        return false;
    }
    if (size_t(size) > kMaxFileSize) {
        *error = "file of " + std::to_string(size) + " bytes is too large for a fingerprint image";
        return false;
    }
    in.seekg(0);
    data->resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(data->data()), size)) {
        *error = "cannot read file";
        return false;
    }
    return true;
}

bool LoadImageFile(const std::string& path, LoadedImage* image, std::string* error, const ReadCancel& cancel) {
    std::vector<uint8_t> data;
    if (!ReadImageBytes(path, &data, error, cancel)) return false;
    return DecodeImage(path == "-" ? "" : path, data.data(), data.size(), image, error);
}

}  // namespace revad::io
