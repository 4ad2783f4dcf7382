// The layers drawn with the graph, appending points, the readable display
// and the thinning of long lists, checked on the pixels of the image.
#include <cairo.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/graph.h"

namespace dravilo {
namespace graph {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kRed = kListColour[LIST_P];
constexpr uint32_t kGreen = kListColour[LIST_A];
constexpr uint32_t kBlue = kListColour[LIST_S];

std::vector<uint32_t> pixels(const Image& image) {
  std::vector<uint32_t> v;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) v.push_back(image.pixel(x, y));
  return v;
}

// Where two images of one size first differ, or "".
std::string first_difference(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return "sizes differ";
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "(%d, %d): %06X against %06X", x, y, a.pixel(x, y),
                      b.pixel(x, y));
        return buf;
      }
  return "";
}

int count(const Image& image, uint32_t colour) {
  int n = 0;
  for (uint32_t p : pixels(image)) n += p == colour;
  return n;
}

// Three crossing curves over the default scale, with a NaN gap in A, so
// that the lists cover each other in many places.
struct Scene {
  UserScale scale;
  PointList lists[3];
  Image image;
  PlotWindow pw;

  explicit Scene(int n = 60) {
    for (int i = 0; i < n; ++i) {
      const double t = i * 20.0 / n - 10;
      lists[LIST_P].push_back({t, 8 * std::sin(t)});
      lists[LIST_A].push_back({t, i == n / 2 ? kNan : 8 * std::cos(t)});
      lists[LIST_S].push_back({t, 8 * std::sin(t + 0.3)});
    }
  }
};

TEST(Layers, DefaultLayersGiveThePlainPicture) {
  // Plain pictures at two sizes, a default-scale one and a mirrored one,
  // and a Layers whose readable mode is off but otherwise set up.
  for (bool mirrored : {false, true}) {
    for (int w : {640, 333}) {
      Scene s;
      if (mirrored) std::swap(s.scale.minx, s.scale.maxx);
      Image plain;
      redraw(plain, s.pw, s.scale, s.lists, w, 480);
      Layers off;
      off.readable.decimal_separator = ",";
      redraw(s.image, s.pw, s.scale, s.lists, w, 480, off);
      EXPECT_EQ(first_difference(plain, s.image), "") << w << " mirrored " << mirrored;
    }
  }
}

// Appending in steps gives the full redraw's pixels: later lists cover
// earlier ones even when the earlier list's points come afterwards.
TEST(Append, EqualsAFullRedrawPixelForPixel) {
  struct Case {
    const char* what;
    std::vector<int> steps;  // list lengths drawn in turn (same for all lists)
    bool readable;
    bool layered;
    bool s_whole = false;  // list S drawn whole from the first step on
  };
  const Case cases[] = {
      {"one point at a time", {0, 1, 2, 3, 10, 11, 30, 59, 60}, false, false},
      {"from empty lists", {0, 60}, false, false},
      {"in chunks, readable", {5, 20, 21, 60}, true, false},
      {"with layers under and over", {10, 40, 60}, false, true},
      {"P and A grown over a whole S", {0, 7, 8, 25, 60}, false, false, true},
      {"P and A grown over a whole S, readable", {3, 30, 60}, true, true, true},
  };
  for (const Case& c : cases) {
    Scene full;
    PointList kept;
    for (int i = 0; i < 80; ++i) kept.push_back({i / 4.0 - 10, 5 - i / 8.0});
    Layers layers;
    layers.readable.on = c.readable;
    if (c.layered) {
      layers.under.push_back({&kept, tint(kRed, 0.6)});
      layers.cursors.push_back({{1.0, 2.0}, 0xFF00FF, "t = 1"});
      layers.text_box = {"Δt = 3", "1/Δt = 0.33"};
      layers.mode_label = "Réticule";
    }
    redraw(full.image, full.pw, full.scale, full.lists, 640, 480, layers);

    Scene grown;
    PointList lists[3];
    for (size_t k = 0; k < c.steps.size(); ++k) {
      for (int i = 0; i < 3; ++i) {
        const bool whole = c.s_whole && i == LIST_S;
        lists[i].assign(full.lists[i].begin(),
                        whole ? full.lists[i].end() : full.lists[i].begin() + c.steps[k]);
      }
      if (k == 0)
        redraw(grown.image, grown.pw, grown.scale, lists, 640, 480, layers);
      else
        ASSERT_TRUE(append(grown.image, grown.pw, grown.scale, lists, layers)) << c.what;
    }
    EXPECT_EQ(first_difference(full.image, grown.image), "") << c.what;
  }
}

