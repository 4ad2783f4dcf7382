#include "analysis/tools.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dravilo {
namespace analysis {

static bool usable(const Point& p) { return std::isfinite(p.t) && std::isfinite(p.y); }

std::optional<Tangent> tangent_at(const PointList& list, size_t index, int k, double reach_lo,
                                  double reach_hi) {
  if (index >= list.size() || !usable(list[index]) || k < 1) return std::nullopt;
  // The usable neighbours on each side, nearest first.
  std::vector<size_t> left, right;
  for (size_t i = index; i-- > 0 && left.size() < size_t(k);)
    if (usable(list[i])) left.push_back(i);
  for (size_t i = index + 1; i < list.size() && right.size() < size_t(k); ++i)
    if (usable(list[i])) right.push_back(i);
  size_t side = std::min(left.size(), right.size());
  std::vector<size_t> win{index};
  if (side > 0) {
    win.insert(win.end(), left.begin(), left.begin() + long(side));
    win.insert(win.end(), right.begin(), right.begin() + long(side));
  } else {
    const std::vector<size_t>& one = left.empty() ? right : left;
    win.insert(win.end(), one.begin(), one.end());
  }
  if (win.size() < 2) return std::nullopt;
  double mx = 0.0, my = 0.0;
  for (size_t i : win) {
    mx += list[i].t;
    my += list[i].y;
  }
  mx /= double(win.size());
  my /= double(win.size());
  double sxx = 0.0, sxy = 0.0;
  for (size_t i : win) {
    sxx += (list[i].t - mx) * (list[i].t - mx);
    sxy += (list[i].t - mx) * (list[i].y - my);
  }
  if (!(sxx > 0.0)) return std::nullopt;
  Tangent tg;
  tg.index = index;
  tg.at = list[index];
  tg.used = win.size();
  tg.slope = sxy / sxx;
  tg.y_intercept = tg.at.y - tg.slope * tg.at.t;
  tg.x_intercept = tg.slope != 0.0 ? tg.at.t - tg.at.y / tg.slope : NAN;
  double lo = std::min(tg.at.t, 0.0), hi = std::max(tg.at.t, 0.0);
  for (double v : {tg.x_intercept, reach_lo, reach_hi})
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  const double pad = 0.05 * (hi - lo);
  lo -= pad;
  hi += pad;
  tg.ends[0] = Point{lo, tg.at.y + tg.slope * (lo - tg.at.t)};
  tg.ends[1] = Point{hi, tg.at.y + tg.slope * (hi - tg.at.t)};
  return tg;
}

bool clip_segment(const PlotWindow& pw, Point& a, Point& b) {
  const double x0 = std::min(pw.xmin, pw.xmax), x1 = std::max(pw.xmin, pw.xmax);
  const double y0 = std::min(pw.ymin, pw.ymax), y1 = std::max(pw.ymin, pw.ymax);
  const double dx = b.t - a.t, dy = b.y - a.y;
  double u0 = 0.0, u1 = 1.0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.t - x0, x1 - a.t, a.y - y0, y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0.0) u0 = std::max(u0, r);
    else u1 = std::min(u1, r);
    if (u0 > u1) return false;
  }
  const Point a0 = a;
  a = Point{a0.t + u0 * dx, a0.y + u0 * dy};
  b = Point{a0.t + u1 * dx, a0.y + u1 * dy};
  return true;
}

std::optional<Statistics> statistics(const PointList& points) {
  PointList pts;
  pts.reserve(points.size());
  for (const Point& p : points)
    if (usable(p)) pts.push_back(p);
  if (pts.empty()) return std::nullopt;
  if (!std::is_sorted(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.t < b.t; }))
    std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.t < b.t; });
  Statistics s;
  s.n = pts.size();
  s.min = s.max = pts[0].y;
  s.t_min = s.t_max = pts[0].t;
  double sum = 0.0;
  for (size_t i = 0; i < pts.size(); ++i) {
    const Point& p = pts[i];
    sum += p.y;
    if (p.y < s.min) { s.min = p.y; s.t_min = p.t; }
    if (p.y > s.max) { s.max = p.y; s.t_max = p.t; }
    if (i > 0) s.area += (p.t - pts[i - 1].t) * (p.y + pts[i - 1].y) / 2.0;
  }
  s.mean = sum / double(s.n);
  double ss = 0.0;
  for (const Point& p : pts) ss += (p.y - s.mean) * (p.y - s.mean);
  s.stddev = s.n > 1 ? std::sqrt(ss / double(s.n - 1)) : NAN;
  s.t_first = pts.front().t;
  s.t_last = pts.back().t;
  return s;
}

}  // namespace analysis
}  // namespace dravilo
