// Round graduations for an axis: steps of 1, 2 or 5 times a power of ten,
// and the graduation values they give over a range. Header-only and free of
// every other header of the program, so that the graph can use it without
// linking the analysis library.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace dravilo {

// The round step (1, 2 or 5 x 10^n) that cuts a range of width |range| into
// about `target` intervals: the raw step |range| / target is brought to the
// round value whose ratio to it is closest (factor thresholds 1.5, 3, 7).
// 0 when the range is zero or not finite or target < 1.
inline double tick_step(double range, int target) {
  range = std::fabs(range);
  if (!(range > 0.0) || !std::isfinite(range) || target < 1) return 0.0;
  const double raw = range / target;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / mag;
  double nice;
  if (f < 1.5) nice = 1.0;
  else if (f < 3.0) nice = 2.0;
  else if (f < 7.0) nice = 5.0;
  else nice = 10.0;
  return nice * mag;
}

// Decimals needed to write every multiple of `step` exactly (0 for steps of
// 1 and more, 1 for 0.5 or 0.2, 2 for 0.05...). 0 for a step that is zero
// or not finite.
inline int tick_decimals(double step) {
  if (!(step > 0.0) || !std::isfinite(step)) return 0;
  const int d = static_cast<int>(-std::floor(std::log10(step) + 1e-9));
  return d > 0 ? d : 0;
}

// The multiples of tick_step(hi - lo, target) that lie in [lo, hi] (either
// order of lo and hi), in increasing order. Each value is k x step for a
// whole k, so no error builds up along the axis; a value within a
// billionth of a step of zero is exactly 0. Empty for an empty or
// non-finite range.
inline std::vector<double> ticks(double lo, double hi, int target) {
  std::vector<double> out;
  if (lo > hi) std::swap(lo, hi);
  const double step = tick_step(hi - lo, target);
  if (step == 0.0 || !std::isfinite(lo) || !std::isfinite(hi)) return out;
  const double eps = 1e-9;
  const double k0 = std::ceil(lo / step - eps);
  const double k1 = std::floor(hi / step + eps);
  if (k1 - k0 > 10000.0) return out;  // only a target far beyond any axis
  for (double k = k0; k <= k1; k += 1.0) {
    double v = k * step;
    if (std::fabs(v) < step * eps) v = 0.0;
    out.push_back(v);
  }
  return out;
}

// The other rule, for an axis that must not be crowded: the smallest round
// step (1, 2 or 5 x 10^n) giving at most `max_count` multiples in [lo, hi]
// (either order). 0 for an empty or non-finite range or max_count < 1.
inline double round_step(double lo, double hi, int max_count) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || max_count < 1) return 0.0;
  if (lo > hi) std::swap(lo, hi);
  const double span = hi - lo;
  if (!(span > 0.0) || !std::isfinite(span)) return 0.0;
  int e = static_cast<int>(std::floor(std::log10(span / max_count)));
  for (;; ++e) {
    for (int m : {1, 2, 5}) {
      const double step = m * std::pow(10.0, e);
      const double n = std::floor(hi / step) - std::ceil(lo / step) + 1;
      if (n <= max_count) return step;
    }
  }
}

// The multiples of round_step(lo, hi, max_count) in [lo, hi], in
// increasing order. Beyond 2^52 steps from zero successive multiples are no
// longer told apart: no values rather than repeated ones.
inline std::vector<double> round_ticks(double lo, double hi, int max_count) {
  std::vector<double> out;
  const double step = round_step(lo, hi, max_count);
  if (step == 0.0 || !std::isfinite(step)) return out;
  if (lo > hi) std::swap(lo, hi);
  const double k0 = std::ceil(lo / step);
  if (!(std::fabs(k0) < 4503599627370496.0)) return out;
  for (double k = k0; k * step <= hi && out.size() <= static_cast<size_t>(max_count); ++k)
    out.push_back(k * step);
  return out;
}

}  // namespace dravilo