TEST(Append, AsksForAFullRedrawWhenTheDrawingCannotBeExtended) {
  Scene s;
  Layers plain, readable;
  readable.readable.on = true;
  EXPECT_FALSE(append(s.image, s.pw, s.scale, s.lists)) << "nothing drawn yet";

  redraw(s.image, s.pw, s.scale, s.lists, 640, 480);
  const std::vector<uint32_t> before = pixels(s.image);
  EXPECT_FALSE(append(s.image, s.pw, s.scale, s.lists, readable)) << "readable mode changed";

  UserScale wider = s.scale;
  wider.widen({50.0, 0.0});
  EXPECT_FALSE(append(s.image, s.pw, wider, s.lists)) << "scale changed";

  PointList shorter[3] = {s.lists[0], s.lists[1], s.lists[2]};
  shorter[LIST_A].pop_back();
  EXPECT_FALSE(append(s.image, s.pw, s.scale, shorter)) << "a list got shorter";
  EXPECT_EQ(pixels(s.image), before) << "a refused append draws nothing";

  EXPECT_TRUE(append(s.image, s.pw, s.scale, s.lists)) << "nothing new is fine";
  EXPECT_EQ(pixels(s.image), before);

  s.image.create(640, 480);
  EXPECT_FALSE(append(s.image, s.pw, s.scale, s.lists)) << "image re-created";
}

TEST(Overlay, OverTheBasePictureEqualsAFullRedraw) {
  Scene s;
  PointList kept = s.lists[LIST_A];
  for (Point& p : kept) p.y -= 1;
  for (bool readable : {false, true}) {
    Layers layers;
    layers.readable.on = readable;
    layers.under.push_back({&kept, tint(kGreen, 0.6)});
    layers.cursors.push_back({{2.0, 3.0}, 0xFF00FF, "t = 2"});
    layers.zoom = PixelRect{10, 10, 200, 100};
    layers.text_box = {"t1 = 2.000"};
    Image full, base, out;
    PlotWindow pw;
    redraw(full, pw, s.scale, s.lists, 640, 480, layers);
    redraw(base, pw, s.scale, s.lists, 640, 480, layers.base_part());
    const std::vector<uint32_t> base_pixels = pixels(base);
    // A first cursor place, then the one of the full picture.
    Layers moved = layers;
    moved.cursors[0].at = {-4.0, -1.0};
    ASSERT_TRUE(overlay(out, base, moved));
    ASSERT_TRUE(overlay(out, base, layers));
    EXPECT_EQ(first_difference(full, out), "") << "readable " << readable;
    EXPECT_EQ(pixels(base), base_pixels) << "the base is left alone";
    // Points added later go onto the overlaid picture as onto the full one.
    PointList grown[3] = {s.lists[0], s.lists[1], s.lists[2]};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 5; ++k) grown[i].push_back({-8.0 + 3 * k, i - 1.0 - k});
    ASSERT_TRUE(append(full, pw, s.scale, grown, layers));
    ASSERT_TRUE(append(out, pw, s.scale, grown, layers));
    EXPECT_EQ(first_difference(full, out), "") << "after append, readable " << readable;
  }
  Image empty, out;
  EXPECT_FALSE(overlay(out, empty, Layers()));
}

TEST(Layers, CursorIsACrossHairWithItsLabel) {
  Scene s(0);
  Layers layers;
  const uint32_t kCursor = 0xFF00FF;
  layers.cursors.push_back({{5.0, -5.0}, kCursor, "y = -5"});
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  const int c = column(s.pw, 640, 5.0), r = row(s.pw, 480, -5.0);
  for (int x : {0, 100, 639}) EXPECT_EQ(s.image.pixel(x, r), kCursor) << x;
  for (int y : {0, 100, 479}) EXPECT_EQ(s.image.pixel(c, y), kCursor) << y;
  EXPECT_EQ(s.image.pixel(c + 1, r - 1), kWhite);
  // The label: white box at (c + 4, r + 4) with ink in the cursor colour.
  int lw = 0, lh = 0;
  label_size("y = -5", lw, lh);
  int ink = 0;
  for (int y = r + 4; y < r + 4 + lh; ++y)
    for (int x = c + 4; x < c + 4 + lw + 10; ++x) ink += s.image.pixel(x, y) == kCursor;
  EXPECT_GT(ink, 10);
}

