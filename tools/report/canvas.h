#pragma once
// A small RGB picture to draw results on, saved as PNG.
#include <cstdint>
#include <string>
#include <vector>

namespace revad::tooling {

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int width, int height, Rgb fill = {255, 255, 255});
    // A grey image enlarged by a whole factor, each source pixel a square.
    static Canvas FromGrey(const uint8_t* grey, int width, int height, int scale);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t>& rgb() const { return rgb_; }

    // Mixes colour into a pixel; alpha 0..1. Pixels outside are ignored.
    void Blend(int x, int y, Rgb colour, double alpha = 1.0);
    void FillRect(int x0, int y0, int x1, int y1, Rgb colour, double alpha = 1.0);
    // A line of the given width between two points (centres of round caps).
    void Line(double x0, double y0, double x1, double y1, Rgb colour, double width = 1.0);
    void Circle(double cx, double cy, double radius, Rgb colour, double width = 1.0);
    void Square(double cx, double cy, double half, Rgb colour, double width = 1.0);
    void Triangle(double cx, double cy, double radius, Rgb colour, double width = 1.0);
    // ASCII text from a built-in 6 x 9 pixel font, enlarged by scale.
    void Text(int x, int y, const std::string& text, Rgb colour, int scale = 1);
    static int TextWidth(const std::string& text, int scale = 1);

    std::vector<uint8_t> EncodePng() const;
    bool WritePng(const std::string& path, std::string* error) const;

private:
    void Disc(double cx, double cy, double radius, Rgb colour);
    int width_, height_;
    std::vector<uint8_t> rgb_;
};

// A grey or 0/1 picture straight to PNG (channels 1).
std::vector<uint8_t> EncodeGreyPng(const uint8_t* grey, int width, int height);

}  // namespace revad::tooling
