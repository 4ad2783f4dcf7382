/*
 * Computes the tangent at a sample, the value a curve or a fitted model levels off at, the
 * clipping of a segment to a plot window, and the statistics of a range. One local least-squares
 * slope serves both the tangent and the test that a curve has settled. Points of a list with a
 * coordinate that is not finite are left out, and a result that cannot be had comes back as
 * nullopt, NaN or false. Nothing is kept between calls: the final value and the start of a capture
 * reach the tangent as arguments, NaN meaning none.
 */
#include "analysis/tools.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dravilo {
namespace analysis {

static bool usable(const Point& p) { return std::isfinite(p.t) && std::isfinite(p.y); }

namespace {

// The least-squares slope over `win` (line), or the derivative at `at` of
// the least-squares parabola (quadratic); NaN when the points do not
// determine it.
double window_slope(const PointList& list, const std::vector<size_t>& win, double at,
                    bool quadratic) {
  // x is measured from `at` and scaled by the window's width, so that the
  // normal equations stay well conditioned at any time scale.
  double width = 0.0;
  for (size_t i : win) width = std::max(width, std::fabs(list[i].t - at));
  if (!(width > 0.0)) return NAN;
  if (!quadratic) {
    // Centred on the means, so the slope is sxy / sxx. For (0, 0), (1, 1), (2, 4): mx = 1, sxx =
    // 2, sxy = 4, slope 2, the derivative of t² at the middle point.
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
    return sxx > 0.0 ? sxy / sxx : NAN;
  }
  // y = c0 + c1·u + c2·u², u = (x − at) / width: the normal equations,
  // solved by Cramer's rule; the slope at `at` is c1 / width.
  double s[5] = {0, 0, 0, 0, 0}, r[3] = {0, 0, 0};
  for (size_t i : win) {
    const double u = (list[i].t - at) / width;
    double p = 1.0;
    for (int j = 0; j < 5; ++j) {
      // s[j] sums u^j and r[j] sums u^j·y; p holds u^j here, so it must be multiplied by u last.
      if (j < 3) r[j] += p * list[i].y;
      s[j] += p;
      p *= u;
    }
  }
  auto det3 = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  double a[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
  const double d = det3(a);
  // Fewer than three distinct times make the determinant vanish. Since |u| is at most 1, the
  // threshold does not depend on the time unit.
  if (!(std::fabs(d) > 1e-12)) return NAN;
  // Cramer's rule for c1: the second column gives way to the right-hand side, after d has been
  // taken from the intact matrix.
  for (int row = 0; row < 3; ++row) a[row][1] = r[row];
  return det3(a) / d / width;
}

}  // namespace

std::optional<Tangent> tangent_at(const PointList& list, size_t index, int k, double reach_lo,
                                  double reach_hi, double final_value, double start) {
  if (index >= list.size() || !usable(list[index]) || k < 1) return std::nullopt;
  const bool cut = std::isfinite(start);
  // With a NaN start this is false for any point, which is harmless because `cut` then keeps it
  // from being used.
  const bool after = list[index].t >= start;
  auto neighbour = [&](size_t i) {
    return usable(list[i]) && (!cut || (list[i].t >= start) == after);
  };
  // The usable neighbours on each side, nearest first (at least two on a
  // lone side, for the parabola).
  const size_t lone = size_t(std::max(k, 2));
  std::vector<size_t> left, right;
  // Unusable points are stepped over without counting, so the search goes further out. Testing
  // before decrementing keeps the unsigned index from wrapping at 0.
  for (size_t i = index; i-- > 0 && left.size() < lone;)
    if (neighbour(i)) left.push_back(i);
  for (size_t i = index + 1; i < list.size() && right.size() < lone; ++i)
    if (neighbour(i)) right.push_back(i);
  // The shorter side sets the size: at index 1 with k = 2 there is one point on the left, so one
  // is taken on each side and the window holds three.
  const size_t side = std::min({left.size(), right.size(), size_t(k)});
  std::vector<size_t> win{index};
  if (side > 0) {
    win.insert(win.end(), left.begin(), left.begin() + long(side));
    win.insert(win.end(), right.begin(), right.begin() + long(side));
  } else {
    const std::vector<size_t>& one = left.empty() ? right : left;
    win.insert(win.end(), one.begin(), one.end());
  }
  if (win.size() < 2) return std::nullopt;
  double slope = window_slope(list, win, list[index].t, side == 0 && win.size() >= 3);
  // Three points that share times may not fix a parabola; the straight line is then tried before
  // giving up.
  if (!std::isfinite(slope)) slope = window_slope(list, win, list[index].t, false);
  if (!std::isfinite(slope)) return std::nullopt;
  Tangent tg;
  tg.index = index;
  tg.at = list[index];
  tg.used = win.size();
  tg.slope = slope;
  tg.y_intercept = tg.at.y - tg.slope * tg.at.t;
  tg.x_intercept = tg.slope != 0.0 ? tg.at.t - tg.at.y / tg.slope : NAN;
  if (std::isfinite(final_value)) {
    tg.final_value = final_value;
    // From (0, 0) with slope 500 and final value 5, the crossing is at 0 + 5 / 500 = 0.01. A zero
    // slope leaves x_final at its NaN.
    if (tg.slope != 0.0) tg.x_final = tg.at.t + (final_value - tg.at.y) / tg.slope;
  }
  double lo = std::min(tg.at.t, 0.0), hi = std::max(tg.at.t, 0.0);
  for (double v : {tg.x_intercept, tg.x_final, reach_lo, reach_hi})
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

double settled_value(const PointList& list) {
  std::vector<Point> pts;
  double lo = INFINITY, hi = -INFINITY;
  for (const Point& p : list)
    if (usable(p)) {
      pts.push_back(p);
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
  // 200 points give a tail of 40; 12 points give 5, not 2, and at least twice the tail is
  // required, so fewer than 10 usable points yield NaN.
  const size_t tail = std::max<size_t>(5, pts.size() / 5);
  if (pts.size() < 2 * tail || !(hi > lo)) return NAN;
  std::vector<size_t> win;
  for (size_t i = pts.size() - tail; i < pts.size(); ++i) win.push_back(i);
  double mean = 0.0;
  for (size_t i : win) mean += pts[i].y;
  mean /= double(win.size());
  const double slope = window_slope(pts, win, pts[win.front()].t, false);
  const double span = pts.back().t - pts[win.front()].t;
  // Slope times duration is the drift over the tail: on a curve ranging over 5 units it must stay
  // below 0.1.
  if (!std::isfinite(slope) || !(std::fabs(slope * span) < 0.02 * (hi - lo))) return NAN;
  return mean;
}

double model_final_value(const FitResult& fit) {
  if (!fit.ok) return NAN;
  const std::vector<double>& v = fit.value;
  switch (fit.model) {
    case Model::exp_decroissante:
      // The size is checked before indexing; v[1] must be positive, as the exponential would
      // otherwise not die out.
      return v.size() == 3 && v[1] > 0 ? v[2] : NAN;
    case Model::charge:
      return v.size() == 3 && v[1] > 0 ? v[0] + v[2] : NAN;
    case Model::sinusoide_amortie:
      return v.size() == 5 && v[1] > 0 ? v[4] : NAN;
    default:
      return NAN;
  }
}

double trigger_range_start(const PointList& list, double t1, double t2) {
  const double lo = std::min(t1, t2), hi = std::max(t1, t2);
  if (!(lo < 0.0 && hi > 0.0)) return NAN;
  bool before = false, after = false;
  for (const Point& p : list) {
    if (!usable(p) || p.t < lo || p.t > hi) continue;
    // A sample at exactly 0 counts as after the trigger.
    if (p.t < 0.0) before = true;
    else after = true;
  }
  return before && after ? 0.0 : NAN;
}

bool clip_segment(const PlotWindow& pw, Point& a, Point& b) {
  const double x0 = std::min(pw.xmin, pw.xmax), x1 = std::max(pw.xmin, pw.xmax);
  const double y0 = std::min(pw.ymin, pw.ymax), y1 = std::max(pw.ymin, pw.ymax);
  const double dx = b.t - a.t, dy = b.y - a.y;
  double u0 = 0.0, u1 = 1.0;
  const double p[4] = {-dx, dx, -dy, dy};
  // The part inside satisfies p·u <= q on four borders; negative p raises the entry u0, positive p
  // lowers the exit u1. From t = -1 to 3 in a window 0 to 1: u0 = 1/4, u1 = 2/4, leaving t = 0 to
  // 1.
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
  // The end b is also computed from the old a, which the next line overwrites.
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
    // Strict comparisons keep the time of the first point when an extreme value is reached again.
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