TEST(Layers, UnderCurvesLieBelowTheListsAndOverCurvesAbove) {
  // List P and both extra curves share the segment from (-5, 0) to (5, 0).
  Scene s(0);
  PointList line = {{-5.0, 0.0}, {5.0, 0.0}};
  PointList under = {{-5.0, 0.0}, {5.0, 0.0}, {5.0, 5.0}};
  s.lists[LIST_P] = line;
  const uint32_t kLight = tint(kRed, 0.6), kModel = 0xFF8000;
  EXPECT_EQ(kLight, 0xFF9999u);
  Layers layers;
  layers.under.push_back({&under, kLight});
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  const int c5 = column(s.pw, 640, 5.0), r0 = row(s.pw, 480, 0.0), r5 = row(s.pw, 480, 5.0);
  const int c2 = column(s.pw, 640, 2.0);
  EXPECT_EQ(s.image.pixel(c2, r0), kRed) << "the list covers the kept run";
  EXPECT_EQ(s.image.pixel(c5, (r0 + r5) / 2), kLight) << "the kept run's own part";

  PointList model = {{0.0, -5.0}, {0.0, 5.0}};
  layers.over.push_back({&model, kModel, false});
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  EXPECT_EQ(s.image.pixel(column(s.pw, 640, 0.0), r0), kModel) << "the model covers the list";
  EXPECT_EQ(s.image.pixel(column(s.pw, 640, 0.0) - 2, row(s.pw, 480, 5.0) - 2), kWhite)
      << "a curve without marks has no squares";
}

TEST(Layers, SegmentJoinsItsTwoPoints) {
  Scene s(0);
  Layers layers;
  layers.segments.push_back({{-4.0, -4.0}, {4.0, 4.0}, 0x008080});
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  for (double v : {-4.0, 1.0, 4.0})
    EXPECT_EQ(s.image.pixel(column(s.pw, 640, v), row(s.pw, 480, v)), 0x008080u) << v;
  EXPECT_EQ(s.image.pixel(column(s.pw, 640, 5.0), row(s.pw, 480, 5.0)), kWhite) << "no further";
}

TEST(Layers, ZoomRectangleIsDashed) {
  Scene s(0);
  Layers layers;
  layers.zoom = PixelRect{300, 100, 100, 50};  // corners in either order
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  for (int x : {100, 103, 108, 300}) {
    EXPECT_EQ(s.image.pixel(x, 50), kBlack) << x;
    EXPECT_EQ(s.image.pixel(x, 100), kBlack) << x;
  }
  EXPECT_EQ(s.image.pixel(105, 50), kWhite) << "a gap of the dashes";
  EXPECT_EQ(s.image.pixel(100, 50 + 5), kWhite);
  EXPECT_EQ(s.image.pixel(200, 75), kWhite) << "inside is left alone";
}

TEST(Layers, BoxesInTheirCorners) {
  Scene s(0);
  Layers layers;
  layers.legend = {{"mesure 1", tint(kRed, 0.6)}, {"P", kRed}};
  layers.text_box = {"t1 = 1.000", "t2 = 3.000", "Δt = 2.000"};
  layers.mode_label = "Réticule";
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  // Mode label: framed box from (4, 4).
  EXPECT_EQ(s.image.pixel(4, 4), kBlack);
  EXPECT_EQ(s.image.pixel(5, 5), kWhite);
  EXPECT_EQ(s.image.pixel(3, 3), kWhite);
  // Legend at the top right, 4 pixels in: frame, then a swatch per entry.
  EXPECT_EQ(s.image.pixel(635, 4), kBlack);
  EXPECT_EQ(s.image.pixel(636, 3), kWhite);
  int lw = 0, lh = 0;
  label_size("P", lw, lh);
  int swatch_red = 0, swatch_light = 0;
  for (int y = 5; y < 5 + 2 * lh + 4; ++y)
    for (int x = 400; x < 635; ++x) {
      swatch_red += s.image.pixel(x, y) == kRed;
      swatch_light += s.image.pixel(x, y) == tint(kRed, 0.6);
    }
  EXPECT_GE(swatch_red, 12);
  EXPECT_GE(swatch_light, 12);
  // Text box at the bottom right: three lines tall plus padding.
  EXPECT_EQ(s.image.pixel(635, 475), kBlack);
  int row_top = 475;
  while (row_top > 0 && s.image.pixel(635, row_top - 1) == kBlack) --row_top;
  EXPECT_EQ(475 - row_top + 1, 3 * lh + 8);
}

