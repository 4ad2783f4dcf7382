// Derived quantities computed from a measured one, point by point over a
// list (x in Point::t, the value in Point::y): the derivative, the
// integral, the moving average and Savitzky–Golay smoothing. Each result
// has the same x as its source, one point for each; a point whose result
// cannot be computed (a missing value in its window, too few points) is a
// missing value (NaN), never a made-up number. The x need not be evenly
// spaced (a typed volume, a run with a late point); they must not
// decrease.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "base/types.h"

namespace dravilo {
namespace analysis {

// dy/dx. With smoothing <= 2: centred differences of three points, exact
// for a parabola whatever the spacing (x_{i-1}, x_i, x_{i+1}), and at each
// end the one-sided difference of the same order over the first (last)
// three points. With smoothing = k >= 3: the slope of the least-squares
// line through the k points centred on each one (k made odd; near the ends
// the window is shifted to stay inside the list).
PointList derivative(const PointList& in, int smoothing = 0);

// The integral by trapezoids, 0 at x = `from_x` (the first point's x when
// it is NaN, or a cursor's x), growing after it and negative before it; a
// missing value stops the sum, so every point after it (before it, on the
// other side) is missing too.
PointList integral(const PointList& in, double from_x = std::numeric_limits<double>::quiet_NaN());

// The mean of the k points centred on each (k made odd; the window
// shrinks symmetrically near the ends).
PointList moving_average(const PointList& in, int k);

// Savitzky–Golay smoothing: the value at each point of the least-squares
// polynomial of degree `order` through the `window` points centred on it
// (window made odd, at least order + 2; shifted near the ends). Evenly
// spaced x use the classic convolution coefficients; others a local fit
// in their own x.
PointList savitzky_golay(const PointList& in, int window, int order);

// The derived quantities of a lesson refer to others by symbol. Orders
// `defs` (a symbol and the symbols it uses) so that each comes after what
// it uses; `measured` are the symbols that need no definition.
struct DerivedDef {
  std::string symbol;
  std::vector<std::string> uses;
};
struct DerivedOrder {
  enum Error { none, refers_to_itself, cycle, missing } error = none;
  std::string symbol;  // the quantity in fault (for `missing`, the missing name)
  std::vector<size_t> order;  // indexes into defs, when error is none
};
DerivedOrder order_derived(const std::vector<DerivedDef>& defs,
                           const std::vector<std::string>& measured);

}  // namespace analysis
}  // namespace dravilo
