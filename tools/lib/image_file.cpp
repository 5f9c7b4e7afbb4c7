#include "image_file.h"

#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "wsq_decoder.h"

namespace revad::tooling {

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
    if (IsWsq(d, n)) return ImageFormat::Wsq;
    return ImageFormat::Unknown;
}

std::string UnknownFormatReason(const uint8_t* d, size_t n) {
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0))
        return "TIFF is not supported; convert it to PNG or PGM";
    if (n >= 2 && d[0] == 'P' && d[1] == '2') return "ASCII PGM (P2) is not supported; binary PGM (P5) is";
    if (n >= 2 && d[0] == 'P' && (d[1] == '3' || d[1] == '6')) return "PPM is not supported; use PGM, PNG, BMP or JPEG";
    return "not a PGM, PNG, BMP or JPEG image";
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
    if (n < 26) return info;
    const uint32_t pixelOffset = Le32(d + 10);
    const uint32_t headerSize = Le32(d + 14);
    if (headerSize < 40 || n < 14 + 40) {
        info.valid = headerSize == 12;  // the old OS/2 header: no resolution
        return info;
    }
    info.valid = true;
    const int64_t width = int32_t(Le32(d + 18));
    const int64_t height = int32_t(Le32(d + 22));
    const int bitsPerPixel = Le16(d + 28);
    const uint32_t compression = Le32(d + 30);
    info.dpiX = int32_t(Le32(d + 38)) * 0.0254;
    info.dpiY = int32_t(Le32(d + 42)) * 0.0254;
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
};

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
    if (stbi_is_16_bit_from_memory(data, length)) {
        *error = std::string("16-bit ") + name + "; 8-bit grey or colour expected";
        return false;
    }
    bool complete = true;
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
    }
    if (!complete) {
        *error = std::string("truncated ") + name + " file";
        return false;
    }
    std::unique_ptr<uint8_t, void (*)(void*)> pixels(stbi_load_from_memory(data, length, &w, &h, &channels, 1),
                                                     stbi_image_free);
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
    image->grey.pixels.assign(pixels.get(), pixels.get() + size_t(w) * size_t(h));
    return true;
}

}  // namespace

const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pgm: return "PGM";
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Raw: return "raw";
        case ImageFormat::Wsq: return "WSQ";
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

bool HasImageExtension(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* ext : {".pgm", ".png", ".bmp", ".jpg", ".jpeg", ".raw", ".wsq"})
        if (EndsWith(lower, ext)) return true;
    return false;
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
    if (EndsWith(Lower(name), ".raw")) {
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
        default: return DecodeWithStb(image->format, data, size, image, error);
    }
}

bool LoadImageFile(const std::string& path, LoadedImage* image, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot open file";
        return false;
    }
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
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) {
        *error = "cannot read file";
        return false;
    }
    return DecodeImage(path, data.data(), data.size(), image, error);
}

}  // namespace revad::tooling
