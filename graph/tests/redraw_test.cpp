// The graph redraw, checked on the pixels of the image it leaves.
#include "graph/graph.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravilo {
namespace graph {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

constexpr uint32_t kRed = kListColour[LIST_P];
constexpr uint32_t kGreen = kListColour[LIST_A];
constexpr uint32_t kBlue = kListColour[LIST_S];

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
  bool empty() const { return x1 < x0; }
};

// A graph of its own: scale, lists, image and plot window.
struct Graph {
  UserScale scale;
  PointList lists[3];
  Image image;
  PlotWindow pw;

  void draw(int w = 640, int h = 480) { redraw(image, pw, scale, lists, w, h); }

  int count(uint32_t colour) const {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
    return n;
  }

  // The smallest box holding every pixel of that colour.
  Box bounds(uint32_t colour) const {
    Box b{image.width(), image.height(), -1, -1};
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == colour) {
          b.x0 = std::min(b.x0, x);
          b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x);
          b.y1 = std::max(b.y1, y);
        }
    if (b.x1 < 0) return Box();
    return b;
  }

  std::vector<uint32_t> pixels() const {
    std::vector<uint32_t> v;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) v.push_back(image.pixel(x, y));
    return v;
  }

  // Every pixel is the background, black or a curve colour: nothing is
  // blended.
  std::string stray_colour() const {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const uint32_t p = image.pixel(x, y);
        if (p != kWhite && p != kBlack && p != kRed && p != kGreen && p != kBlue) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%06X at (%d, %d)", p, x, y);
          return buf;
        }
      }
    return "";
  }

  // A copy of the image, kept for pictures of failed runs.
  void save(const char* name) const {
    const std::string path = std::string(DRAVILO_BINARY_DIR) + "/" + name + ".png";
    cairo_surface_write_to_png(image.surface(), path.c_str());
  }
};

void expect_box(const Box& b, int x0, int y0, int x1, int y1, const std::string& what) {
  EXPECT_EQ(b.x0, x0) << what;
  EXPECT_EQ(b.y0, y0) << what;
  EXPECT_EQ(b.x1, x1) << what;
  EXPECT_EQ(b.y1, y1) << what;
}

// Whether the patch of `image` at (x, y) shows exactly the label `text`:
// the same pixels as the label drawn alone.
std::string label_mismatch(const Image& image, int x, int y, const std::string& text) {
  int w = 0, h = 0;
  label_size(text, w, h);
  if (w <= 0 || h <= 0) return "label has no size";
  Image ref;
  if (!ref.create(w, h)) return "no reference image";
  draw_label(ref, 0, 0, text);
  int ink = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      ink += ref.pixel(i, j) == kBlack;
      if (image.pixel(x + i, y + j) != ref.pixel(i, j))
        return "\"" + text + "\" differs at (" + std::to_string(x + i) + ", " +
               std::to_string(y + j) + ")";
    }
  if (ink == 0) return "\"" + text + "\" has no black pixels";
  return "";
}

int label_width(const std::string& text) {
  int w = 0, h = 0;
  label_size(text, w, h);
  return w;
}

