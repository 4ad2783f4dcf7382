// The graph: maps the user scale to the plot window and world coordinates
// to pixels, and renders the axes and the three curves into an off-screen
// 24-bit image. No toolkit or display is needed.
//
// Pixel columns grow to the right from 0 at the left edge, rows grow
// downwards from 0 at the top edge. Drawing is done with antialiasing off,
// so every pixel is either the background or a drawing colour.
#pragma once

#include <cstdint>
#include <string>

#include "base/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace dravilo {
namespace graph {

// Drawing colours as 0xRRGGBB, the way Image::pixel reports them.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kListColour[3] = {0xFF0000, 0x00FF00, 0x0000FF};  // P, A, S

// The off-screen graph image (a cairo RGB24 image surface).
class Image {
 public:
  Image() = default;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Replaces the image by a new one of w x h pixels (content unspecified
  // until drawn); false on failure, which leaves the previous image as it
  // was.
  bool create(int w, int h);
  bool valid() const { return surface_ != nullptr; }
  // 0 when there is no image.
  int width() const;
  int height() const;
  // 0xRRGGBB of a pixel; 0 outside the image.
  uint32_t pixel(int x, int y) const;
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_ = nullptr;
};

// The user scale widened by a tenth of its width and height on each side.
PlotWindow plot_window(const UserScale& scale);

// World to pixel for an image of width w / height h. x is narrowed to
// single precision, scaled in double precision, narrowed to single
// precision and rounded to the nearest integer, halves away from zero.
// The row is h minus the rounded value, so ymin lies on row h and ymax on
// row 0. Results outside the 16-bit range are clamped into it. A window of
// zero width maps every x to column 0, one of zero height every y to row 0;
// a NaN coordinate also gives 0 (the redraw never draws such points).
int16_t column(const PlotWindow& pw, int w, double x);
int16_t row(const PlotWindow& pw, int h, double y);

// Pixel to world, in double precision and without rounding: column 0 gives
// xmin and column w gives xmax; row 0 gives ymax and row h gives ymin.
double inverse_column(const PlotWindow& pw, int w, int c);
double inverse_row(const PlotWindow& pw, int h, int r);

// The X axis at world y0: a black line across the whole image, ten
// graduations at xmin + (xmax - xmin) * i / 10 (i = 1..10), each seven
// pixels tall, and under each its dec3 label with its top-left corner three
// pixels below the axis. Nothing happens when the image is not valid.
void draw_x_axis(Image& image, const PlotWindow& pw, double y0);
// The Y axis at world x0: a black line down the whole image, ten
// graduations at ymin + (ymax - ymin) * i / 10, each seven pixels wide, and
// beside each its dec3 label ending three pixels left of the axis, its top
// on the graduation's row.
void draw_y_axis(Image& image, const PlotWindow& pw, double x0);

// The label font (the drawing surface's default font: "Sans 10", with
// antialiasing off). label_size gives the pixel width and height of a
// label; draw_label draws it black on an opaque white background of that
// size with its top-left corner at (x, y).
void label_size(const std::string& text, int& w, int& h);
void draw_label(Image& image, int x, int y, const std::string& text);

// The graph redraw: sets `pw` from the scale, and when w and h are both
// above 20 re-creates `image` at w x h and draws the white background, the
// X axis at y = 0, the Y axis at x = 0 and the lists P, A, S (lists[0..2])
// in red, green and blue: successive points of one list joined by one-pixel
// lines, each point a filled 4 x 4 square with top-left corner
// (column - 2, row - 2). A point with a NaN or infinite coordinate is not
// drawn and breaks the line. Smaller sizes leave the image as it was.
void redraw(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3], int w,
            int h);

}  // namespace graph
}  // namespace dravilo
