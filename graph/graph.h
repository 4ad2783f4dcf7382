// The graph: maps the user scale to the plot window and world coordinates
// to pixels, and renders the axes and the three curves into an off-screen
// 24-bit image. No toolkit or display is needed.
#pragma once

#include <cstdint>

#include "base/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace dravilo {
namespace graph {

// The off-screen graph image (a cairo RGB24 image surface).
class Image {
 public:
  Image() = default;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Replaces the image by a new one of w x h pixels; false on failure.
  bool create(int w, int h);
  bool valid() const { return surface_ != nullptr; }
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

// World to pixel (16-bit, clamped) and pixel to world, for an image of
// width w / height h.
int16_t column(const PlotWindow& pw, int w, double x);
int16_t row(const PlotWindow& pw, int h, double y);
double inverse_column(const PlotWindow& pw, int w, int c);
double inverse_row(const PlotWindow& pw, int h, int r);

// The graph redraw: sets `pw` from the scale, and when w and h are both
// above 20 re-creates `image` at w x h and draws background, axes and the
// lists P, A, S (lists[0..2]). Smaller sizes leave the image as it was.
void redraw(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3], int w,
            int h);

}  // namespace graph
}  // namespace dravilo