TEST(Redraw, DefaultScaleGivesAxesCrossingAtTheCentre) {
  Graph g;
  g.draw();
  g.save("graph-default");
  EXPECT_DOUBLE_EQ(g.pw.xmin, -12);
  EXPECT_DOUBLE_EQ(g.pw.xmax, 12);
  EXPECT_DOUBLE_EQ(g.pw.ymin, -12);
  EXPECT_DOUBLE_EQ(g.pw.ymax, 12);
  ASSERT_EQ(g.image.width(), 640);
  ASSERT_EQ(g.image.height(), 480);
  EXPECT_EQ(g.stray_colour(), "");
  EXPECT_EQ(g.count(kRed) + g.count(kGreen) + g.count(kBlue), 0);

  // The Y axis: the whole of column 320.
  for (int y = 0; y < 480; ++y) ASSERT_EQ(g.image.pixel(320, y), kBlack) << "row " << y;
  // The X axis: the whole of row 240, but for the box of the Y axis label
  // "0.000" that is drawn over it, which ends 4 pixels left of the axis.
  const int zero_left = 320 - label_width("0.000") - 3;
  for (int x = 0; x < 640; ++x)
    if (x < zero_left || x > 316) {
      ASSERT_EQ(g.image.pixel(x, 240), kBlack) << "column " << x;
    }
  // Above and below the axes, away from graduations and labels, is white.
  for (int x : {10, 100, 200, 300, 330, 400, 500, 630}) {
    if (x % 64 == 0) continue;
    EXPECT_EQ(g.image.pixel(x, 239), kWhite) << x;
    EXPECT_EQ(g.image.pixel(x, 100), kWhite) << x;
  }

  // X graduations every 64 columns, from three rows above the axis; the
  // label box starts on the third row below it.
  for (int i = 1; i <= 9; ++i) {
    const int c = 64 * i;
    for (int y = 237; y <= 242; ++y) EXPECT_EQ(g.image.pixel(c, y), kBlack) << c << "," << y;
    if (i == 5) continue;
    EXPECT_EQ(g.image.pixel(c, 236), kWhite) << c;
    EXPECT_EQ(g.image.pixel(c - 1, 238), kWhite) << c;
    EXPECT_EQ(g.image.pixel(c + 1, 238), kWhite) << c;
  }
  // Y graduations every 48 rows, three columns each side of the axis; the
  // tenth is on the top row.
  for (int j = 1; j <= 10; ++j) {
    const int r = 480 - 48 * j;
    for (int x = 317; x <= 323; ++x) EXPECT_EQ(g.image.pixel(x, r), kBlack) << x << "," << r;
    if (j != 5 && j != 10) {
      EXPECT_EQ(g.image.pixel(324, r), kWhite) << r;
      EXPECT_EQ(g.image.pixel(321, r - 1), kWhite) << r;
      EXPECT_EQ(g.image.pixel(321, r + 1), kWhite) << r;
    }
  }

  // The labels, at their places. "-2.400" and "0.000" of the X axis are
  // partly covered by the Y axis and its "0.000".
  const char* x_labels[] = {"-9.600", "-7.200", "-4.800", "-2.400", "0.000",
                            "2.400",  "4.800",  "7.200",  "9.600"};
  for (int i = 1; i <= 9; ++i) {
    if (i == 4 || i == 5) continue;
    EXPECT_EQ(label_mismatch(g.image, 64 * i, 243, x_labels[i - 1]), "") << "X label " << i;
  }
  const char* y_labels[] = {"-9.600", "-7.200", "-4.800", "-2.400", "0.000",
                            "2.400",  "4.800",  "7.200",  "9.600",  "12.000"};
  for (int j = 1; j <= 10; ++j) {
    const std::string t = y_labels[j - 1];
    EXPECT_EQ(label_mismatch(g.image, 320 - label_width(t) - 3, 480 - 48 * j, t), "")
        << "Y label " << j;
  }

  // Black text lies below the X axis right of each graduation; the tenth
  // graduation and its "12.000" fall at column 640, past the right edge,
  // so nothing is drawn right of "9.600".
  for (int i = 1; i <= 9; ++i) {
    int black = 0;
    for (int y = 244; y < 262; ++y)
      for (int x = 64 * i; x < 64 * i + 40; ++x) black += g.image.pixel(x, y) == kBlack;
    EXPECT_GT(black, 10) << "no text under X graduation " << i;
  }
  for (int y = 243; y < 480; ++y)
    for (int x = 576 + label_width("9.600"); x < 640; ++x)
      ASSERT_EQ(g.image.pixel(x, y), kWhite) << x << "," << y;
}

