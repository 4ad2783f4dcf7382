// The plot window and the world <-> pixel mappings, without drawing.
#include "graph/graph.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace dravilo {
namespace graph {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Sets just the four bounds; whatever else a PlotWindow holds keeps its default. The arguments go
// x pair first, then y pair, the same order as the braces of a UserScale.
PlotWindow window_of(double xmin, double xmax, double ymin, double ymax) {
  PlotWindow pw;
  pw.xmin = xmin;
  pw.xmax = xmax;
  pw.ymin = ymin;
  pw.ymax = ymax;
  return pw;
}

// The margin is a tenth of the size of the range, without its sign, taken from the min bound and
// added to the max bound. For 0 .. 100 it is 10, giving -10 .. 110; for 10 .. -10 it is 2, giving
// 8 .. -8, a narrower window. A zero range has a zero margin and stays a single point.
TEST(PlotWindow, UserScaleWidenedByATenthOnEachSide) {
  struct Row {
    const char* name;
    UserScale scale;
    PlotWindow want;
  } rows[] = {
      {"default", {-10, 10, -10, 10}, window_of(-12, 12, -12, 12)},
      {"offset", {0, 100, 5, 25}, window_of(-10, 110, 3, 27)},
      // A reversed pair keeps its order; the margins then lie inside it.
      {"reversed", {10, -10, 20, 0}, window_of(8, -8, 18, 2)},
      {"zero width", {5, 5, -1, -1}, window_of(5, 5, -1, -1)},
  };
  for (const Row& r : rows) {
    const PlotWindow pw = plot_window(r.scale);
    EXPECT_DOUBLE_EQ(pw.xmin, r.want.xmin) << r.name;
    EXPECT_DOUBLE_EQ(pw.xmax, r.want.xmax) << r.name;
    EXPECT_DOUBLE_EQ(pw.ymin, r.want.ymin) << r.name;
    EXPECT_DOUBLE_EQ(pw.ymax, r.want.ymax) << r.name;
  }
}

// With a window as wide as the image, q is x itself: the table shows the
// rounding, the narrowing to single precision and the clamping.
TEST(Mapping, ColumnRoundsHalvesAwayFromZeroAndClamps) {
  const PlotWindow unit = window_of(0, 640, 0, 480);
  // q computed in double is 2.4999999999, which only rounds up once it is
  // narrowed to single precision.
  const PlotWindow shifted = window_of(1e-10, 640, 0, 480);
  struct Row {
    const char* name;
    // The rows refer to the two windows above instead of copying them, so both must outlive the
    // table.
    const PlotWindow& pw;
    double x;
    int want;
  } rows[] = {
      {"zero", unit, 0.0, 0},
      {"half", unit, 0.5, 1},
      {"one and a half", unit, 1.5, 2},
      {"two and a half", unit, 2.5, 3},
      {"below half", unit, 2.49, 2},
      {"negative half", unit, -0.5, -1},
      {"negative one and a half", unit, -1.5, -2},
      {"small negative", unit, -0.49, 0},
      // The largest float below 0.5: floor(q + 0.5) taken in single
      // precision would give 1.
      {"float just below half", unit, 0.49999997f, 0},
      {"x narrowed to float", unit, 2.4999999999, 3},
      {"q narrowed to float", shifted, 2.5, 3},
      {"right edge", unit, 640, 640},
      {"top of range", unit, 32767.4, 32767},
      {"clamped high", unit, 1e6, 32767},
      {"clamped low", unit, -1e6, -32768},
      {"double beyond float range", unit, 1e300, 32767},
      {"negative beyond float range", unit, -1e300, -32768},
  };
  // The result is held to the signed 16-bit range, not to the image: x = 640 gives 640, one past
  // the last pixel column, and callers can get negative columns too.
  for (const Row& r : rows) EXPECT_EQ(column(r.pw, 640, r.x), r.want) << r.name;
}

// The value is rounded first and then taken from the height, so halves go the other way than in a
// column: 0.5 rounds to 1 and gives row 479, -0.5 rounds to -1 and gives 481. Clamping has to
// follow the subtraction: limiting 33248 to 32767 beforehand would give -32287 instead of -32768.
TEST(Mapping, RowIsHeightMinusRoundedValueAndClamps) {
  const PlotWindow unit = window_of(0, 640, 0, 480);
  struct Row {
    const char* name;
    double y;
    int want;
  } rows[] = {
      {"bottom", 0, 480},
      {"top", 480, 0},
      {"half", 0.5, 479},
      {"negative half", -0.5, 481},
      {"one and a half", 1.5, 478},
      {"float just below half", 0.49999997f, 480},
      {"clamped below", -1e6, 32767},
      {"clamped above", 1e6, -32768},
      // 480 - 33248 = -32768 exactly fits; one more pixel is clamped.
      {"lowest row", 33248, -32768},
      {"past lowest row", 33249, -32768},
  };
  for (const Row& r : rows) EXPECT_EQ(row(unit, 480, r.y), r.want) << r.name;
}

// Here x = 0 is (0 + 12) / 24 of 640, which is 320. The upper bounds land on 640 and 0, so the
// right edge is just outside the image while the top edge is its first row.
TEST(Mapping, DefaultWindowPutsOriginAtTheCentre) {
  const PlotWindow pw = plot_window(UserScale());
  EXPECT_EQ(column(pw, 640, 0), 320);
  EXPECT_EQ(row(pw, 480, 0), 240);
  EXPECT_EQ(column(pw, 640, -12), 0);
  EXPECT_EQ(column(pw, 640, 12), 640);
  EXPECT_EQ(row(pw, 480, -12), 480);
  EXPECT_EQ(row(pw, 480, 12), 0);
}

// A zero range leaves nothing to divide by, and 5 and -3 would even be 0 / 0. The answer is a
// plain 0 for rows as well, not the height minus 0, so it is the top row and not 480.
TEST(Mapping, ZeroWidthOrHeightMapsEverythingToZero) {
  const PlotWindow pw = plot_window(UserScale{5, 5, -3, -3});
  for (double v : {-1e300, -1e6, -3.0, 0.0, 5.0, 7.0, 1e6, 1e300}) {
    EXPECT_EQ(column(pw, 640, v), 0) << v;
    EXPECT_EQ(row(pw, 480, v), 0) << v;
  }
}

// The window is 8 .. -8, so its width is negative and the signs cancel: x = 4 gives (4 - 8) / -16
// * 640 = 160.
TEST(Mapping, ReversedBoundsMirrorTheAxis) {
  const PlotWindow pw = plot_window(UserScale{10, -10, 10, -10});
  EXPECT_EQ(column(pw, 640, 8), 0);
  EXPECT_EQ(column(pw, 640, -8), 640);
  EXPECT_EQ(column(pw, 640, 4), 160);
  EXPECT_EQ(column(pw, 640, -4), 480);
  EXPECT_EQ(row(pw, 480, 8), 480);
  EXPECT_EQ(row(pw, 480, -8), 0);
}

// NaN gives row 0 itself, not 480 - 0. Infinities are clamped like other huge values, and since
// rows grow downwards, plus infinity ends at the lowest row number.
TEST(Mapping, NanGivesZero) {
  const PlotWindow pw = plot_window(UserScale());
  EXPECT_EQ(column(pw, 640, std::nan("")), 0);
  EXPECT_EQ(row(pw, 480, std::nan("")), 0);
  EXPECT_EQ(column(pw, 640, kInf), 32767);
  EXPECT_EQ(row(pw, 480, kInf), -32768);
}

// Rows count from the top, so row 0 belongs to ymax and row 480 to ymin, also when the bounds are
// reversed.
TEST(InverseMapping, EdgesGiveTheWindowBounds) {
  struct Row {
    const char* name;
    UserScale scale;
  } rows[] = {
      {"default", {}},
      {"offset", {3, 7, -100, 250}},
      {"reversed", {10, -10, 5, -5}},
  };
  for (const Row& r : rows) {
    const PlotWindow pw = plot_window(r.scale);
    EXPECT_DOUBLE_EQ(inverse_column(pw, 640, 0), pw.xmin) << r.name;
    EXPECT_DOUBLE_EQ(inverse_column(pw, 640, 640), pw.xmax) << r.name;
    EXPECT_DOUBLE_EQ(inverse_row(pw, 480, 0), pw.ymax) << r.name;
    EXPECT_DOUBLE_EQ(inverse_row(pw, 480, 480), pw.ymin) << r.name;
    // Unrounded: the middle of the image is the middle of the window.
    EXPECT_DOUBLE_EQ(inverse_column(pw, 640, 320), (pw.xmin + pw.xmax) / 2) << r.name;
    EXPECT_DOUBLE_EQ(inverse_row(pw, 480, 240), (pw.ymin + pw.ymax) / 2) << r.name;
  }
}

// The window is -3.7 .. 40.7 by -3.85 .. 12.35, so a column is 44.4 / 640 = 0.069375 wide and most
// positions are inexact in binary. The round trip still holds because the inverse aims at whole
// pixel positions, half a pixel away from where rounding would change the result.
TEST(InverseMapping, EveryPixelMapsBackToItself) {
  const PlotWindow pw = plot_window(UserScale{0, 37, -2.5, 11});
  // The end is included, as 640 and 480 are the window's edges and must map back too.
  for (int c = 0; c <= 640; ++c)
    ASSERT_EQ(column(pw, 640, inverse_column(pw, 640, c)), c) << "column " << c;
  for (int r = 0; r <= 480; ++r)
    ASSERT_EQ(row(pw, 480, inverse_row(pw, 480, r)), r) << "row " << r;
}

}  // namespace
}  // namespace graph
}  // namespace dravilo
