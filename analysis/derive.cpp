#include "analysis/derive.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace dravilo {
namespace analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int odd(int k) { return k % 2 == 0 ? k + 1 : k; }

// The window [first, first + k) of k points around i, inside [0, n).
size_t window_start(size_t i, size_t n, size_t k) {
  const size_t half = k / 2;
  if (i < half) return 0;
  if (i + half >= n) return n - k;
  return i - half;
}

// The derivative at x0 of the parabola through three points, for x0 one
// of them: exact for any spacing.
double parabola_slope(const Point& a, const Point& b, const Point& c, double x0) {
  const double h1 = b.t - a.t, h2 = c.t - b.t, h = c.t - a.t;
  if (!(h1 > 0) || !(h2 > 0)) return kNaN;
  // Lagrange basis derivatives at x0.
  const double la = (2 * x0 - b.t - c.t) / (h1 * h);
  const double lb = (2 * x0 - a.t - c.t) / (-h1 * h2);
  const double lc = (2 * x0 - a.t - b.t) / (h * h2);
  return a.y * la + b.y * lb + c.y * lc;
}

// Least-squares polynomial of degree `order` through in[first, first + k)
// evaluated at x0 (derivative `deriv` 0 or 1), in a shifted and scaled x
// so that the normal equations stay well conditioned.
double local_poly(const PointList& in, size_t first, size_t k, int order, double x0, int deriv) {
  const int p = order + 1;
  const double xc = in[first + k / 2].t;
  const double span = in[first + k - 1].t - in[first].t;
  if (!(span > 0)) return kNaN;
  const double s = span / 2;
  double A[8][9] = {};
  for (size_t j = first; j < first + k; ++j) {
    if (!std::isfinite(in[j].y) || !std::isfinite(in[j].t)) return kNaN;
    const double u = (in[j].t - xc) / s;
    double pw[16];
    pw[0] = 1;
    for (int e = 1; e < 2 * p; ++e) pw[e] = pw[e - 1] * u;
    for (int r = 0; r < p; ++r) {
      for (int c = 0; c < p; ++c) A[r][c] += pw[r + c];
      A[r][p] += pw[r] * in[j].y;
    }
  }
  // Gaussian elimination with partial pivoting.
  for (int c = 0; c < p; ++c) {
    int piv = c;
    for (int r = c + 1; r < p; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
    if (std::fabs(A[piv][c]) < 1e-300) return kNaN;
    for (int e = 0; e <= p; ++e) std::swap(A[c][e], A[piv][e]);
    for (int r = 0; r < p; ++r) {
      if (r == c) continue;
      const double f = A[r][c] / A[c][c];
      for (int e = c; e <= p; ++e) A[r][e] -= f * A[c][e];
    }
  }
  const double u0 = (x0 - xc) / s;
  double v = 0, up = 1;
  if (deriv == 0) {
    for (int r = 0; r < p; ++r, up *= u0) v += A[r][p] / A[r][r] * up;
  } else {
    for (int r = 1; r < p; ++r, up *= u0) v += r * A[r][p] / A[r][r] * up;
    v /= s;
  }
  return v;
}

bool evenly_spaced(const PointList& in) {
  if (in.size() < 3) return false;
  const double h = (in.back().t - in.front().t) / double(in.size() - 1);
  if (!(h > 0)) return false;
  for (size_t i = 1; i < in.size(); ++i)
    if (std::fabs(in[i].t - in[i - 1].t - h) > 1e-9 * h) return false;
  return true;
}

}  // namespace

PointList derivative(const PointList& in, int smoothing) {
  const size_t n = in.size();
  PointList out(n);
  for (size_t i = 0; i < n; ++i) out[i] = {in[i].t, kNaN};
  if (n < 3) return out;
  if (smoothing <= 2) {
    for (size_t i = 0; i < n; ++i) {
      const size_t f = i == 0 ? 0 : i == n - 1 ? n - 3 : i - 1;
      out[i].y = parabola_slope(in[f], in[f + 1], in[f + 2], in[i].t);
    }
    return out;
  }
  const size_t k = std::min(n, size_t(odd(smoothing)));
  if (k < 3) return out;
  // The least-squares line's slope, in x and y taken from the window's
  // means (no cancellation however large x is).
  for (size_t i = 0; i < n; ++i) {
    const size_t f = window_start(i, n, k);
    double mx = 0, my = 0;
    for (size_t j = f; j < f + k; ++j) mx += in[j].t, my += in[j].y;
    mx /= double(k);
    my /= double(k);
    double sxy = 0, sxx = 0;
    for (size_t j = f; j < f + k; ++j) {
      const double dx = in[j].t - mx;
      sxy += dx * (in[j].y - my);
      sxx += dx * dx;
    }
    out[i].y = sxx > 0 ? sxy / sxx : kNaN;  // NaN too when the window holds one
  }
  return out;
}