// Labels read dec3 of their value; with the other axis outside the image
// every label is whole.
TEST(Redraw, LabelTextsAndPlaces) {
  {
    Graph g;  // X axis only: the Y axis at x = 0 lies left of the image
    g.scale = UserScale{10, 20, -10, 10};
    g.draw();
    const char* texts[] = {"10.200", "11.400", "12.600", "13.800", "15.000",
                           "16.200", "17.400", "18.600", "19.800"};
    for (int i = 1; i <= 9; ++i)
      EXPECT_EQ(label_mismatch(g.image, 64 * i, 243, texts[i - 1]), "") << "X label " << i;
    for (int y = 0; y < 480; ++y)
      if (y != 240) {
        ASSERT_NE(g.image.pixel(0, y), kBlack) << "row " << y;
      }
  }
  {
    Graph g;  // Y axis only, labels ending three pixels left of it
    g.scale = UserScale{-10, 10, 10, 20};
    g.draw();
    const char* texts[] = {"10.200", "11.400", "12.600", "13.800", "15.000",
                           "16.200", "17.400", "18.600", "19.800", "21.000"};
    for (int j = 1; j <= 10; ++j) {
      const std::string t = texts[j - 1];
      const int left = 320 - label_width(t) - 3;
      EXPECT_EQ(label_mismatch(g.image, left, 480 - 48 * j, t), "") << "Y label " << j;
      // Between the label box and the axis, below the graduation: white.
      for (int x = 317; x <= 319; ++x)
        EXPECT_EQ(g.image.pixel(x, 480 - 48 * j + 5), kWhite) << "Y label " << j;
    }
    for (int x = 0; x < 640; ++x)
      if (x != 320) {
        ASSERT_NE(g.image.pixel(x, 479), kBlack) << "column " << x;
      }
  }
  {
    Graph g;  // mirrored X axis: the first graduation reads the larger value
    g.scale = UserScale{10, -10, -10, 10};
    g.draw();
    EXPECT_EQ(label_mismatch(g.image, 64, 243, "6.400"), "");
    EXPECT_EQ(label_mismatch(g.image, 576, 243, "-6.400"), "");
  }
}

TEST(Redraw, SinglePointIsOneSquareAndNoLine) {
  Graph g;
  g.lists[LIST_P] = {{2, 3}};  // column 373, row 180
  g.draw();
  EXPECT_EQ(g.count(kRed), 16);
  expect_box(g.bounds(kRed), 371, 178, 374, 181, "square");
  EXPECT_EQ(g.stray_colour(), "");
}

TEST(Redraw, SuccessivePointsAreJoined) {
  {
    Graph g;  // horizontal: exactly one row between the squares
    g.lists[LIST_P] = {{-6, 6}, {6, 6}};  // (160, 120) to (480, 120)
    g.draw();
    for (int x = 158; x <= 481; ++x) ASSERT_EQ(g.image.pixel(x, 120), kRed) << x;
    EXPECT_EQ(g.count(kRed), 2 * 16 + (477 - 162 + 1));
    expect_box(g.bounds(kRed), 158, 118, 481, 121, "horizontal");
  }
  {
    Graph g;  // vertical
    g.lists[LIST_A] = {{6, -6}, {6, 6}};  // (480, 360) to (480, 120)
    g.draw();
    for (int y = 118; y <= 361; ++y) ASSERT_EQ(g.image.pixel(480, y), kGreen) << y;
    EXPECT_EQ(g.count(kGreen), 2 * 16 + (357 - 122 + 1));
  }
  {
    Graph g;  // slanted: one connected run of pixels near the ideal line
    g.lists[LIST_S] = {{-6, 6}, {6, -6}};  // (160, 120) to (480, 360)
    g.draw();
    int prev_lo = -1, prev_hi = -1;
    for (int x = 160; x <= 480; ++x) {
      int lo = -1, hi = -1;
      for (int y = 0; y < 480; ++y)
        if (g.image.pixel(x, y) == kBlue) {
          if (lo < 0) lo = y;
          hi = y;
        }
      ASSERT_GE(lo, 0) << "gap at column " << x;
      const double ideal = 120 + (x - 160) * 0.75;
      if (x > 162 && x < 478) {
        EXPECT_LE(std::fabs(lo - ideal), 1.0) << x;
        EXPECT_LE(std::fabs(hi - ideal), 1.0) << x;
      }
      if (prev_lo >= 0) {
        EXPECT_LE(lo, prev_hi + 1) << "break at column " << x;
      }
      prev_lo = lo;
      prev_hi = hi;
    }
    EXPECT_EQ(g.stray_colour(), "");
  }
}

