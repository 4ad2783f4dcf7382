// Synthetic curves for the fit tests: a model evaluated at even steps, with
// seeded Gaussian noise and an optional quantisation step (a 10-bit
// converter over 5 V has a step of 5 / 1023).
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "analysis/fit.h"
#include "base/types.h"

namespace dravilo {
namespace analysis {
namespace test {

inline double truth(Model m, const std::vector<double>& p, double x) {
  FitResult r;
  r.ok = true;
  r.model = m;
  r.value = p;
  return model_value(r, x);
}

struct Sampling {
  double x0 = 0.0;
  double dx = 0.005;
  int n = 200;
  double noise = 0.0;
  double lsb = 0.0;  // quantisation step; 0 for none
};

inline PointList synth(Model m, const std::vector<double>& p, const Sampling& s,
                       std::mt19937& rng) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  PointList out;
  for (int i = 0; i < s.n; ++i) {
    const double x = s.x0 + s.dx * i;
    double y = truth(m, p, x);
    if (s.noise > 0.0) y += s.noise * gauss(rng);
    if (s.lsb > 0.0) y = std::round(y / s.lsb) * s.lsb;
    out.push_back(Point{x, y});
  }
  return out;
}

// Difference of two angles, brought into (−π, π].
inline double angle_diff(double a, double b) {
  double d = std::remainder(a - b, 2.0 * M_PI);
  return d;
}

inline bool is_phase(Model m, size_t i) {
  return (m == Model::sinusoide && i == 2) || (m == Model::sinusoide_amortie && i == 3);
}

}  // namespace test
}  // namespace analysis
}  // namespace dravilo