PointList integral(const PointList& in, double from_x) {
  const size_t n = in.size();
  PointList out(n);
  for (size_t i = 0; i < n; ++i) out[i] = {in[i].t, kNaN};
  if (n == 0) return out;
  if (std::isnan(from_x)) from_x = in.front().t;
  from_x = std::clamp(from_x, in.front().t, in.back().t);
  // The first point at or after from_x: the sum starts there, from the
  // trapezoid's part between from_x and it (or the point itself).
  size_t i0 = size_t(std::lower_bound(in.begin(), in.end(), from_x,
                                      [](const Point& p, double x) { return p.t < x; }) -
                     in.begin());
  // The value at from_x, interpolated between its neighbours.
  auto value_at = [&](double x) {
    if (i0 < n && in[i0].t == x) return in[i0].y;
    if (i0 == 0 || i0 >= n) return kNaN;
    const Point& a = in[i0 - 1];
    const Point& b = in[i0];
    return a.y + (b.y - a.y) * (x - a.t) / (b.t - a.t);
  };
  const double y0 = value_at(from_x);
  // Forward from from_x.
  double sum = 0, x = from_x, y = y0;
  for (size_t i = i0; i < n; ++i) {
    sum += (in[i].t - x) * (in[i].y + y) / 2;
    x = in[i].t;
    y = in[i].y;
    out[i].y = sum;  // NaN once a missing value entered
  }
  // Backward from from_x.
  sum = 0, x = from_x, y = y0;
  for (size_t i = i0; i-- > 0;) {
    sum -= (x - in[i].t) * (in[i].y + y) / 2;
    x = in[i].t;
    y = in[i].y;
    out[i].y = sum;
  }
  return out;
}

PointList moving_average(const PointList& in, int k) {
  const size_t n = in.size();
  PointList out(n);
  const long half = long(odd(std::max(1, k))) / 2;
  // Prefix sums with a count of the missing values, so each window is O(1).
  std::vector<double> sum(n + 1, 0.0);
  std::vector<size_t> bad(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    const bool ok = std::isfinite(in[i].y);
    sum[i + 1] = sum[i] + (ok ? in[i].y : 0.0);
    bad[i + 1] = bad[i] + (ok ? 0 : 1);
  }
  for (size_t i = 0; i < n; ++i) {
    long h = half;
    if (long(i) < h) h = long(i);
    if (long(n - 1 - i) < h) h = long(n - 1 - i);
    const size_t a = size_t(long(i) - h), b = size_t(long(i) + h) + 1;
    out[i] = {in[i].t, bad[b] - bad[a] ? kNaN : (sum[b] - sum[a]) / double(b - a)};
  }
  return out;
}

PointList savitzky_golay(const PointList& in, int window, int order) {
  const size_t n = in.size();
  PointList out(n);
  for (size_t i = 0; i < n; ++i) out[i] = {in[i].t, kNaN};
  order = std::clamp(order, 0, 6);
  const size_t k = std::min(n, size_t(odd(std::max(window, order + 2))));
  if (k < size_t(order) + 1 || n == 0) return out;
  if (!evenly_spaced(in) || k >= n) {
    for (size_t i = 0; i < n; ++i) out[i].y = local_poly(in, window_start(i, n, k), k, order, in[i].t, 0);
    return out;
  }
  // Evenly spaced: the centre coefficients once (a unit impulse through
  // the local fit), then a convolution; the ends use their own fits.
  const size_t half = k / 2;
  PointList probe(k);
  std::vector<double> coef(k);
  for (size_t j = 0; j < k; ++j) probe[j] = {double(j), 0.0};
  for (size_t j = 0; j < k; ++j) {
    probe[j].y = 1.0;
    coef[j] = local_poly(probe, 0, k, order, double(half), 0);
    probe[j].y = 0.0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (i < half || i + half >= n) {
      out[i].y = local_poly(in, window_start(i, n, k), k, order, in[i].t, 0);
      continue;
    }
    double v = 0;
    for (size_t j = 0; j < k; ++j) v += coef[j] * in[i - half + j].y;
    out[i].y = v;  // NaN when the window holds one
  }
  return out;
}

DerivedOrder order_derived(const std::vector<DerivedDef>& defs,
                           const std::vector<std::string>& measured) {
  DerivedOrder r;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < defs.size(); ++i) index[defs[i].symbol] = i;
  const std::set<std::string> known(measured.begin(), measured.end());
  for (const DerivedDef& d : defs)
    for (const std::string& u : d.uses) {
      if (u == d.symbol) return {DerivedOrder::refers_to_itself, d.symbol, {}};
      if (!index.count(u) && !known.count(u)) return {DerivedOrder::missing, u, {}};
    }
  // Depth-first, marking the path to find a cycle.
  std::vector<int> state(defs.size(), 0);  // 0 new, 1 on the path, 2 done
  std::string culprit;
  std::function<bool(size_t)> visit = [&](size_t i) {
    if (state[i] == 2) return true;
    if (state[i] == 1) {
      culprit = defs[i].symbol;
      return false;
    }
    state[i] = 1;
    for (const std::string& u : defs[i].uses) {
      auto it = index.find(u);
      if (it != index.end() && !visit(it->second)) return false;
    }
    state[i] = 2;
    r.order.push_back(i);
    return true;
  };
  for (size_t i = 0; i < defs.size(); ++i)
    if (!visit(i)) return {DerivedOrder::cycle, culprit, {}};
  return r;
}

}  // namespace analysis
}  // namespace dravilo