TEST(Redraw, NoLineFromOneListToTheNext) {
  Graph g;
  g.lists[LIST_P] = {{-6, 6}, {-3, 6}};  // row 120, columns 160 .. 240
  g.lists[LIST_A] = {{6, -6}, {6, -3}};  // column 480, rows 360 .. 300
  g.lists[LIST_S] = {{-6, -6}};          // (160, 360)
  g.draw();
  expect_box(g.bounds(kRed), 158, 118, 241, 121, "P");
  expect_box(g.bounds(kGreen), 478, 298, 481, 361, "A");
  expect_box(g.bounds(kBlue), 158, 358, 161, 361, "S");
  EXPECT_EQ(g.count(kBlue), 16);
}

TEST(Redraw, ListsCoverEachOtherInOrderPAS) {
  Graph g;
  for (PointList& l : g.lists) l = {{2, 3}};
  g.draw();
  EXPECT_EQ(g.count(kBlue), 16);
  EXPECT_EQ(g.count(kRed), 0);
  EXPECT_EQ(g.count(kGreen), 0);

  // Green over red, where S does not reach.
  g.lists[LIST_S] = {{-6, -6}};
  g.draw();
  EXPECT_EQ(g.count(kGreen), 16);
  EXPECT_EQ(g.count(kRed), 0);
  // Curves are drawn over the axes.
  g.lists[LIST_P] = {{0, 0}};
  g.draw();
  expect_box(g.bounds(kRed), 318, 238, 321, 241, "P on the origin");
  EXPECT_EQ(g.count(kRed), 16);
}

TEST(Redraw, PointOnTheWindowEdgeIsHalfVisible) {
  struct Row {
    const char* name;
    Point p;
    Box want;
  } rows[] = {
      {"on xmin", {-12, 6}, {0, 118, 1, 121}},
      {"on xmax", {12, 6}, {638, 118, 639, 121}},
      {"on ymax", {6, 12}, {478, 0, 481, 1}},
      {"on ymin", {6, -12}, {478, 478, 481, 479}},
      {"corner", {-12, 12}, {0, 0, 1, 1}},
  };
  for (const Row& r : rows) {
    Graph g;
    g.lists[LIST_P] = {r.p};
    g.draw();
    expect_box(g.bounds(kRed), r.want.x0, r.want.y0, r.want.x1, r.want.y1, r.name);
  }
}

TEST(Redraw, ZeroWidthWindowPutsEveryPointOnTheLeftEdge) {
  Graph g;
  g.scale = UserScale{5, 5, -10, 10};
  g.lists[LIST_P] = {{0, 6}, {100, -6}, {-1e9, 0}};  // rows 120, 360, 240
  g.draw();
  g.save("graph-zero-width");
  expect_box(g.bounds(kRed), 0, 118, 1, 361, "P");
  for (int y = 118; y <= 361; ++y) ASSERT_EQ(g.image.pixel(0, y), kRed) << y;

  Graph h;
  h.scale = UserScale{-10, 10, 7, 7};
  h.lists[LIST_A] = {{-6, 1e9}, {6, -3}};  // columns 160, 480; both on row 0
  h.draw();
  expect_box(h.bounds(kGreen), 158, 0, 481, 1, "A");
  for (int x = 158; x <= 481; ++x) ASSERT_EQ(h.image.pixel(x, 0), kGreen) << x;
}

TEST(Redraw, ReversedBoundsMirrorTheCurve) {
  Graph g;
  g.scale = UserScale{10, -10, -10, 10};  // plot window 8 .. -8 across
  g.lists[LIST_P] = {{4, 6}, {-4, 6}};    // columns 160 and 480
  g.draw();
  expect_box(g.bounds(kRed), 158, 118, 481, 121, "P");
  // The larger t is on the left: the square at 160 comes first in the list
  // and the line runs right from it.
  g.lists[LIST_P] = {{4, 6}};
  g.draw();
  expect_box(g.bounds(kRed), 158, 118, 161, 121, "t = 4");
}

