/*
 * Parses binary PGM: the magic P5, then width, height and maxval as whitespace-separated decimal
 * fields, with # comments allowed between them. Exactly one whitespace byte follows, then the
 * raster. ParsePgm refuses sides above 4096 before taking any pixel memory. It turns samples above
 * 8 bits into single bytes, so GreyImage holds one byte a pixel. ReadPgm loads the whole file into
 * memory and hands it to ParsePgm; WritePgm writes a header and width*height bytes as given.
 */
#include "io/pgm.h"

#include "io/input_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace revad::io {

namespace {
// Reads one whitespace-separated header field, skipping comments.
bool NextField(const uint8_t* data, size_t size, size_t* pos, std::string* field) {
    // A '#' ends a field even without whitespace before it, and a comment runs to the end of its
    // line. On success *pos stops just after the field, so the caller can check the single
    // separator byte; at the end of the data the result is false.
    size_t i = *pos;
    for (;;) {
        while (i < size && std::isspace(data[i])) ++i;
        if (i < size && data[i] == '#') {
            while (i < size && data[i] != '\n') ++i;
            continue;
        }
        break;
    }
    size_t j = i;
    while (j < size && !std::isspace(data[j]) && data[j] != '#') ++j;
    if (j == i) return false;
    field->assign(reinterpret_cast<const char*>(data + i), j - i);
    *pos = j;
    return true;
}

bool ToInt(const std::string& text, int* value) {
    // At most nine digits keep v below 10^9, inside int. A sign is not a digit, so negative values
    // are refused.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}
}  // namespace

bool ParsePgm(const uint8_t* data, size_t size, GreyImage* image, std::string* error) {
    size_t pos = 0;
    std::string magic, w, h, m;
    if (!NextField(data, size, &pos, &magic) || magic != "P5") {
        *error = "not a binary PGM (P5) file";
        return false;
    }
    int width = 0, height = 0, maxval = 0;
    if (!NextField(data, size, &pos, &w) || !NextField(data, size, &pos, &h) || !NextField(data, size, &pos, &m) ||
        !ToInt(w, &width) || !ToInt(h, &height) || !ToInt(m, &maxval) || width <= 0 || height <= 0 || maxval <= 0 ||
        maxval > 65535) {
        *error = "malformed PGM header";
        return false;
    }
    // Checked before any allocation: nine-digit sides would otherwise ask for a huge raster.
    if (width > 4096 || height > 4096) {
        *error = std::to_string(width) + " x " + std::to_string(height) + " pixels is larger than 4096 x 4096; refused";
        return false;
    }
    // A comment or the end of data right after maxval fails here, since NextField stops at '#'
    // without consuming it.
    if (pos >= size || !std::isspace(data[pos])) {
        *error = "malformed PGM header";
        return false;
    }
    ++pos;  // the single whitespace byte before the pixels
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // For example, 4096 x 4096 with maxval 1023 needs 33554432 bytes.
    const size_t bytes = maxval > 255 ? 2 * count : count;  // two bytes a sample, most significant first
    // pos was below size before the increment, so size - pos cannot wrap. Bytes after the raster
    // are ignored.
    if (size - pos < bytes) {
        *error = "truncated PGM: " + std::to_string(size - pos) + " of " + std::to_string(bytes) + " pixel bytes";
        return false;
    }
    image->width = width;
    image->height = height;
    image->maxval = maxval;
    if (maxval <= 255) {
        image->pixels.assign(data + pos, data + pos + count);
        return true;
    }
    // 16-bit samples to 8 bits, rounding to nearest.
    image->maxval = 255;
    image->pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // Samples above maxval are clamped so the result stays at most 255. For example, maxval
        // 1023 and v 512 give (130560 + 511) / 1023 = 128. With v at most 65535, v * 255 fits in
        // int.
        const int v = std::min(data[pos + 2 * i] << 8 | data[pos + 2 * i + 1], maxval);
        image->pixels[i] = uint8_t((v * 255 + maxval / 2) / maxval);
    }
    return true;
}

bool ReadPgm(const std::string& path, GreyImage* image, std::string* error) {
    std::ifstream in;
    if (!OpenInputFile(path, &in, error)) return false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() flags a read error; reaching end of file is normal here.
    if (in.bad()) {
        *error = "cannot read file";
        return false;
    }
    return ParsePgm(data.data(), data.size(), image, error);
}

bool WritePgm(const std::string& path, int width, int height, int maxval, const uint8_t* pixels) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P5\n%d %d\n%d\n", width, height, maxval);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool ok = std::fwrite(pixels, 1, count, f) == count;
    // fclose is checked as well, because buffered bytes are flushed there.
    return std::fclose(f) == 0 && ok;
}

}  // namespace revad::io
