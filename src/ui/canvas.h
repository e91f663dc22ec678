// The drawing surface of a paint box: an RGB image the size of the box. The
// paint routine puts its 8-bit grey picture on it and draws lines with a pen.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

struct TColor {
    uint8_t Red, Green, Blue;
    bool operator==(const TColor&) const = default;
};
inline constexpr TColor clBlue{0, 0, 255};
inline constexpr TColor clBlack{0, 0, 0};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};

class TCanvas {
public:
    TCanvas(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    TPen Pen;

    // Shows an 8-bit picture through a grey colour table (value i is red = green
    // = blue = i), rows from the top, `width` bytes per row, at (0, 0).
    void DrawGray8(const uint8_t* pixels, int width, int height);
    // The same from red, green, blue bytes, three per pixel.
    void DrawRgb24(const uint8_t* pixels, int width, int height);
    void MoveTo(int x, int y);
    // Draws from the pen position up to, but not including, (x, y).
    void LineTo(int x, int y);

    TColor Pixel(int x, int y) const;
    // Three bytes (red, green, blue) per pixel, rows from the top.
    const std::vector<uint8_t>& Rgb() const { return rgb_; }

private:
    void Plot(int x, int y);
    int width_, height_;
    int pen_x_ = 0, pen_y_ = 0;
    std::vector<uint8_t> rgb_;
};

}  // namespace qv
