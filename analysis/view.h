// The scale tools of the graph: zoom on a rectangle dragged in pixels, the
// stack of steps that "Zoom arrière" walks back, and the automatic scale.
// Every one of them produces a user scale, which the caller sets exactly as
// the scaling dialogs do; the plot window then follows from it by the
// graph's own rule (a tenth of margin on each side).
#pragma once

#include <cstddef>
#include <vector>

#include "base/types.h"

namespace dravilo {
namespace analysis {

// The user scale whose plot window is exactly `pw`: the inverse of
// graph::plot_window (the window is the scale widened by a tenth on each
// side, so the scale is the middle five sixths of the window).
UserScale scale_for_window(const PlotWindow& pw);

// A rectangle in pixels of the graph image, corners in either order.
struct PixelRect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The smallest drag, in pixels along each side, that zooms; anything less
// is a click, not a rectangle.
constexpr int kMinZoomPixels = 4;

// The user scale that makes the graph show rectangle `r` of an image of
// w x h pixels that shows window `pw`: the rectangle's corners are taken to
// world coordinates by the graph's inverse mappings and become the new plot
// window. False (and `out` untouched) when the rectangle is narrower or
// lower than kMinZoomPixels, or w or h is not positive.
bool zoom_scale(const PlotWindow& pw, int w, int h, const PixelRect& r, UserScale* out);

// The steps of zooming: each zoom pushes the scale it replaces, "Zoom
// arrière" pops back one step. Holds at most kMaxDepth steps; beyond that
// the oldest is dropped.
class ZoomStack {
 public:
  static constexpr size_t kMaxDepth = 64;

  // Pushes `current` and gives in `out` the scale that shows `r` (see
  // zoom_scale). False, with nothing pushed, when the rectangle is too
  // small.
  bool zoom(const UserScale& current, const PlotWindow& pw, int w, int h, const PixelRect& r,
            UserScale* out);
  // Pushes a scale about to be replaced by another tool (the automatic
  // scale), so that going back returns to it.
  void push(const UserScale& s);
  // Gives the scale of one step back and drops it; false when empty.
  bool back(UserScale* out);
  void clear() { steps_.clear(); }
  size_t depth() const { return steps_.size(); }

 private:
  std::vector<UserScale> steps_;
};

// The fraction of each range added on each side by the automatic scale.
constexpr double kAutoMargin = 0.05;

// The automatic scale: the user scale that holds every finite point of
// every list in `lists` (null entries skipped), widened by kAutoMargin of
// its width and height on each side. A range of zero width (one point, or
// a constant curve) is widened by 5 % of its value's size, or by 1 when the
// value is 0. False when there is no finite point at all.
bool auto_scale(const std::vector<const PointList*>& lists, UserScale* out);

}  // namespace analysis
}  // namespace dravilo