TEST(Redraw, TwentyPixelsOrLessKeepsTheImageButSetsThePlotWindow) {
  Graph g;
  g.lists[LIST_P] = {{2, 3}, {5, 5}};
  g.draw();
  const std::vector<uint32_t> before = g.pixels();
  struct Row {
    const char* name;
    int w, h;
  } rows[] = {
      {"20 x 20", 20, 20}, {"20 wide", 20, 480}, {"20 high", 640, 20},
      {"zero", 0, 0},      {"negative", -5, 300},
      // Wider than an image can be: it cannot be created, the old stays.
      {"too wide", 100000, 100},
  };
  double minx = -10;
  for (const Row& r : rows) {
    g.scale.minx = --minx;
    g.lists[LIST_P].push_back({0, 0});
    g.draw(r.w, r.h);
    EXPECT_DOUBLE_EQ(g.pw.xmin, plot_window(g.scale).xmin) << r.name;
    ASSERT_EQ(g.image.width(), 640) << r.name;
    ASSERT_EQ(g.image.height(), 480) << r.name;
    EXPECT_TRUE(g.pixels() == before) << r.name;
  }
  g.draw(21, 21);
  EXPECT_EQ(g.image.width(), 21);
  EXPECT_EQ(g.image.height(), 21);
  EXPECT_EQ(g.image.pixel(0, 0), kWhite);
}

TEST(Redraw, PointsWithNanOrInfinityDrawNothing) {
  struct Row {
    const char* name;
    Point bad;
  } rows[] = {
      {"NaN t", {kNan, 0}},     {"NaN y", {0, kNan}},         {"+inf t", {kInf, 6}},
      {"-inf t", {-kInf, 6}},   {"+inf y", {0, kInf}},        {"-inf y", {0, -kInf}},
      {"both", {kNan, -kInf}},
  };
  for (const Row& r : rows) {
    Graph g;
    // Two drawable points with the bad one between them, and the bad one
    // first and last: only the two squares show.
    g.lists[LIST_P] = {r.bad, {-6, 6}, r.bad, {6, 6}, r.bad};
    g.lists[LIST_A] = {r.bad};
    g.draw();
    EXPECT_EQ(g.count(kRed), 32) << r.name;
    EXPECT_EQ(g.image.pixel(320, 120), kBlack) << r.name << ": line through the Y axis";
    EXPECT_EQ(g.count(kGreen), 0) << r.name;
    EXPECT_EQ(g.stray_colour(), "") << r.name;
  }
}

TEST(Redraw, FarAwayPointIsClampedNotWrapped) {
  {
    // Unclamped, t = 2449.35 lands on column 65636, which a 16-bit
    // wrap-around would put on visible column 100.
    Graph g;
    g.lists[LIST_P] = {{0, 6}, {2449.35, 6}};
    g.draw();
    expect_box(g.bounds(kRed), 318, 118, 639, 121, "far right");
    for (int x = 318; x < 640; ++x) ASSERT_EQ(g.image.pixel(x, 120), kRed) << x;
  }
  {
    // y = -3269.8 would be row 65636, wrapped to row 100.
    Graph g;
    g.lists[LIST_P] = {{6, 6}, {6, -3269.8}};
    g.draw();
    expect_box(g.bounds(kRed), 478, 118, 481, 479, "far below");
  }
  {
    // Beyond the range of single precision on both sides.
    Graph g;
    g.lists[LIST_P] = {{-1e300, 6}, {0, 6}, {1e300, 6}};
    g.draw();
    expect_box(g.bounds(kRed), 0, 118, 639, 121, "both sides");
    for (int x = 0; x < 640; ++x) ASSERT_EQ(g.image.pixel(x, 120), kRed) << x;
    EXPECT_EQ(g.stray_colour(), "");
  }
}

