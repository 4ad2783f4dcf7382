// Fits: exact recovery on clean data, uncertainties that cover the true
// values as often as they should, the classic lessons converging from the
// automatic starting values, and the errors a user can meet.
#include "analysis/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "analysis/tests/synth.h"

namespace dravilo {
namespace analysis {
namespace {

using test::angle_diff;
using test::is_phase;
using test::Sampling;
using test::synth;

struct Case {
  const char* label;
  Model model;
  std::vector<double> p;
  Sampling s;
};

// One row per model: parameters and sampling of a plausible lesson curve.
// The noise is what the coverage test adds; the recovery test runs clean.
const Case kCases[] = {
    {"linéaire", Model::lineaire, {2.5}, {0.0, 0.01, 101, 0.05, 0.0}},
    {"affine", Model::affine, {-1.2, 3.0}, {0.0, 0.01, 101, 0.05, 0.0}},
    {"parabole", Model::parabole, {-4.9, 3.0, 1.0}, {0.0, 0.01, 60, 0.01, 0.0}},
    {"décharge RC", Model::exp_decroissante, {5.0, 0.2, 0.0}, {0.0, 0.005, 200, 0.007, 5.0 / 1023}},
    {"charge RC", Model::charge, {5.0, 0.15, 0.2}, {0.0, 0.005, 200, 0.007, 5.0 / 1023}},
    {"puissance", Model::puissance, {2.0, 0.5}, {0.1, 0.02, 46, 0.01, 0.0}},
    {"sinusoïde", Model::sinusoide, {1.0, 0.5, 0.7, 0.1}, {0.0, 0.01, 200, 0.05, 0.0}},
    {"amortie", Model::sinusoide_amortie, {2.0, 1.5, 0.4, -1.0, 0.5}, {0.0, 0.01, 300, 0.05, 0.0}},
};

TEST(Fit, RecoversExactParametersOfCleanData) {
  std::mt19937 rng(1);
  for (const Case& c : kCases) {
    Sampling s = c.s;
    s.noise = 0.0;
    s.lsb = 0.0;
    const FitResult r = fit(synth(c.model, c.p, s, rng), c.model);
    ASSERT_TRUE(r.ok) << c.label << ": " << r.error;
    EXPECT_EQ(r.n, size_t(s.n)) << c.label;
    for (size_t i = 0; i < c.p.size(); ++i) {
      const double d = is_phase(c.model, i) ? angle_diff(r.value[i], c.p[i]) : r.value[i] - c.p[i];
      EXPECT_NEAR(d, 0.0, 1e-7 * std::max(1.0, std::fabs(c.p[i])))
          << c.label << " parameter " << model_info(c.model).params[i];
    }
    EXPECT_LT(r.rms, 1e-7) << c.label;
    EXPECT_NEAR(r.r2, 1.0, 1e-12) << c.label;
  }
}

// Over 200 seeded noisy trials, the true value lies within two stated
// standard uncertainties at least 90 % of the time (95 % expected).
TEST(Fit, UncertaintiesCoverTheTrueValues) {
  for (const Case& c : kCases) {
    std::mt19937 rng(12345);
    std::vector<int> inside(c.p.size(), 0);
    int failed = 0;
    const int trials = 200;
    for (int k = 0; k < trials; ++k) {
      const FitResult r = fit(synth(c.model, c.p, c.s, rng), c.model);
      if (!r.ok) {
        ++failed;
        continue;
      }
      for (size_t i = 0; i < c.p.size(); ++i) {
        const double d =
            is_phase(c.model, i) ? angle_diff(r.value[i], c.p[i]) : r.value[i] - c.p[i];
        if (std::fabs(d) <= 2.0 * r.sigma[i]) ++inside[i];
      }
    }
    EXPECT_EQ(failed, 0) << c.label;
    for (size_t i = 0; i < c.p.size(); ++i)
      EXPECT_GE(inside[i], 180) << c.label << " parameter " << model_info(c.model).params[i];
  }
}

struct Lesson {
  const char* label;
  Model model;
  std::vector<double> p;  // written with x counted from the start of the capture
  Sampling s;
  double shift;      // time of the capture's first point in the run
  double origin;     // FitOptions::origin
  size_t check;      // index of the parameter the lesson is about
  double tolerance;  // relative
};

// The classic lessons, as a pupil's capture gives them; the fit must find
// the parameter the lesson is about from the automatic starting values.
const Lesson kLessons[] = {
    // RC charge and discharge on the demonstration board (τ = 10 ms), read by
    // a 10-bit converter every 0.2 ms.
    {"charge RC", Model::charge, {5.0, 0.010, 0.0}, {0.0, 0.0002, 300, 0.005, 5.0 / 1023}, 0.0,
     0.0, 1, 0.01},
    {"décharge RC", Model::exp_decroissante, {5.0, 0.010, 0.0},
     {0.0, 0.0002, 300, 0.005, 5.0 / 1023}, 0.0, 0.0, 1, 0.01},
    // The same discharge captured 2 s into a run: the time constant is the
    // same whatever the origin, and with the origin at the start A is the
    // starting voltage.
    {"décharge RC tardive, τ", Model::exp_decroissante, {5.0, 0.010, 0.0},
     {0.0, 0.0002, 300, 0.005, 5.0 / 1023}, 2.0, 0.0, 1, 0.01},
    {"décharge RC tardive, A", Model::exp_decroissante, {5.0, 0.010, 0.0},
     {0.0, 0.0002, 300, 0.005, 5.0 / 1023}, 2.0, 2.0, 0, 0.01},
    {"charge RC tardive, A", Model::charge, {5.0, 0.010, 0.0},
     {0.0, 0.0002, 300, 0.005, 5.0 / 1023}, 1.5, 1.5, 0, 0.01},
    // A pendulum on an angle sensor: 2.5 V at rest, 1.42 s period, 10 s.
    {"pendule", Model::sinusoide, {0.8, 1.42, 2.0, 2.5}, {0.0, 0.02, 500, 0.01, 0.0}, 3.0, 0.0, 1,
     0.002},
    // A mass on a spring over a distance sensor.
    {"ressort amorti, T", Model::sinusoide_amortie, {0.05, 4.0, 0.6, 0.3, 0.30},
     {0.0, 0.01, 800, 0.001, 0.0}, 1.0, 0.0, 2, 0.002},
    {"ressort amorti, τ", Model::sinusoide_amortie, {0.05, 4.0, 0.6, 0.3, 0.30},
     {0.0, 0.01, 800, 0.001, 0.0}, 0.0, 0.0, 1, 0.05},
    // Cooling of a beaker, one point every 10 s for half an hour, 0.1 °C
    // thermometer.
    {"refroidissement", Model::exp_decroissante, {60.0, 900.0, 20.0},
     {0.0, 10.0, 181, 0.1, 0.1}, 0.0, 0.0, 1, 0.03},
    // Ohm's law: U against I, ten points up to 50 mA, R = 100 Ω.
    {"loi d'Ohm", Model::lineaire, {100.0}, {0.0, 0.005, 11, 0.02, 0.0}, 0.0, 0.0, 0, 0.01},
    // A free fall, distance against time: d = g/2 · t².
    {"chute libre", Model::puissance, {4.905, 2.0}, {0.05, 0.02, 25, 0.002, 0.0}, 0.0, 0.0, 1,
     0.01},
};

TEST(Fit, ClassicLessonsConvergeFromAutomaticStart) {
  for (const Lesson& l : kLessons) {
    std::mt19937 rng(7);
    PointList data = synth(l.model, l.p, l.s, rng);
    for (Point& pt : data) pt.t += l.shift;
    FitOptions o;
    o.origin = l.origin;
    const FitResult r = fit(data, l.model, o);
    ASSERT_TRUE(r.ok) << l.label << ": " << r.error;
    EXPECT_NEAR(r.value[l.check] / l.p[l.check], 1.0, l.tolerance)
        << l.label << " " << model_info(l.model).params[l.check];
  }
}

TEST(Fit, OriginMovesOnlyTheModelsZero) {
  std::mt19937 rng(3);
  const PointList d = synth(Model::affine, {2.0, 1.0}, {0.0, 0.1, 20, 0.0, 0.0}, rng);
  FitOptions o;
  o.origin = 1.0;
  const FitResult r = fit(d, Model::affine, o);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.value[0], 2.0, 1e-12);
  EXPECT_NEAR(r.value[1], 3.0, 1e-12);  // the value at x = 1
  EXPECT_NEAR(model_value(r, 0.5), 2.0, 1e-12);
}

TEST(Fit, ErrorsInsteadOfGarbage) {
  struct Row {
    const char* label;
    Model model;
    PointList points;
    FitError error;
  };
  const Row rows[] = {
      {"no point", Model::affine, {}, kTropPeuDePoints},
      {"two points for a line", Model::affine, {{0, 1}, {1, 2}}, kTropPeuDePoints},
      {"three for a parabola", Model::parabole, {{0, 1}, {1, 2}, {2, 5}}, kTropPeuDePoints},
      {"NaN do not count", Model::affine, {{0, 1}, {1, NAN}, {NAN, 3}, {2, 2}}, kTropPeuDePoints},
      {"four for a sine", Model::sinusoide, {{0, 0}, {1, 1}, {2, 0}, {3, -1}}, kTropPeuDePoints},
      {"one abscissa", Model::affine, {{1, 1}, {1, 2}, {1, 3}}, kAbscissesEgales},
      {"all at x = 0", Model::lineaire, {{0, 1}, {0, 2}}, kAbscissesEgales},
      {"two abscissas", Model::parabole, {{0, 1}, {0, 2}, {1, 3}, {1, 4}}, kAbscissesEgales},
      {"power at x <= 0", Model::puissance, {{-1, 1}, {0, 0}, {1, 1}}, kAbscissesPositives},
      {"a discharge 1000 τ into the run", Model::exp_decroissante,
       {{10.0, 5.0}, {10.01, 1.84}, {10.02, 0.68}, {10.03, 0.25}, {10.04, 0.09}},
       kHorsEchelle},
      {"a flat line is no sine", Model::sinusoide_amortie,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, kNonConvergence},
  };
  for (const Row& row : rows) {
    const FitResult r = fit(row.points, row.model);
    EXPECT_FALSE(r.ok) << row.label;
    EXPECT_EQ(r.error, row.error) << row.label;
    EXPECT_TRUE(std::isnan(model_value(r, 1.0))) << row.label;
    EXPECT_TRUE(model_curve(r, 0.0, 1.0).empty()) << row.label;
  }
}

TEST(Fit, OrderOfPointsDoesNotMatter) {
  std::mt19937 rng(5);
  PointList d = synth(Model::charge, {5.0, 0.15, 0.2}, {0.0, 0.005, 200, 0.01, 0.0}, rng);
  const FitResult a = fit(d, Model::charge);
  std::shuffle(d.begin(), d.end(), rng);
  const FitResult b = fit(d, Model::charge);
  ASSERT_TRUE(a.ok && b.ok);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a.value[i], b.value[i], 1e-9 * std::fabs(a.value[i]));
}

TEST(Fit, ModelCurveSpansTheRange) {
  std::mt19937 rng(2);
  const FitResult r =
      fit(synth(Model::parabole, {1.0, 0.0, 0.0}, {-1.0, 0.1, 21, 0.0, 0.0}, rng), Model::parabole);
  ASSERT_TRUE(r.ok);
  const PointList c = model_curve(r, -1.0, 1.0, 5);
  ASSERT_EQ(c.size(), 5u);
  EXPECT_DOUBLE_EQ(c.front().t, -1.0);
  EXPECT_DOUBLE_EQ(c.back().t, 1.0);
  EXPECT_NEAR(c[1].y, 0.25, 1e-12);
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
