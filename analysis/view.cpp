/*
 * Turns pixel rectangles and point lists into user scales, and keeps the scales that a zoom or
 * another tool replaced. A zoom goes from pixels to a window in world coordinates, then to the
 * scale that yields this window. The old scale is pushed only once that has succeeded, so a
 * refused drag leaves the stack as it was.
 */
#include "analysis/view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dravilo {
namespace analysis {

UserScale scale_for_window(const PlotWindow& pw) {
  // plot_window adds |width| / 10 on each side: window width = 1.2 x scale
  // width, so the margin is a twelfth of the window's width.
  UserScale s;
  // A window from -1 to 11 has a margin of 12 / 12 = 1, which gives back the scale 0 to 10.
  const double mx = (pw.xmax - pw.xmin) / 12.0;
  const double my = (pw.ymax - pw.ymin) / 12.0;
  s.minx = pw.xmin + mx;
  s.maxx = pw.xmax - mx;
  s.miny = pw.ymin + my;
  s.maxy = pw.ymax - my;
  return s;
}

bool zoom_scale(const PlotWindow& pw, int w, int h, const PixelRect& r, UserScale* out) {
  if (w <= 0 || h <= 0) return false;
  // Rows grow downwards, so once sorted the smaller row r1 gives ymax and the larger r2 gives
  // ymin.
  const int c1 = std::min(r.x1, r.x2), c2 = std::max(r.x1, r.x2);
  const int r1 = std::min(r.y1, r.y2), r2 = std::max(r.y1, r.y2);
  if (c2 - c1 < kMinZoomPixels || r2 - r1 < kMinZoomPixels) return false;
  // The graph's inverse mappings: column c gives xmin + c (xmax - xmin) / w,
  // row r gives ymax - r (ymax - ymin) / h.
  PlotWindow z;
  z.xmin = pw.xmin + c1 * (pw.xmax - pw.xmin) / w;
  z.xmax = pw.xmin + c2 * (pw.xmax - pw.xmin) / w;
  z.ymax = pw.ymax - r1 * (pw.ymax - pw.ymin) / h;
  z.ymin = pw.ymax - r2 * (pw.ymax - pw.ymin) / h;
  *out = scale_for_window(z);
  return true;
}

bool ZoomStack::zoom(const UserScale& current, const PlotWindow& pw, int w, int h,
                     const PixelRect& r, UserScale* out) {
  UserScale next;
  if (!zoom_scale(pw, w, h, r, &next)) return false;
  push(current);
  *out = next;
  return true;
}

void ZoomStack::push(const UserScale& s) {
  if (steps_.size() >= kMaxDepth) steps_.erase(steps_.begin());
  steps_.push_back(s);
}

bool ZoomStack::back(UserScale* out) {
  if (steps_.empty()) return false;
  *out = steps_.back();
  steps_.pop_back();
  return true;
}

static void widen_range(double& lo, double& hi) {
  const double span = hi - lo;
  if (span > 0.0) {
    lo -= kAutoMargin * span;
    hi += kAutoMargin * span;
    return;
  }
  // Reached when both ends are equal: 200 becomes 190 to 210, and fabs keeps the pad positive for
  // a negative value.
  const double pad = lo == 0.0 ? 1.0 : kAutoMargin * std::fabs(lo);
  lo -= pad;
  hi += pad;
}

bool auto_scale(const std::vector<const PointList*>& lists, UserScale* out) {
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (const PointList* l : lists) {
    if (!l) continue;
    for (const Point& p : *l) {
      // A point with one bad coordinate counts for neither range.
      if (!std::isfinite(p.t) || !std::isfinite(p.y)) continue;
      x0 = std::min(x0, p.t);
      x1 = std::max(x1, p.t);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
  // Without a finite point x0 is still +infinity and x1 -infinity, so this fails before `out` is
  // written.
  if (!(x0 <= x1)) return false;
  widen_range(x0, x1);
  widen_range(y0, y1);
  out->minx = x0;
  out->maxx = x1;
  out->miny = y0;
  out->maxy = y1;
  return true;
}

}  // namespace analysis
}  // namespace dravilo
