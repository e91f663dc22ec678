/*
 * Keeps a picture as three bytes per pixel, fills it from grey or colour rows and draws lines on
 * it. Pictures start at the top left and are clipped to the canvas, and lines are clipped pixel by
 * pixel in Plot.
 */
#include "ui/canvas.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

TCanvas::TCanvas(int width, int height)
    : width_(width), height_(height), rgb_(static_cast<size_t>(width) * height * 3, 0) {}

void TCanvas::DrawGray8(const uint8_t* pixels, int width, int height) {
    const int columns = std::min(width, width_);
    const int rows = std::min(height, height_);
    for (int y = 0; y < rows; ++y) {
        // Source rows are as long as the given width and target rows as the canvas, so the two
        // steps differ when the sizes do.
        const uint8_t* source = pixels + static_cast<size_t>(y) * width;
        uint8_t* target = rgb_.data() + static_cast<size_t>(y) * width_ * 3;
        for (int x = 0; x < columns; ++x) {
            target[3 * x] = target[3 * x + 1] = target[3 * x + 2] = source[x];
        }
    }
}

void TCanvas::DrawRgb24(const uint8_t* pixels, int width, int height) {
    const int columns = std::min(width, width_);
    const int rows = std::min(height, height_);
    for (int y = 0; y < rows; ++y) {
        std::copy_n(pixels + static_cast<size_t>(y) * width * 3, static_cast<size_t>(columns) * 3,
                    rgb_.data() + static_cast<size_t>(y) * width_ * 3);
    }
}

void TCanvas::MoveTo(int x, int y) {
    pen_x_ = x;
    pen_y_ = y;
}

void TCanvas::Plot(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* target = rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
    target[0] = Pen.Color.Red;
    target[1] = Pen.Color.Green;
    target[2] = Pen.Color.Blue;
}

void TCanvas::LineTo(int x, int y) {
    // Bresenham, leaving out the end point as the platform's line does.
    int x0 = pen_x_, y0 = pen_y_;
    const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
    const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
    // dy is negative, so error balances both axes. From (0, 0) to (3, 1) it starts at 2, and the
    // loop plots (0, 0), (1, 0) and (2, 1).
    int error = dx + dy;
    while (x0 != x || y0 != y) {
        Plot(x0, y0);
        const int doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x0 += sx;
        }
        // Tests the value saved before the x step, so one pass can move diagonally.
        if (doubled <= dx) {
            error += dx;
            y0 += sy;
        }
    }
    // The next line starts at the pixel left out here, so joined lines plot their corner once.
    pen_x_ = x;
    pen_y_ = y;
}

TColor TCanvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return clBlack;
    const uint8_t* p = rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
    return TColor{p[0], p[1], p[2]};
}

}  // namespace qv
