// The tangent at a point of a curve and the statistics of a range.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

#include "base/types.h"

namespace dravilo {
namespace analysis {

// The tangent at point `index` of a list sorted by time: the line through
// that point whose slope is that of the least-squares line over the point
// and its neighbours, k on each side (fewer near the ends of the list, the
// same number on both sides so that the window stays centred; a first or
// last point uses itself and its k following or preceding points). On a
// parabola sampled at even steps, a centred window gives the exact slope.
// Points with a NaN coordinate are left out of the window.
//
// `ends` is the segment to draw: it runs over the x range that covers the
// point, x = 0 (the Y axis), the crossing of the X axis (y = 0) when the
// slope is not zero, and [reach_lo, reach_hi] (say the plot window's x
// range; NaN to ignore), widened by 5 % of its length on each side. Clip
// it to the plot window with clip_segment before drawing.
struct Tangent {
  size_t index = 0;
  Point at;                 // the point the tangent touches
  double slope = 0.0;
  double y_intercept = 0.0; // value at x = 0
  double x_intercept = 0.0; // x where y = 0; NaN when the slope is 0
  size_t used = 0;          // points of the window
  Point ends[2];
};
constexpr int kTangentNeighbours = 2;

std::optional<Tangent> tangent_at(const PointList& list, size_t index,
                                  int k = kTangentNeighbours, double reach_lo = NAN,
                                  double reach_hi = NAN);

// Cuts the segment a-b to the window (Liang-Barsky); false when no part of
// it lies inside.
bool clip_segment(const PlotWindow& pw, Point& a, Point& b);

// Statistics of the points of a range (those with finite t and y):
// n, minimum and maximum of y (and the time of the first point where each
// is reached), mean, the standard deviation with n − 1 (the "écart-type"
// of a series of measurements; NaN for one point), and the area under the
// curve by trapezoids between successive points in time order (0 for one
// point; in value units × seconds). None when no point is usable.
struct Statistics {
  size_t n = 0;
  double min = 0.0, max = 0.0;
  double t_min = 0.0, t_max = 0.0;
  double mean = 0.0;
  double stddev = 0.0;
  double area = 0.0;
  double t_first = 0.0, t_last = 0.0;
};
std::optional<Statistics> statistics(const PointList& points);

}  // namespace analysis
}  // namespace dravilo
