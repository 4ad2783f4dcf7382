// The graph tools' computations: picking the nearest point, the zoom steps,
// the automatic scale, XY pairing, kept runs, ranges and graduations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/curves.h"
#include "analysis/pick.h"
#include "base/ticks.h"
#include "analysis/view.h"
#include "graph/graph.h"

namespace dravilo {
namespace analysis {
namespace {

// A 200 x 100 image over the window 0..10 x 0..5: 20 pixels per unit on
// both axes, row 100 at y = 0.
const PlotWindow kWin{0.0, 10.0, 0.0, 5.0};
constexpr int kW = 200, kH = 100;

// Brute force over every point, with the same visibility rule: what the
// picker must agree with.
std::optional<Hit> brute(const std::vector<const PointList*>& curves, double px, double py,
                         double maxd) {
  std::optional<Hit> best;
  for (size_t c = 0; c < curves.size(); ++c)
    for (size_t i = 0; i < curves[c]->size(); ++i) {
      const Point& p = (*curves[c])[i];
      if (!std::isfinite(p.t) || !std::isfinite(p.y)) continue;
      const double X = (p.t - kWin.xmin) * kW / (kWin.xmax - kWin.xmin);
      const double Y = kH - (p.y - kWin.ymin) * kH / (kWin.ymax - kWin.ymin);
      if (X < 0 || X > kW || Y < 0 || Y > kH) continue;
      const double d = std::hypot(X - px, Y - py);
      if (d <= maxd && (!best || d < best->distance)) best = Hit{c, i, d};
    }
  return best;
}

TEST(Nearest, PicksByPixelsNotWorldUnits) {
  // 20 px per unit across, 40 px per unit up: the point 0.4 unit away in t
  // (8 px) is nearer on screen than the one 0.25 unit away in y (10 px).
  const PlotWindow tall{0.0, 10.0, 0.0, 2.5};
  const PointList a{{5.4, 1.0}};   // 8 px to the right
  const PointList b{{5.0, 1.25}};  // 10 px up
  const auto hit = nearest_point({&a, &b}, tall, kW, kH, 100.0, 60.0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->curve, 0u);
  EXPECT_NEAR(hit->distance, 8.0, 1e-9);
}

TEST(Nearest, TableOfPointerPositions) {
  const PointList P{{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  const PointList A{{1, 4}, {2, 3}, {3, NAN}, {4, 1}};
  const PointList S{{10.5, 1}};  // just right of the image: never picked
  struct Row {
    const char* label;
    double px, py, maxd;
    bool found;
    size_t curve, index;
  } rows[] = {
      {"on P's second point", 40, 60, INFINITY, true, 0, 1},
      {"on A's first point", 20, 20, INFINITY, true, 1, 0},
      {"where both cross, P first", 50, 50, INFINITY, true, 0, 1},
      {"A's NaN is skipped", 60, 100, INFINITY, true, 1, 3},
      {"too far for the limit", 100, 100, 5.0, false, 0, 0},
      {"within the limit", 82, 80, 5.0, true, 1, 3},
      {"outside point ignored", 200, 80, INFINITY, true, 1, 3},
  };
  for (const Row& r : rows) {
    const auto hit = nearest_point({&P, &A, &S}, kWin, kW, kH, r.px, r.py, r.maxd);
    ASSERT_EQ(bool(hit), r.found) << r.label;
    if (!hit) continue;
    EXPECT_EQ(hit->curve, r.curve) << r.label;
    EXPECT_EQ(hit->index, r.index) << r.label;
  }
}

TEST(Nearest, SortedUnsortedAndBruteForceAgree) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> ut(-1.0, 11.0), uy(-1.0, 6.0), ux(0, kW), uv(0, kH);
  PointList sorted, shuffled, with_nan;
  for (int i = 0; i < 3000; ++i) sorted.push_back(Point{i * 0.004, 2.5 + 2 * std::sin(i * 0.01)});
  for (int i = 0; i < 500; ++i) shuffled.push_back(Point{ut(rng), uy(rng)});
  for (int i = 0; i < 500; ++i) with_nan.push_back(Point{i % 7 == 0 ? NAN : i * 0.02, uy(rng)});
  const std::vector<const PointList*> curves{&sorted, &shuffled, &with_nan};
  PointPicker picker;
  picker.set_curves(curves);
  for (int q = 0; q < 300; ++q) {
    const double px = ux(rng), py = uv(rng);
    const double maxd = q % 3 == 0 ? 10.0 : INFINITY;
    const auto a = picker.nearest(kWin, kW, kH, px, py, maxd);
    const auto b = brute(curves, px, py, maxd);
    ASSERT_EQ(bool(a), bool(b)) << px << "," << py;
    if (!a) continue;
    EXPECT_NEAR(a->distance, b->distance, 1e-9) << px << "," << py;
  }
}

// A click on the current curve drawn over a kept run takes the current
// curve, unless the kept run's point is nearer by more than the margin.
TEST(Nearest, TheCurrentListsWinOverKeptRunsWithinTheMargin) {
  // In pixels (20 a unit of x, 20 a unit of y from the bottom): current
  // (40, 80) and (80, 60); kept (40, 80) and (80, 40); another kept (160, 20).
  PointList current{{2, 1}, {4, 2}}, kept{{2, 1}, {4, 3}}, far_kept{{8, 4}};
  PointPicker picker;
  picker.set_curves({&current, nullptr, nullptr, &kept, &far_kept});
  struct Case {
    double px, py;
    size_t curve;  // the curve the click takes
  };
  for (const Case c : {Case{40, 80, 0},     // the same point: the current list
                       Case{80, 50, 0},     // as near to both
                       Case{80, 46, 0},     // the kept one 6 px nearer: within the margin
                       Case{80, 45, 3},     // 10 px nearer: the kept run
                       Case{160, 20, 4}}) { // only a kept run there
    const auto hit = picker.nearest_preferring(kWin, kW, kH, c.px, c.py, 3, 8.0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->curve, c.curve) << c.px << "," << c.py;
  }
}

TEST(Nearest, RefreshSeesAppendedPoints) {
  PointList run{{1, 1}, {2, 1}};
  PointPicker picker;
  picker.set_curves({&run});
  run.push_back(Point{8, 4});
  picker.refresh();
  auto hit = picker.nearest(kWin, kW, kH, 160, 20);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 2u);
  // A point out of order turns the list into an indexed copy.
  run.push_back(Point{3, 4});
  picker.refresh();
  hit = picker.nearest(kWin, kW, kH, 60, 20);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 3u);
  // A list that was replaced by a shorter one is indexed anew.
  run.assign({{5, 2.5}});
  picker.refresh();
  hit = picker.nearest(kWin, kW, kH, 0, 0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 0u);
}

// The picker's decimals are the lists' own, chosen once, and chosen again
// when appended points change them.
TEST(Nearest, DecimalsAreTheListsAndFollowAppendedPoints) {
  PointList run{{1, 1}, {2, 1}}, fast{{0.0001, 0.05}, {0.0002, 0.01}};
  PointPicker picker;
  picker.set_curves({&run, nullptr, &fast});
  EXPECT_EQ(picker.decimals(0).t, time_decimals(run));
  EXPECT_EQ(picker.decimals(0).y, value_decimals(run));
  EXPECT_EQ(picker.decimals(2).t, 4);
  EXPECT_EQ(picker.decimals(2).y, 5);
  EXPECT_EQ(picker.decimals(1).t, 3);  // no list: the defaults
  run.push_back(Point{2.5, 0.001});
  picker.refresh();
  EXPECT_EQ(picker.decimals(0).t, 3);
  EXPECT_EQ(picker.decimals(0).y, 3);
  run.push_back(Point{2.5001, 0.001});
  picker.refresh();
  EXPECT_EQ(picker.decimals(0).t, 4);
  EXPECT_EQ(make_cursor("P", run, 3, picker.decimals(0)).t_decimals, 4);
}

TEST(Zoom, RectangleBecomesThePlotWindow) {
  UserScale s{0.0, 10.0, 0.0, 5.0};
  const PlotWindow pw = graph::plot_window(s);
  const int w = 600, h = 400;
  ZoomStack zs;
  UserScale z;
  // Corners in either order.
  ASSERT_TRUE(zs.zoom(s, pw, w, h, PixelRect{450, 300, 150, 100}, &z));
  const PlotWindow shown = graph::plot_window(z);
  EXPECT_NEAR(shown.xmin, graph::inverse_column(pw, w, 150), 1e-12);
  EXPECT_NEAR(shown.xmax, graph::inverse_column(pw, w, 450), 1e-12);
  EXPECT_NEAR(shown.ymax, graph::inverse_row(pw, h, 100), 1e-12);
  EXPECT_NEAR(shown.ymin, graph::inverse_row(pw, h, 300), 1e-12);
  EXPECT_EQ(zs.depth(), 1u);
  // A second zoom, then back twice to the start, then nothing more.
  UserScale z2;
  ASSERT_TRUE(zs.zoom(z, shown, w, h, PixelRect{0, 0, 300, 200}, &z2));
  UserScale back;
  ASSERT_TRUE(zs.back(&back));
  EXPECT_DOUBLE_EQ(back.minx, z.minx);
  EXPECT_DOUBLE_EQ(back.maxy, z.maxy);
  ASSERT_TRUE(zs.back(&back));
  EXPECT_DOUBLE_EQ(back.minx, 0.0);
  EXPECT_DOUBLE_EQ(back.maxx, 10.0);
  EXPECT_FALSE(zs.back(&back));
}

TEST(Zoom, AClickIsNoRectangle) {
  const UserScale s;
  const PlotWindow pw = graph::plot_window(s);
  ZoomStack zs;
  UserScale z{1, 2, 3, 4};
  EXPECT_FALSE(zs.zoom(s, pw, 640, 480, PixelRect{100, 100, 102, 300}, &z));
  EXPECT_FALSE(zs.zoom(s, pw, 640, 480, PixelRect{100, 100, 300, 103}, &z));
  EXPECT_EQ(zs.depth(), 0u);
  EXPECT_DOUBLE_EQ(z.minx, 1.0);  // untouched
}

TEST(Zoom, StackKeepsTheLatestSteps) {
  ZoomStack zs;
  for (size_t i = 0; i < ZoomStack::kMaxDepth + 5; ++i) zs.push(UserScale{double(i), 0, 0, 0});
  EXPECT_EQ(zs.depth(), ZoomStack::kMaxDepth);
  UserScale s;
  ASSERT_TRUE(zs.back(&s));
  EXPECT_DOUBLE_EQ(s.minx, double(ZoomStack::kMaxDepth + 4));
}

TEST(AutoScale, FitsEveryPointWithMargin) {
  const PointList P{{0, 1}, {10, 3}};
  const PointList A{{5, -1}, {NAN, 100}, {2, INFINITY}};
  UserScale s;
  ASSERT_TRUE(auto_scale({&P, nullptr, &A}, &s));
  EXPECT_DOUBLE_EQ(s.minx, -0.5);
  EXPECT_DOUBLE_EQ(s.maxx, 10.5);
  EXPECT_DOUBLE_EQ(s.miny, -1.2);
  EXPECT_DOUBLE_EQ(s.maxy, 3.2);
  // One point: its value's 5 %, or 1 around zero.
  const PointList one{{0, 4}};
  ASSERT_TRUE(auto_scale({&one}, &s));
  EXPECT_DOUBLE_EQ(s.minx, -1.0);
  EXPECT_DOUBLE_EQ(s.maxx, 1.0);
  EXPECT_DOUBLE_EQ(s.miny, 3.8);
  EXPECT_DOUBLE_EQ(s.maxy, 4.2);
  const PointList none{{NAN, 1}};
  EXPECT_FALSE(auto_scale({&none, nullptr}, &s));
}

TEST(Curves, XYPairingOfUnequalLists) {
  const PointList X{{0, 1}, {1, 2}, {2, NAN}, {3, 4}, {4, 5}};
  const PointList Y{{0, 10}, {1, 20}, {2, 30}, {3, NAN}};
  const XYPairs xy = pair_xy(X, Y);
  ASSERT_EQ(xy.points.size(), 2u);
  EXPECT_DOUBLE_EQ(xy.points[0].t, 1);
  EXPECT_DOUBLE_EQ(xy.points[0].y, 10);
  EXPECT_DOUBLE_EQ(xy.points[1].t, 2);
  EXPECT_DOUBLE_EQ(xy.points[1].y, 20);
  EXPECT_EQ(xy.source, (std::vector<size_t>{0, 1}));
  EXPECT_TRUE(pair_xy(X, PointList()).points.empty());
}

// The curves drawn against an x axis: time gives the lists shown as they
// are; a list as x gives the other lists shown paired with it, point i
// against point i; the x list itself and the lists not shown are empty.
TEST(Curves, CurvesAgainstAnXAxis) {
  const PointList lists[3] = {{{0, 1}, {1, 2}, {2, 3}}, {{0, 10}, {1, 20}}, {{0, -1}, {1, NAN}}};
  const struct {
    int x_list;
    bool shown[3];
    std::vector<std::vector<Point>> want;  // t, y of each curve
  } rows[] = {
      {-1, {true, true, true}, {{{0, 1}, {1, 2}, {2, 3}}, {{0, 10}, {1, 20}}, {{0, -1}, {1, NAN}}}},
      {-1, {true, false, true}, {{{0, 1}, {1, 2}, {2, 3}}, {}, {{0, -1}, {1, NAN}}}},
      {LIST_P, {true, true, true}, {{}, {{1, 10}, {2, 20}}, {{1, -1}}}},
      {LIST_A, {true, true, false}, {{{10, 1}, {20, 2}}, {}, {}}},
  };
  for (const auto& row : rows) {
    PointList out[3] = {{{9, 9}}, {{9, 9}}, {{9, 9}}};  // replaced whole
    curves_against(row.x_list, lists, row.shown, out);
    for (int j = 0; j < 3; ++j) {
      ASSERT_EQ(out[j].size(), row.want[size_t(j)].size()) << row.x_list << " " << j;
      for (size_t i = 0; i < out[j].size(); ++i) {
        EXPECT_EQ(out[j][i].t, row.want[size_t(j)][i].t) << row.x_list << " " << j;
        const double y = row.want[size_t(j)][i].y;
        if (std::isnan(y))
          EXPECT_TRUE(std::isnan(out[j][i].y));
        else
          EXPECT_EQ(out[j][i].y, y) << row.x_list << " " << j;
      }
    }
  }
}

TEST(Curves, RangeSelection) {
  const PointList sorted{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  const PointList unsorted{{3, 3}, {0, 0}, {NAN, 9}, {2, 2}};
  struct Row {
    const PointList* list;
    double t1, t2;
    std::vector<double> ts;
  } rows[] = {
      {&sorted, 1, 3, {1, 2, 3}},   {&sorted, 3, 1, {1, 2, 3}},       {&sorted, 0.5, 0.7, {}},
      {&sorted, -5, 0, {0}},        {&unsorted, 0, 2.5, {0, 2}},      {&unsorted, 5, 6, {}},
      {&sorted, 4, 40, {4}},
  };
  for (const Row& r : rows) {
    const PointList got = points_in_range(*r.list, r.t1, r.t2);
    std::vector<double> ts;
    for (const Point& p : got) ts.push_back(p.t);
    EXPECT_EQ(ts, r.ts) << r.t1 << ".." << r.t2;
  }
  EXPECT_EQ(index_range(sorted, 1, 3).first, 1u);
  EXPECT_EQ(index_range(sorted, 1, 3).size(), 3u);
  EXPECT_EQ(index_range(unsorted, 0, 3).size(), 0u);
}

TEST(Curves, KeptRunsUpToEight) {
  KeptRuns kept;
  PointList lists[3] = {{{0, 1}}, {}, {}};
  EXPECT_EQ(kept.keep(lists), KeptRuns::kept);
  EXPECT_EQ(kept.keep(lists, "  bobine 2  "), KeptRuns::kept);
  EXPECT_EQ(kept.keep(lists, "   "), KeptRuns::kept);
  EXPECT_EQ(kept[0].name, "mesure 1");
  EXPECT_EQ(kept[1].name, "bobine 2");
  EXPECT_EQ(kept[2].name, "mesure 3");
  // A copy: the current lists go on without changing the kept run.
  lists[0].push_back(Point{1, 2});
  EXPECT_EQ(kept[0].lists[0].size(), 1u);
  while (!kept.is_full()) EXPECT_EQ(kept.keep(lists), KeptRuns::kept);
  EXPECT_EQ(kept.size(), KeptRuns::kMax);
  EXPECT_EQ(kept.keep(lists), KeptRuns::full);
  EXPECT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept[7].name, "mesure 8");
  kept.clear();
  const PointList none[3];
  EXPECT_EQ(kept.keep(none), KeptRuns::empty);
  EXPECT_EQ(kept.keep(lists), KeptRuns::kept);
  EXPECT_EQ(kept[0].name, "mesure 1");
}

TEST(Curves, KeptRunsTakeTheCallersNameForAnUnnamedRun) {
  KeptRuns kept;
  const PointList lists[3] = {{{0, 1}}, {}, {}};
  kept.keep(lists, "", "run {n}");
  kept.keep(lists, " bobine ", "run {n}");
  kept.keep(lists, "", "{n}. Messung");
  kept.keep(lists, "", " ");  // a pattern that gives no name: the French one
  EXPECT_EQ(kept[0].name, "run 1");
  EXPECT_EQ(kept[1].name, "bobine");
  EXPECT_EQ(kept[2].name, "3. Messung");
  EXPECT_EQ(kept[3].name, "mesure 4");
}

TEST(Ticks, RoundSteps) {
  struct Row {
    double lo, hi;
    int target;
    double step;
    int decimals;
    std::vector<double> values;
  } rows[] = {
      {0, 10, 5, 2, 0, {0, 2, 4, 6, 8, 10}},
      {-12, 12, 10, 2, 0, {-12, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12}},
      {0.13, 0.87, 4, 0.2, 1, {0.2, 0.4, 0.6, 0.8}},
      {1, 0, 10, 0.1, 1, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
      {-0.3, 0.3, 3, 0.2, 1, {-0.2, 0, 0.2}},
      {0, 3500, 7, 500, 0, {0, 500, 1000, 1500, 2000, 2500, 3000, 3500}},
      {0, 0.00042, 4, 0.0001, 4, {0, 0.0001, 0.0002, 0.0003, 0.0004}},
      {2, 2, 5, 0, 0, {}},
      {0, NAN, 5, 0, 0, {}},
  };
  for (const Row& r : rows) {
    const double step = tick_step(r.hi - r.lo, r.target);
    EXPECT_NEAR(step, r.step, 1e-15) << r.lo << ".." << r.hi;
    EXPECT_EQ(tick_decimals(step), r.decimals) << r.lo << ".." << r.hi;
    const std::vector<double> v = ticks(r.lo, r.hi, r.target);
    ASSERT_EQ(v.size(), r.values.size()) << r.lo << ".." << r.hi;
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], r.values[i], 1e-12);
  }
  EXPECT_EQ(ticks(-0.3, 0.3, 3)[1], 0.0);  // exactly zero, not 1e-17
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
