// Tangents and statistics.
#include "analysis/tools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dravilo {
namespace analysis {
namespace {

PointList parabola(double a, double b, double c, double x0, double dx, int n) {
  PointList l;
  for (int i = 0; i < n; ++i) {
    const double x = x0 + dx * i;
    l.push_back(Point{x, (a * x + b) * x + c});
  }
  return l;
}

// A centred least-squares window gives the exact slope 2a·x + b of a
// parabola at every point that has a neighbour on each side, whatever k.
TEST(Tangent, ExactOnAParabola) {
  const PointList l = parabola(-4.9, 3.0, 1.0, -1.0, 0.05, 41);
  for (int k : {1, 2, 5}) {
    for (size_t i = 1; i + 1 < l.size(); ++i) {
      const auto tg = tangent_at(l, i, k);
      ASSERT_TRUE(tg) << i;
      EXPECT_NEAR(tg->slope, 2 * -4.9 * l[i].t + 3.0, 1e-10) << "k " << k << " at " << i;
      EXPECT_DOUBLE_EQ(tg->at.y, l[i].y);
      const size_t side = std::min<size_t>(size_t(k), std::min(i, l.size() - 1 - i));
      EXPECT_EQ(tg->used, 2 * side + 1);
    }
  }
}

TEST(Tangent, EndsReachBothAxes) {
  // RC discharge, tangent at the origin: it crosses y = 0 at t = τ.
  PointList l;
  const double tau = 0.01;
  for (int i = 0; i < 100; ++i) l.push_back(Point{i * 1e-5, 5.0 * std::exp(-i * 1e-5 / tau)});
  const auto tg = tangent_at(l, 0, 2);
  ASSERT_TRUE(tg);
  EXPECT_EQ(tg->used, 3u);  // the first point and its two followers
  EXPECT_NEAR(tg->x_intercept, tau, tau * 0.01);
  EXPECT_NEAR(tg->y_intercept, 5.0, 1e-12);
  EXPECT_LT(tg->ends[0].t, 0.0);
  EXPECT_GT(tg->ends[1].t, tg->x_intercept);
  EXPECT_GT(tg->ends[0].y, 5.0);
  EXPECT_LT(tg->ends[1].y, 0.0);
  // The reach given by the caller widens the segment too.
  const auto wide = tangent_at(l, 50, 2, -1.0, 2.0);
  ASSERT_TRUE(wide);
  EXPECT_LE(wide->ends[0].t, -1.0);
  EXPECT_GE(wide->ends[1].t, 2.0);
}

// At the first and last points the window has one side only: the slope
// is that of a parabola over the point and its followers, exact on a
// parabola as inside, and a charge's τ read at its start is not a step
// late (a line over those points read it 3.7 % high at 3.7 points per τ).
TEST(Tangent, OneSidedEndsKeepTheOrder) {
  const PointList par = parabola(-4.9, 3.0, 1.0, -1.0, 0.05, 41);
  for (int k : {1, 2, 5})
    for (size_t i : {size_t(0), par.size() - 1}) {
      const auto tg = tangent_at(par, i, k);
      ASSERT_TRUE(tg);
      EXPECT_NEAR(tg->slope, 2 * -4.9 * par[i].t + 3.0, 1e-9) << "k " << k << " at " << i;
      EXPECT_EQ(tg->used, size_t(std::max(k, 2)) + 1);
    }
  struct Row {
    const char* what;
    double step;  // in τ
    double tolerance;
  } rows[] = {{"37 points per τ", 1.0 / 37, 0.001}, {"10 points per τ", 0.1, 0.01},
              {"27 points per τ", 0.037, 0.002}};
  for (const Row& r : rows) {
    const double tau = 0.0047, a = 5.0;
    PointList charge;
    for (int i = 0; i < 400; ++i) {
      const double t = i * r.step * tau;
      charge.push_back(Point{t, a * (1 - std::exp(-t / tau))});
    }
    const auto tg = tangent_at(charge, 0, 2, NAN, NAN, a);
    ASSERT_TRUE(tg) << r.what;
    EXPECT_NEAR(tg->slope, a / tau, a / tau * r.tolerance) << r.what;
    // Its crossing with the final value is τ after the start.
    EXPECT_NEAR(tg->x_final, tau, tau * r.tolerance) << r.what;
    EXPECT_DOUBLE_EQ(tg->final_value, a);
    EXPECT_GT(tg->ends[1].t, tg->x_final) << r.what;
  }
  // With the baseline of a trigger before it, the trigger sample's
  // tangent is the step's one-sided one when told where the step starts.
  PointList step{{-0.2, 0}, {-0.1, 0}};
  for (int i = 0; i < 5; ++i) step.push_back({i * 0.1, 2.0 * i * 0.1});
  EXPECT_NEAR(tangent_at(step, 2, 2, NAN, NAN, NAN, 0.0)->slope, 2.0, 1e-12);
  EXPECT_LT(tangent_at(step, 2, 2)->slope, 1.5);
  EXPECT_NEAR(tangent_at(step, 1, 2, NAN, NAN, NAN, 0.0)->slope, 0.0, 1e-12);
}

// The final value of a curve: its settled end, none while it still moves.
TEST(Tangent, SettledValue) {
  const double tau = 1.0;
  PointList charge, ramp, still_rising;
  for (int i = 0; i <= 100; ++i) {
    const double t = i * 0.1;  // to 10 τ
    charge.push_back({t, 3.0 * (1 - std::exp(-t / tau)) + 1.0});
    ramp.push_back({t, 2 * t});
    still_rising.push_back({t, 3.0 * (1 - std::exp(-t / (4 * tau)))});
  }
  EXPECT_NEAR(settled_value(charge), 4.0, 3.0 * 1e-3);
  EXPECT_TRUE(std::isnan(settled_value(ramp)));
  EXPECT_TRUE(std::isnan(settled_value(still_rising)));
  EXPECT_TRUE(std::isnan(settled_value(PointList{{0, 1}, {1, 1}, {2, 1}})));
  const auto tg = tangent_at(charge, 0, 2, NAN, NAN, settled_value(charge));
  ASSERT_TRUE(tg);
  EXPECT_NEAR(tg->x_final, tau, tau * 0.01);
}

// A model's asymptote, and a fit range that starts at the trigger only
// when samples lie on both sides of it.
TEST(Tangent, ModelFinalValueAndTriggerRange) {
  PointList charge;
  for (int i = 0; i < 200; ++i) {
    const double t = i * 0.01;
    charge.push_back({t, 2.0 * (1 - std::exp(-t / 0.3)) + 0.5});
  }
  FitOptions opt;
  EXPECT_NEAR(model_final_value(fit(charge, Model::charge, opt)), 2.5, 1e-6);
  EXPECT_TRUE(std::isnan(model_final_value(fit(charge, Model::affine, opt))));
  EXPECT_TRUE(std::isnan(model_final_value(FitResult())));

  PointList capture{{-0.2, 0}, {-0.1, 0}, {0, 0}, {0.1, 1}, {0.2, 2}};
  EXPECT_EQ(trigger_range_start(capture, -0.2, 0.2), 0.0);
  EXPECT_TRUE(std::isnan(trigger_range_start(capture, 0.0, 0.2)));    // already after it
  EXPECT_TRUE(std::isnan(trigger_range_start(capture, -0.2, -0.05)));  // before it only
  EXPECT_TRUE(std::isnan(trigger_range_start(PointList{{0, 1}, {1, 2}}, -1, 2)));
}

TEST(Tangent, NoTangentWithoutNeighbours) {
  EXPECT_FALSE(tangent_at(PointList{{1, 1}}, 0));
  EXPECT_FALSE(tangent_at(PointList{{1, 1}, {2, 2}}, 5));
  EXPECT_FALSE(tangent_at(PointList{{1, 1}, {1, 2}}, 0));  // one abscissa
  EXPECT_FALSE(tangent_at(PointList{{1, NAN}, {2, 2}}, 0));
  const auto flat = tangent_at(PointList{{0, 2}, {1, 2}, {2, 2}}, 1);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->slope, 0.0);
  EXPECT_TRUE(std::isnan(flat->x_intercept));
}

TEST(Tangent, ClipToTheWindow) {
  const PlotWindow pw{0, 10, 0, 10};
  struct Row {
    Point a, b;
    bool visible;
    Point ca, cb;
  } rows[] = {
      {{-10, 5}, {20, 5}, true, {0, 5}, {10, 5}},
      {{-5, -5}, {15, 15}, true, {0, 0}, {10, 10}},
      {{2, 3}, {4, 5}, true, {2, 3}, {4, 5}},
      {{-5, 20}, {20, 11}, false, {}, {}},
      {{5, -1}, {5, 30}, true, {5, 0}, {5, 10}},
  };
  for (const Row& r : rows) {
    Point a = r.a, b = r.b;
    ASSERT_EQ(clip_segment(pw, a, b), r.visible) << r.a.t << "," << r.a.y;
    if (!r.visible) continue;
    EXPECT_NEAR(a.t, r.ca.t, 1e-12);
    EXPECT_NEAR(a.y, r.ca.y, 1e-12);
    EXPECT_NEAR(b.t, r.cb.t, 1e-12);
    EXPECT_NEAR(b.y, r.cb.y, 1e-12);
  }
}

TEST(Statistics, TableOfCases) {
  struct Row {
    const char* label;
    PointList points;
    size_t n;
    double min, max, mean, sd, area;
  } rows[] = {
      {"one point", {{1, 3}}, 1, 3, 3, 3, NAN, 0},
      {"a ramp", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 4, 0, 3, 1.5, std::sqrt(5.0 / 3.0), 4.5},
      {"below zero counts negative", {{0, -2}, {2, -2}}, 2, -2, -2, -2, 0, -4},
      {"uneven steps", {{0, 1}, {0.5, 3}, {2, 1}}, 3, 1, 3, 5.0 / 3.0, std::sqrt(4.0 / 3.0), 4},
      {"out of order and NaN", {{2, 1}, {0, 1}, {1, NAN}, {0.5, 3}}, 3, 1, 3, 5.0 / 3.0,
       std::sqrt(4.0 / 3.0), 4},
      {"constant", {{0, 7}, {1, 7}, {2, 7}}, 3, 7, 7, 7, 0, 14},
  };
  for (const Row& r : rows) {
    const auto s = statistics(r.points);
    ASSERT_TRUE(s) << r.label;
    EXPECT_EQ(s->n, r.n) << r.label;
    EXPECT_DOUBLE_EQ(s->min, r.min) << r.label;
    EXPECT_DOUBLE_EQ(s->max, r.max) << r.label;
    EXPECT_NEAR(s->mean, r.mean, 1e-12) << r.label;
    if (std::isnan(r.sd)) EXPECT_TRUE(std::isnan(s->stddev)) << r.label;
    else EXPECT_NEAR(s->stddev, r.sd, 1e-12) << r.label;
    EXPECT_NEAR(s->area, r.area, 1e-12) << r.label;
  }
  EXPECT_FALSE(statistics(PointList{}));
  EXPECT_FALSE(statistics(PointList{{NAN, 1}, {1, INFINITY}}));
  const auto s = statistics(PointList{{0, 5}, {1, 1}, {2, 9}, {3, 1}});
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->t_min, 1.0);  // first time the minimum is reached
  EXPECT_DOUBLE_EQ(s->t_max, 2.0);
  EXPECT_DOUBLE_EQ(s->t_first, 0.0);
  EXPECT_DOUBLE_EQ(s->t_last, 3.0);
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