// Lines reaching far outside the image are walked only where they are
// visible; the visible pixels must be those of the whole line. With this
// scale, world (t, y) is pixel (t, 480 - y) of a 600 x 480 image.
TEST(Redraw, ClippedLinesKeepTheirVisiblePixels) {
  struct Seg {
    int c1, r1, c2, r2;
  };
  std::vector<Seg> segs = {
      {-3000, 100, 3000, 400},  {3000, -50, -3000, 500},  {300, -3000, 310, 3000},
      {-10, -10, 610, 490},     {599, 479, -2000, -1500}, {-100, 600, 700, -120},
      {-50, 20, 20, -50},       {620, 240, 3000, 240},    {300, 480, 300, 2000},
      {-5, -5, -5, 600},        {0, 0, 599, 0},           {-1, 240, 600, 240},
  };
  unsigned seed = 7;
  auto next = [&seed](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 8) % static_cast<unsigned>(hi - lo + 1));
  };
  for (int k = 0; k < 40; ++k)
    segs.push_back({next(-3000, 3600), next(-3000, 3480), next(-3000, 3600), next(-3000, 3480)});

  for (const Seg& s : segs) {
    const std::string name = std::to_string(s.c1) + "," + std::to_string(s.r1) + " to " +
                             std::to_string(s.c2) + "," + std::to_string(s.r2);
    Graph g;
    g.scale = UserScale{50, 550, 40, 440};
    g.lists[LIST_P] = {{double(s.c1), 480.0 - s.r1}, {double(s.c2), 480.0 - s.r2}};
    g.draw(600, 480);
    ASSERT_EQ(column(g.pw, 600, s.c1), s.c1) << name;
    ASSERT_EQ(row(g.pw, 480, 480.0 - s.r1), s.r1) << name;

    // Every pixel of the whole line, the squares at both ends.
    std::vector<bool> want(600 * 480, false);
    auto set = [&want](long x, long y) {
      if (x >= 0 && x < 600 && y >= 0 && y < 480) want[y * 600 + x] = true;
    };
    const long dx = s.c2 - s.c1, dy = s.r2 - s.r1;
    const bool by_column = std::labs(dx) >= std::labs(dy);
    const long n = by_column ? std::labs(dx) : std::labs(dy);
    const long m = by_column ? std::labs(dy) : std::labs(dx);
    for (long i = 0; i <= n; ++i) {
      const long off = n == 0 ? 0 : (2 * i * m + n) / (2 * n);
      if (by_column)
        set(s.c1 + (dx < 0 ? -i : i), s.r1 + (dy < 0 ? -off : off));
      else
        set(s.c1 + (dx < 0 ? -off : off), s.r1 + (dy < 0 ? -i : i));
    }
    for (const Seg& end : {Seg{s.c1, s.r1, 0, 0}, Seg{s.c2, s.r2, 0, 0}})
      for (int y = end.r1 - 2; y < end.r1 + 2; ++y)
        for (int x = end.c1 - 2; x < end.c1 + 2; ++x) set(x, y);

    const std::vector<uint32_t> got = g.pixels();
    int wrong = 0;
    std::string first;
    for (int i = 0; i < 600 * 480; ++i)
      if ((got[i] == kRed) != want[i]) {
        if (wrong++ == 0) first = std::to_string(i % 600) + "," + std::to_string(i / 600);
      }
    EXPECT_EQ(wrong, 0) << name << ": first wrong pixel at " << first;
  }
}

TEST(Redraw, EmptyPlotWindowBoundsDoNotCrash) {
  // A user may type "nan" into a scaling dialog: every mapping then gives 0.
  Graph g;
  g.scale = UserScale{kNan, 10, -10, kInf};
  g.lists[LIST_P] = {{1, 1}, {2, 2}};
  g.draw();
  ASSERT_TRUE(g.image.valid());
  EXPECT_EQ(g.stray_colour(), "");
  expect_box(g.bounds(kRed), 0, 0, 1, 1, "everything at (0, 0)");
}

}  // namespace
}  // namespace graph
}  // namespace dravilo