TEST(Layers, AxisTitlesForAnXyPlot) {
  // Points paired by index: U against I.
  Scene s(0);
  for (int i = 0; i < 10; ++i) s.lists[LIST_P].push_back({i * 0.5, i * 1.1});
  Layers layers;
  layers.x_title = "I (A)";
  layers.y_title = "U (V)";
  Image plain;
  redraw(plain, s.pw, s.scale, s.lists, 640, 480);
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  int tw = 0, th = 0;
  label_size("I (A)", tw, th);
  const int r = row(s.pw, 480, 0.0) - th - 3;
  int ink = 0, changed = 0;
  for (int y = r; y < r + th; ++y)
    for (int x = 640 - tw - 3; x < 637; ++x) ink += s.image.pixel(x, y) == kBlack;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) changed += s.image.pixel(x, y) != plain.pixel(x, y);
  EXPECT_GT(ink, 10);
  EXPECT_GT(changed, 2 * ink - 1) << "both titles drawn";
  EXPECT_EQ(s.image.pixel(column(s.pw, 640, 2.5), row(s.pw, 480, 5.5)), kRed);
}

TEST(RoundTicks, StepsOfOneTwoOrFive) {
  struct Case {
    double lo, hi;
    int max;
    std::vector<double> want;
  };
  const Case cases[] = {
      {-12, 12, 8, {-10, -5, 0, 5, 10}},
      {-12, 12, 14, {-12, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12}},
      {12, -12, 8, {-10, -5, 0, 5, 10}},
      {0.13, 0.61, 6, {0.2, 0.3, 0.4, 0.5, 0.6}},
      {-0.5, 2.4, 3, {0, 1, 2}},
      {1000, 1000, 5, {}},
      {0, kNan, 5, {}},
      // Ranges that floating point cannot graduate: none rather than a
      // hang or repeated values.
      {-1e308, 1e308, 5, {}},
      {1e300, std::nextafter(1e300, 2e300), 5, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = round_ticks(c.lo, c.hi, c.max);
    ASSERT_EQ(got.size(), c.want.size()) << c.lo << " " << c.hi;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << c.lo;
  }
}

TEST(RoundTicks, TextUsesTheGivenSeparator) {
  EXPECT_EQ(tick_text(2.5, 1, ","), "2,5");
  EXPECT_EQ(tick_text(-0.2, 1, ","), "-0,2");
  EXPECT_EQ(tick_text(10, 0, ","), "10");
  EXPECT_EQ(tick_text(-1e-17, 2, "."), "0.00");
  EXPECT_EQ(tick_text(0.30000000000000004, 1, "."), "0.3");
}

// Thickness of list P's horizontal line, in rows, at one column.
int line_rows(const Image& image, int x) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) n += image.pixel(x, y) == kRed;
  return n;
}

