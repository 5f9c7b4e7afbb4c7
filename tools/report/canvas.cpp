#include "report/canvas.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>

#include "io/output_file.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace revad::tooling {

namespace {
// Unfiltered rows: for these pictures as small as the adaptive choice and about
// three times faster to write.
[[maybe_unused]] const bool kUnfilteredPng = (stbi_write_force_png_filter = 0, true);

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

Canvas::Canvas(int width, int height, Rgb fill) : width_(width), height_(height), rgb_(size_t(width) * height * 3) {
    for (size_t i = 0; i < rgb_.size(); i += 3) {
        rgb_[i] = fill.r;
        rgb_[i + 1] = fill.g;
        rgb_[i + 2] = fill.b;
    }
}

Canvas Canvas::FromGrey(const uint8_t* grey, int width, int height, int scale) {
    Canvas c(width * scale, height * scale);
    for (int y = 0; y < c.height_; ++y)
        for (int x = 0; x < c.width_; ++x) {
            const uint8_t v = grey[size_t(y / scale) * width + x / scale];
            uint8_t* p = &c.rgb_[(size_t(y) * c.width_ + x) * 3];
            p[0] = p[1] = p[2] = v;
        }
    return c;
}

void Canvas::Blend(int x, int y, Rgb colour, double alpha) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* p = &rgb_[(size_t(y) * width_ + x) * 3];
    if (alpha >= 1.0) {
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
        return;
    }
    const int a = int(alpha * 256 + 0.5);
    const uint8_t c[3] = {colour.r, colour.g, colour.b};
    for (int i = 0; i < 3; ++i) p[i] = uint8_t(p[i] + (((c[i] - p[i]) * a) >> 8));
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, Rgb colour, double alpha) {
    for (int y = std::max(0, y0); y < std::min(height_, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width_, x1); ++x) Blend(x, y, colour, alpha);
}

void Canvas::Disc(double cx, double cy, double radius, Rgb colour) {
    const int x0 = int(std::floor(cx - radius)), x1 = int(std::ceil(cx + radius));
    const int y0 = int(std::floor(cy - radius)), y1 = int(std::ceil(cy + radius));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Blend(x, y, colour);
}

void Canvas::Line(double x0, double y0, double x1, double y1, Rgb colour, double width) {
    const double length = std::hypot(x1 - x0, y1 - y0);
    const int steps = std::max(1, int(std::ceil(length * 2)));
    const double radius = std::max(0.5, width / 2);
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        Disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, radius, colour);
    }
}

void Canvas::Circle(double cx, double cy, double radius, Rgb colour, double width) {
    const double inner = std::max(0.0, radius - width / 2), outer = radius + width / 2;
    for (int y = int(std::floor(cy - outer)); y <= int(std::ceil(cy + outer)); ++y)
        for (int x = int(std::floor(cx - outer)); x <= int(std::ceil(cx + outer)); ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d >= inner && d <= outer) Blend(x, y, colour);
        }
}

void Canvas::Square(double cx, double cy, double half, Rgb colour, double width) {
    Line(cx - half, cy - half, cx + half, cy - half, colour, width);
    Line(cx + half, cy - half, cx + half, cy + half, colour, width);
    Line(cx + half, cy + half, cx - half, cy + half, colour, width);
    Line(cx - half, cy + half, cx - half, cy - half, colour, width);
}

void Canvas::Triangle(double cx, double cy, double radius, Rgb colour, double width) {
    const double s = radius * 0.866, h = radius * 0.5;
    Line(cx, cy - radius, cx + s, cy + h, colour, width);
    Line(cx + s, cy + h, cx - s, cy + h, colour, width);
    Line(cx - s, cy + h, cx, cy - radius, colour, width);
}

void Canvas::Text(int x, int y, const std::string& text, Rgb colour, int scale) {
    struct Vertex {
        float x, y, z;
        uint8_t colour[4];
    };
    std::string buffer = text;
    std::vector<Vertex> quads(text.size() * 80 + 64);
    const int count = stb_easy_font_print(0, 0, buffer.data(), nullptr, quads.data(),
                                          int(quads.size() * sizeof(Vertex)));
    for (int q = 0; q < count; ++q) {
        const Vertex* v = &quads[size_t(q) * 4];
        FillRect(x + int(v[0].x) * scale, y + int(v[0].y) * scale, x + int(v[2].x) * scale,
                 y + int(v[2].y) * scale, colour);
    }
}

int Canvas::TextWidth(const std::string& text, int scale) {
    std::string buffer = text;
    return stb_easy_font_width(buffer.data()) * scale;
}

std::vector<uint8_t> Canvas::EncodePng() const {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(AppendBytes, &out, width_, height_, 3, rgb_.data(), width_ * 3);
    return out;
}

bool Canvas::WritePng(const std::string& path, std::string* error) const {
    const std::vector<uint8_t> png = EncodePng();
    if (png.empty()) {
        *error = "cannot encode " + path;
        return false;
    }
    return io::WriteFileAtomically(path, png, error);
}

std::vector<uint8_t> EncodeGreyPng(const uint8_t* grey, int width, int height) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(AppendBytes, &out, width, height, 1, grey, width);
    return out;
}

}  // namespace revad::tooling
