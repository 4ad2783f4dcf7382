// The tangent at a point of a curve and the statistics of a range.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

#include "analysis/fit.h"
#include "base/types.h"

namespace dravilo {
namespace analysis {

// The tangent at point `index` of a list sorted by time: the line through
// that point whose slope is that of the least-squares line over the point
// and its neighbours, k on each side (fewer near the ends of the list, the
// same number on both sides so that the window stays centred). On a
// parabola sampled at even steps, a centred window gives the exact slope.
// A first or last point has neighbours on one side only: its slope is the
// derivative there of the least-squares parabola over itself and its k
// following or preceding points (at least two), so that it is exact on a
// parabola too, as inside, and not a step behind on a curved start (the
// line through those points would read the slope half a window later).
// Points with a NaN coordinate are left out of the window.
//
// `start`, when finite, is where the curve begins anew (the trigger of a
// capture, t = 0, with the baseline before it): a point at or after it
// takes no neighbour before it, a point before it none at or after it, so
// that the tangent at the trigger is the one-sided one of the step.
//
// `final_value`, when finite, is the value the curve settles to (a
// model's asymptote, or the curve's own end; see final_value_of): the
// tangent's crossing with it, `x_final`, is what a charge or a discharge is
// read by (τ after the start). NaN leaves it out.
//
// `ends` is the segment to draw: it runs over the x range that covers the
// point, x = 0 (the Y axis), the crossing of the X axis (y = 0) when the
// slope is not zero, the crossing with the final value, and [reach_lo,
// reach_hi] (say the plot window's x range; NaN to ignore), widened by 5 %
// of its length on each side. Clip it to the plot window with clip_segment
// before drawing.
struct Tangent {
  size_t index = 0;
  Point at;                 // the point the tangent touches
  double slope = 0.0;
  double y_intercept = 0.0; // value at x = 0
  double x_intercept = 0.0; // x where y = 0; NaN when the slope is 0
  size_t used = 0;          // points of the window
  double final_value = NAN; // the value given, NaN without one
  double x_final = NAN;     // x where the tangent reaches it; NaN without one or slope 0
  Point ends[2];
};
constexpr int kTangentNeighbours = 2;

std::optional<Tangent> tangent_at(const PointList& list, size_t index,
                                  int k = kTangentNeighbours, double reach_lo = NAN,
                                  double reach_hi = NAN, double final_value = NAN,
                                  double start = NAN);

// The value a curve has settled to at its end, NaN when it has not: the
// mean of its last fifth (at least five usable points), when the
// least-squares line over them changes by less than 2 % of the curve's
// whole range across them, and the curve does vary.
double settled_value(const PointList& list);

// The value a fitted model settles to as x grows: B for a decreasing
// exponential and a damped sine, A + B for a charge; NaN for the others
// (and a failed fit, or a τ that is not positive).
double model_final_value(const FitResult& fit);

// The start of the range a fit uses by default on a triggered capture: the
// trigger sample (t = 0) when the lists hold samples before it (t < 0) and
// after it, so that the pre-trigger baseline does not bend the model;
// NaN when the range should stay as it is.
double trigger_range_start(const PointList& list, double t1, double t2);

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
