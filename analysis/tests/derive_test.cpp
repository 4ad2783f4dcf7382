// Derived quantities against exact cases: polynomials (exact for the
// methods' order, even and uneven spacing), an exponential, noisy data,
// missing values; the order of derived quantities and its faults.
#include "analysis/derive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace dravilo {
namespace analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PointList sample(const std::function<double(double)>& f, const std::vector<double>& xs) {
  PointList l;
  for (double x : xs) l.push_back({x, f(x)});
  return l;
}
std::vector<double> even(double a, double b, int n) {
  std::vector<double> xs;
  for (int i = 0; i < n; ++i) xs.push_back(a + (b - a) * i / (n - 1));
  return xs;
}
std::vector<double> uneven(int n) {
  std::vector<double> xs;
  double x = 0;
  for (int i = 0; i < n; ++i) xs.push_back(x += 0.1 + 0.05 * ((i * 7) % 5));
  return xs;
}

TEST(Derivative, ExactForAParabolaWhateverTheSpacingEndsIncluded) {
  auto f = [](double x) { return 3 * x * x - 2 * x + 1; };
  for (const auto& xs : {even(-2, 3, 41), uneven(40)}) {
    const PointList d = derivative(sample(f, xs));
    ASSERT_EQ(d.size(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
      EXPECT_EQ(d[i].t, xs[i]);
      EXPECT_NEAR(d[i].y, 6 * xs[i] - 2, 1e-9) << i;
    }
  }
}

TEST(Derivative, SmoothedSlopeOfALineAndOfANoisyExponential) {
  // A line: every window's least-squares slope is the slope.
  const PointList line = sample([](double x) { return 2.5 * x - 1; }, uneven(30));
  for (const Point& p : derivative(line, 5)) EXPECT_NEAR(p.y, 2.5, 1e-9);

  // e^(-x/tau) with noise: the smoothed derivative follows -y/tau, much
  // closer than the plain one.
  const double tau = 2.0;
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0, 1e-3);
  const auto xs = even(0, 6, 601);
  PointList noisy = sample([&](double x) { return std::exp(-x / tau); }, xs);
  for (Point& p : noisy) p.y += noise(gen);
  auto rms_error = [&](const PointList& d) {
    double s = 0;
    for (size_t i = 10; i + 10 < d.size(); ++i) {
      const double want = -std::exp(-d[i].t / tau) / tau;
      s += (d[i].y - want) * (d[i].y - want);
    }
    return std::sqrt(s / double(d.size() - 20));
  };
  const double plain = rms_error(derivative(noisy)), smooth = rms_error(derivative(noisy, 21));
  EXPECT_LT(smooth, 0.01);
  EXPECT_LT(smooth * 5, plain);
}

TEST(Integral, TrapezoidsFromTheFirstPointOrFromACursor) {
  const auto xs = even(0, 4, 401);
  const PointList lin = sample([](double x) { return 2 * x + 1; }, xs);  // exact for trapezoids
  const PointList from0 = integral(lin);
  for (const Point& p : from0) EXPECT_NEAR(p.y, p.t * p.t + p.t, 1e-9);
  // From x = 1.005 (between two points): 0 there, negative before.
  const PointList from1 = integral(lin, 1.005);
  const double at = 1.005 * 1.005 + 1.005;
  for (const Point& p : from1) EXPECT_NEAR(p.y, p.t * p.t + p.t - at, 1e-9) << p.t;

  // An exponential: the trapezoids' error is O(h^2).
  const PointList e = sample([](double x) { return std::exp(x); }, xs);
  EXPECT_NEAR(integral(e).back().y, std::exp(4.0) - 1, 1e-3);
}

TEST(Smoothing, MovingAverageAndSavitzkyGolayKeepTheirPolynomials) {
  const auto xs = even(0, 10, 101);
  // A line survives a moving average exactly; a cubic survives SG order 3,
  // evenly spaced (convolution) or not (local fits).
  for (const Point& p : moving_average(sample([](double x) { return 4 - x; }, xs), 7))
    EXPECT_NEAR(p.y, 4 - p.t, 1e-9);
  auto cubic = [](double x) { return 0.1 * x * x * x - x * x + 2; };
  for (const auto& grid : {xs, uneven(80)})
    for (const Point& p : savitzky_golay(sample(cubic, grid), 9, 3))
      EXPECT_NEAR(p.y, cubic(p.t), 1e-7) << p.t;
}

TEST(Derived, AMissingValueGivesMissingResultsNeverNumbers) {
  PointList l = sample([](double x) { return x; }, even(0, 10, 11));
  l[5].y = kNaN;
  const PointList d = derivative(l), m = moving_average(l, 3), sg = savitzky_golay(l, 5, 2),
                  in = integral(l);
  for (size_t i : {4u, 5u, 6u}) {
    EXPECT_TRUE(std::isnan(d[i].y)) << i;
    EXPECT_TRUE(std::isnan(m[i].y)) << i;
    EXPECT_TRUE(std::isnan(sg[i].y)) << i;
  }
  EXPECT_NEAR(d[2].y, 1, 1e-12);
  EXPECT_NEAR(m[2].y, 2, 1e-12);
  EXPECT_NEAR(in[4].y, 8, 1e-12);
  for (size_t i = 5; i < in.size(); ++i) EXPECT_TRUE(std::isnan(in[i].y));
  EXPECT_TRUE(derivative(PointList{{0, 1}, {1, 2}})[0].y != derivative(PointList{{0, 1}, {1, 2}})[0].y);
}

TEST(DerivedOrder, UsesComeFirstAndFaultsAreNamed) {
  // v = dx/dt, a = dv/dt, E = v^2: a and E after v whatever their order.
  const std::vector<DerivedDef> defs = {{"a", {"v"}}, {"E", {"v", "m"}}, {"v", {"x"}}};
  const DerivedOrder ok = order_derived(defs, {"x", "t", "m"});
  ASSERT_EQ(ok.error, DerivedOrder::none);
  ASSERT_EQ(ok.order.size(), 3u);
  EXPECT_EQ(defs[ok.order[0]].symbol, "v");

  struct Case {
    std::vector<DerivedDef> defs;
    DerivedOrder::Error error;
    const char* symbol;
  };
  for (const Case& c : {Case{{{"v", {"v"}}}, DerivedOrder::refers_to_itself, "v"},
                        Case{{{"a", {"b"}}, {"b", {"a"}}}, DerivedOrder::cycle, "a"},
                        Case{{{"v", {"y"}}}, DerivedOrder::missing, "y"}}) {
    const DerivedOrder r = order_derived(c.defs, {"x"});
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.symbol, c.symbol);
  }
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