TEST(Readable, GridRoundLabelsAndSizesThatGrow) {
  Scene s(0);
  s.lists[LIST_P] = {{-7.0, 3.0}, {7.0, 3.0}};
  Layers layers;
  layers.readable.on = true;
  layers.readable.decimal_separator = ",";
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  // Grid: the vertical line of x = 5 (steps of 5 over -12 .. 12 at this
  // width) and the horizontal line of y = -5, away from the axes and the
  // curve.
  EXPECT_EQ(s.image.pixel(column(s.pw, 640, 5.0), 20), kGridColour);
  EXPECT_EQ(s.image.pixel(20, row(s.pw, 480, -5.0)), kGridColour);
  EXPECT_EQ(s.image.pixel(column(s.pw, 640, 4.0), 20), kWhite) << "4 is not a graduation";
  const int x = column(s.pw, 640, 1.0);
  EXPECT_EQ(line_rows(s.image, x), 2) << "pen of 2 at 640 x 480";

  redraw(s.image, s.pw, s.scale, s.lists, 1280, 960, layers);
  EXPECT_EQ(line_rows(s.image, column(s.pw, 1280, 1.0)), 4) << "twice the pen at 1280 x 960";

  // The decimal separator: a zoomed scale gives graduations in tenths.
  s.scale = UserScale{0.0, 1.0, 0.0, 1.0};
  s.lists[LIST_P].clear();
  Layers dot = layers;
  dot.readable.decimal_separator = ".";
  Image with_dot;
  redraw(with_dot, s.pw, s.scale, s.lists, 640, 480, dot);
  redraw(s.image, s.pw, s.scale, s.lists, 640, 480, layers);
  EXPECT_NE(first_difference(with_dot, s.image), "") << "the labels differ by their separator";
}

// A noisy wave of n points over 0 .. 100 s, as a fast capture gives.
PointList fast_capture(int n) {
  PointList l;
  unsigned seed = 7;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
    const double t = 100.0 * i / n;
    l.push_back({t, 8 * std::sin(t / 7) + 2 * noise});
  }
  return l;
}

TEST(LongLists, DrawnByColumnKeepEachColumnsExtent) {
  PointList full = fast_capture(300000);
  full[150000].y = kNan;  // a gap
  // The usual scale, and a mirrored one where columns run right to left.
  for (const UserScale& scale : {UserScale{0.0, 100.0, -10.0, 10.0},
                                 UserScale{100.0, 0.0, -10.0, 10.0}}) {
    // Every point drawn: the first kExactPoints by a redraw, the rest by
    // an append, which never thins out.
    PointList head[3] = {PointList(full.begin(), full.begin() + kExactPoints), {}, {}};
    Image exact, thin;
    PlotWindow pw;
    redraw(exact, pw, scale, head, 640, 480);
    PointList all[3] = {full, {}, {}};
    ASSERT_TRUE(append(exact, pw, scale, all));
    redraw(thin, pw, scale, all, 640, 480);
    // Each column shows the same lowest and highest red pixel, and the
    // thin picture only has pixels the exact one has.
    for (int x = 0; x < 640; ++x) {
      int lo_e = -1, hi_e = -1, lo_t = -1, hi_t = -1;
      for (int y = 0; y < 480; ++y) {
        const bool e = exact.pixel(x, y) == kRed, t = thin.pixel(x, y) == kRed;
        ASSERT_FALSE(t && !e) << x << ", " << y << " minx " << scale.minx;
        if (e) (lo_e < 0 ? lo_e : hi_e) = y, hi_e = y;
        if (t) (lo_t < 0 ? lo_t : hi_t) = y, hi_t = y;
      }
      EXPECT_EQ(lo_t, lo_e) << x << " minx " << scale.minx;
      EXPECT_EQ(hi_t, hi_e) << x << " minx " << scale.minx;
    }
    // The same to the eye: nearly every pixel of the curve is there.
    EXPECT_GT(count(thin, kRed), count(exact, kRed) * 97 / 100);
  }
}

TEST(LongLists, UpToTheLimitEveryPointIsDrawn) {
  // kExactPoints points drawn at once, or the first half then the rest
  // appended, give the same picture: no thinning at that length.
  UserScale scale{0.0, 100.0, -10.0, 10.0};
  PointList full = fast_capture(static_cast<int>(kExactPoints));
  PointList half[3] = {PointList(full.begin(), full.begin() + kExactPoints / 2), {}, {}};
  PointList all[3] = {full, {}, {}};
  Image once, twice;
  PlotWindow pw;
  redraw(once, pw, scale, all, 640, 480);
  redraw(twice, pw, scale, half, 640, 480);
  ASSERT_TRUE(append(twice, pw, scale, all));
  EXPECT_EQ(first_difference(once, twice), "");
}

}  // namespace
}  // namespace graph
}  // namespace dravilo
