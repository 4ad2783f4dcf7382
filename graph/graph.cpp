#include "graph/graph.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "base/ticks.h"
#include "base/numtext.h"

namespace dravilo {
namespace graph {

// ---------------------------------------------------------------- image

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

bool Image::create(int w, int h) {
  if (w <= 0 || h <= 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = s;
  drawn_ = Drawn();
  return true;
}

void Image::swap(Image& other) {
  std::swap(surface_, other.surface_);
  std::swap(drawn_, other.drawn_);
}

int Image::width() const { return surface_ ? cairo_image_surface_get_width(surface_) : 0; }

int Image::height() const { return surface_ ? cairo_image_surface_get_height(surface_) : 0; }

uint32_t Image::pixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  uint32_t v;
  const unsigned char* p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  std::memcpy(&v, p, sizeof v);
  return v & 0xFFFFFF;  // RGB24 keeps 0xXXRRGGBB in native order
}

// --------------------------------------------------------------- scaling

PlotWindow plot_window(const UserScale& s) {
  const double mx = std::fabs((s.maxx - s.minx) / 10);
  const double my = std::fabs((s.maxy - s.miny) / 10);
  PlotWindow pw;
  pw.xmin = s.minx - mx;
  pw.xmax = s.maxx + mx;
  pw.ymin = s.miny - my;
  pw.ymax = s.maxy + my;
  return pw;
}

namespace {

// Rounds q to the nearest integer, halves away from zero, and brings the
// result into the 16-bit range; `offset - rounded q` when `flip` (rows).
// A NaN q gives 0.
int16_t to_pixel(float q, int offset, bool flip) {
  if (std::isnan(q)) return 0;
  // Far outside the 16-bit range either way: clamp before converting.
  // Within it, q + 0.5 is exact in double for every float q that still
  // has a fraction, and truncation is floor for the positive values.
  double qd = q;
  if (qd > 1e6) qd = 1e6;
  if (qd < -1e6) qd = -1e6;
  long v = qd > 0 ? static_cast<long>(qd + 0.5) : -static_cast<long>(0.5 - qd);
  if (flip) v = offset - v;
  if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(v);
}

// (v - lo) * size / (hi - lo) with v narrowed to single precision first,
// the product and quotient in double, the result narrowed to single.
float scaled(double v, double lo, double hi, int size) {
  const float vf = static_cast<float>(v);
  return static_cast<float>((static_cast<double>(vf) - lo) * size / (hi - lo));
}

}  // namespace

int16_t column(const PlotWindow& pw, int w, double x) {
  // A window of zero width would divide by zero: every x is put on the
  // left edge instead.
  if (pw.xmax - pw.xmin == 0) return 0;
  return to_pixel(scaled(x, pw.xmin, pw.xmax, w), 0, false);
}

int16_t row(const PlotWindow& pw, int h, double y) {
  if (pw.ymax - pw.ymin == 0) return 0;
  return to_pixel(scaled(y, pw.ymin, pw.ymax, h), h, true);
}

double inverse_column(const PlotWindow& pw, int w, int c) {
  return pw.xmin + c * (pw.xmax - pw.xmin) / w;
}

double inverse_row(const PlotWindow& pw, int h, int r) {
  return pw.ymax - r * (pw.ymax - pw.ymin) / h;
}

// --------------------------------------------------------------- drawing

namespace {

// One drawing pass on the image, for the background, the axes and the
// labels: a cairo context with antialiasing off, or none when drawing
// cannot start.
class Pass {
 public:
  explicit Pass(Image& image) {
    if (!image.valid()) return;
    cr_ = cairo_create(image.surface());
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
      cairo_destroy(cr_);
      cr_ = nullptr;
      return;
    }
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr_, 1.0);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
  }
  ~Pass() {
    if (layout_) g_object_unref(layout_);
    if (cr_) {
      cairo_surface_flush(cairo_get_target(cr_));
      cairo_destroy(cr_);
    }
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  cairo_t* cr() const { return cr_; }

  void colour(uint32_t rgb) {
    cairo_set_source_rgb(cr_, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
  }

  // A one-pixel line from pixel (c1, r1) to pixel (c2, r2), both included:
  // drawn through the pixel centres, the square caps reaching the outer
  // edges of the end pixels.
  void line(double c1, double r1, double c2, double r2) {
    cairo_move_to(cr_, c1 + 0.5, r1 + 0.5);
    cairo_line_to(cr_, c2 + 0.5, r2 + 0.5);
    cairo_stroke(cr_);
  }

  PangoLayout* layout() {
    if (!layout_) layout_ = make_layout(cr_);
    return layout_;
  }

  // Black text on a white box the size of the text, top-left at (x, y).
  void label(double x, double y, const std::string& text) {
    PangoLayout* l = layout();
    pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    colour(kWhite);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
    colour(kBlack);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l);
    cairo_new_path(cr_);
  }

  static PangoLayout* make_layout(cairo_t* cr) {
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    PangoLayout* l = pango_cairo_create_layout(cr);
    PangoFontDescription* fd = pango_font_description_from_string(kLabelFont);
    pango_layout_set_font_description(l, fd);
    pango_font_description_free(fd);
    return l;
  }

  static constexpr const char* kLabelFont = "Sans 10";

 private:
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
};

}  // namespace

void label_size(const std::string& text, int& w, int& h) {
  // Measured on a scratch surface with the same font options as drawing.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(s);
  PangoLayout* l = Pass::make_layout(cr);
  pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));
  pango_layout_get_pixel_size(l, &w, &h);
  g_object_unref(l);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

void draw_label(Image& image, int x, int y, const std::string& text) {
  Pass p(image);
  if (!p.cr()) return;
  p.label(x, y, text);
}

void draw_x_axis(Image& image, const PlotWindow& pw, double y0) {
  Pass p(image);
  if (!p.cr()) return;
  const int w = image.width(), h = image.height();
  const int r = row(pw, h, y0);
  p.colour(kBlack);
  p.line(column(pw, w, pw.xmin), r, column(pw, w, pw.xmax), r);
  for (int i = 1; i <= 10; ++i) {
    const double v = pw.xmin + (pw.xmax - pw.xmin) * i / 10;
    const int c = column(pw, w, v);
    p.colour(kBlack);
    p.line(c, r - 3, c, r + 3);
    p.label(c, r + 3, dec3(v));
  }
}

void draw_y_axis(Image& image, const PlotWindow& pw, double x0) {
  Pass p(image);
  if (!p.cr()) return;
  const int w = image.width(), h = image.height();
  const int c = column(pw, w, x0);
  p.colour(kBlack);
  p.line(c, row(pw, h, pw.ymin), c, row(pw, h, pw.ymax));
  PangoLayout* l = p.layout();
  for (int i = 1; i <= 10; ++i) {
    const double v = pw.ymin + (pw.ymax - pw.ymin) * i / 10;
    const int r = row(pw, h, v);
    p.colour(kBlack);
    p.line(c - 3, r, c + 3, r);
    const std::string text = dec3(v);
    pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    p.label(c - tw - 3, r, text);
  }
}

namespace {

// Direct access to the pixels of an RGB24 surface, for the curves: with
// tens of thousands of points per list, building and stroking cairo paths
// costs far more than setting the few pixels each mark covers. Nothing is
// blended: a pixel is either left alone or set to the drawing colour.
class Raster {
 public:
  explicit Raster(cairo_surface_t* s)
      : s_(s),
        data_(cairo_image_surface_get_data(s)),
        stride_(cairo_image_surface_get_stride(s)),
        w_(cairo_image_surface_get_width(s)),
        h_(cairo_image_surface_get_height(s)) {
    cairo_surface_flush(s_);
  }
  ~Raster() { cairo_surface_mark_dirty(s_); }
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;

  bool ok() const { return data_ != nullptr; }
  void colour(uint32_t rgb) { rgb_ = rgb; }
  // Line thickness and mark size in pixels (1 and 4 by default).
  void pen(int pen, int mark) {
    pen_ = pen;
    mark_ = mark;
  }
  // Pixels already holding one of these colours are left alone: what a
  // list drawn later would cover anyway when points are added afterwards.
  void protect(const uint32_t* colours, int n) {
    nprot_ = n;
    for (int i = 0; i < n; ++i) prot_[i] = colours[i];
  }

  // The filled mark around pixel (c, r): for size 4 the 4 x 4 square with
  // top-left corner (c - 2, r - 2). Clipped.
  void square(int c, int r) {
    c -= mark_ / 2;
    r -= mark_ / 2;
    const int x0 = std::max(c, 0), x1 = std::min(c + mark_, w_);
    const int y0 = std::max(r, 0), y1 = std::min(r + mark_, h_);
    for (int y = y0; y < y1; ++y) {
      uint32_t* p = row_ptr(y);
      for (int x = x0; x < x1; ++x) set(p[x]);
    }
  }

  // A line from pixel (c1, r1) to pixel (c2, r2), both ends included, one
  // pixel thick for pen 1. Along the longer direction every pixel is set;
  // across it the line moves to the nearest pixel, halves rounded away
  // from the start, so that a line and its reverse give the same pixels up
  // to halves. Thicker pens repeat it side by side across the longer
  // direction. Only the part inside the image is walked.
  void line(int c1, int r1, int c2, int r2) {
    const long dx = c2 - c1, dy = r2 - r1;
    for (int o = -(pen_ - 1) / 2; o <= pen_ / 2; ++o) {
      if (std::labs(dx) >= std::labs(dy))
        walk(c1, r1 + o, dx, dy, w_, h_, false);
      else
        walk(r1, c1 + o, dy, dx, h_, w_, true);
    }
  }

 private:
  uint32_t* row_ptr(int y) const {
    return reinterpret_cast<uint32_t*>(data_ + static_cast<size_t>(y) * stride_);
  }

  void set(uint32_t& px) {
    if (nprot_) {
      const uint32_t v = px & 0xFFFFFF;
      for (int i = 0; i < nprot_; ++i)
        if (v == prot_[i]) return;
    }
    px = rgb_;
  }

  // Walks the major coordinate from a0 by da (|da| >= |db|), the minor
  // from b0; `na` and `nb` are the image's extent along each, `swapped`
  // when the major coordinate is the row.
  void walk(long a0, long b0, long da, long db, long na, long nb, bool swapped) {
    const long sa = da < 0 ? -1 : 1, sb = db < 0 ? -1 : 1;
    const long n = da * sa, m = db * sb;  // |da|, |db|
    // Step i lies at a0 + sa*i; keep the steps inside [0, na).
    long lo = 0, hi = n;
    if (sa > 0) {
      lo = std::max(lo, -a0);
      hi = std::min(hi, na - 1 - a0);
    } else {
      lo = std::max(lo, a0 - (na - 1));
      hi = std::min(hi, a0);
    }
    for (long i = lo; i <= hi; ++i) {
      // Nearest minor offset: round(i * m / n), halves up.
      const long off = n == 0 ? 0 : (2 * i * m + n) / (2 * n);
      const long b = b0 + sb * off;
      if (b < 0 || b >= nb) continue;
      const long a = a0 + sa * i;
      if (swapped)
        set(row_ptr(static_cast<int>(a))[b]);
      else
        set(row_ptr(static_cast<int>(b))[a]);
    }
  }

  cairo_surface_t* s_;
  unsigned char* data_;
  int stride_, w_, h_;
  uint32_t rgb_ = 0;
  int pen_ = 1, mark_ = 4;
  uint32_t prot_[3] = {0, 0, 0};
  int nprot_ = 0;
};

// Draws a list point by point: the line from the previous drawable point,
// then the point's mark. A point that cannot be drawn breaks the line.
// `joined`, `prev_c` and `prev_r` carry the previous point across calls.
struct Tracer {
  Raster& ras;
  const PlotWindow& pw;
  int w, h;
  bool marks = true;
  bool joined = false;  // the previous point was drawn
  int prev_c = 0, prev_r = 0;

  void point(const Point& pt) {
    if (!std::isfinite(pt.t) || !std::isfinite(pt.y)) {
      joined = false;
      return;
    }
    at(column(pw, w, pt.t), row(pw, h, pt.y));
  }
  void at(int c, int r) {
    if (joined) ras.line(prev_c, prev_r, c, r);
    if (marks) ras.square(c, r);
    prev_c = c;
    prev_r = r;
    joined = true;
  }
};

inline bool finite(const Point& p) { return std::isfinite(p.t) && std::isfinite(p.y); }

// Points [from, end) of a list, every one of them.
void trace_exact(Tracer& tr, const PointList& list, size_t from) {
  for (size_t i = from; i < list.size(); ++i) tr.point(list[i]);
}

// Floats in an order-preserving integer form, to search them one by one.
int32_t float_key(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i >= 0 ? i : -(i & 0x7FFFFFFF);
}

float key_float(int32_t k) {
  const uint32_t u = k >= 0 ? static_cast<uint32_t>(k) : (static_cast<uint32_t>(-k) | 0x80000000u);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Widens [lo, hi] (both keys of floats in column c) as far as the column
// stays c. column() depends on t only through its value narrowed to single
// precision, and is monotone in it, so every float between two floats of
// column c lies in column c too: the run test below needs no mapping.
void column_span(const PlotWindow& pw, int w, int c, int32_t& lo, int32_t& hi) {
  constexpr int32_t kMaxKey = 0x7F7FFFFF;  // the largest finite float
  auto in = [&](int64_t k) {
    return k >= -kMaxKey && k <= kMaxKey && column(pw, w, key_float(static_cast<int32_t>(k))) == c;
  };
  for (int dir : {1, -1}) {
    int64_t good = dir > 0 ? hi : lo, step = 1;
    while (step < (int64_t(1) << 32) && in(good + dir * step)) {
      good += dir * step;
      step *= 2;
    }
    for (step /= 2; step >= 1; step /= 2)
      if (in(good + dir * step)) good += dir * step;
    (dir > 0 ? hi : lo) = static_cast<int32_t>(good);
  }
}

// A long list by pixel column: each run of successive drawable points that
// fall in one column is drawn as its first, lowest, highest and last
// points, in list order. The lines between them cover the same column span
// as the lines between all the run's points; only marks inside the span
// are left out, and at these densities the span is filled anyway.
void trace_by_column(Tracer& tr, const PointList& list) {
  const size_t n = list.size();
  int32_t span_lo = 1, span_hi = 0;  // floats known to be in column c
  int c = 0;
  size_t i = 0;
  while (i < n) {
    if (!finite(list[i])) {
      tr.joined = false;
      ++i;
      continue;
    }
    int32_t k = float_key(static_cast<float>(list[i].t));
    if (k < span_lo || k > span_hi) {
      c = column(tr.pw, tr.w, list[i].t);
      span_lo = span_hi = k;
      column_span(tr.pw, tr.w, c, span_lo, span_hi);
    }
    size_t first = i, lo = i, hi = i, last = i;
    for (++i; i < n && finite(list[i]); ++i) {
      k = float_key(static_cast<float>(list[i].t));
      if (k < span_lo || k > span_hi) break;
      if (list[i].y < list[lo].y) lo = i;
      if (list[i].y > list[hi].y) hi = i;
      last = i;
    }
    size_t keep[4] = {first, std::min(lo, hi), std::max(lo, hi), last};
    size_t prev = n;
    for (size_t j : keep) {
      if (j == prev) continue;
      prev = j;
      tr.at(c, row(tr.pw, tr.h, list[j].y));
    }
  }
}

void trace_list(Tracer& tr, const PointList& list) {
  if (list.size() > kExactPoints)
    trace_by_column(tr, list);
  else
    trace_exact(tr, list, 0);
}

// Sizes of the readable display for a w x h image.
struct Sizes {
  int pen = 1, mark = 4, font = 10, tick = 3;
  bool readable = false;
};

Sizes sizes_for(const Layers& layers, int w, int h) {
  Sizes z;
  if (!layers.readable.on) return z;
  const double s = std::max(1.0, std::min(w / 640.0, h / 480.0));
  z.readable = true;
  z.pen = std::max(2, static_cast<int>(std::lround(2 * s)));
  z.mark = 2 * z.pen + 2;
  z.font = static_cast<int>(std::lround(11 * s));
  z.tick = static_cast<int>(std::lround(4 * s));
  return z;
}

}  // namespace

// ----------------------------------------------------------------- layers

bool Layers::has_over_lists() const {
  return !over.empty() || !segments.empty() || !cursors.empty() || zoom || !x_title.empty() ||
         !y_title.empty() || !legend.empty() || !text_box.empty() || !mode_label.empty();
}

Layers Layers::base_part() const {
  Layers b;
  b.readable = readable;
  b.under = under;
  return b;
}

uint32_t tint(uint32_t rgb, double f) {
  f = std::min(1.0, std::max(0.0, f));
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double c = (rgb >> shift) & 0xFF;
    out |= static_cast<uint32_t>(std::lround(c + (255 - c) * f)) << shift;
  }
  return out;
}

// The graduation rules are those of base/ticks.h (header-only), so that
// the read-outs and the axes agree.
std::vector<double> round_ticks(double lo, double hi, int max_count) {
  return ::dravilo::round_ticks(lo, hi, max_count);
}

std::string tick_text(double v, int decimals, const std::string& separator) {
  std::string s = fixed_text(v, std::max(0, std::min(decimals, 15)));
  // "-0", "-0.00": a graduation at zero has no sign.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s.replace(dot, 1, separator);
  return s;
}

namespace {

// Text drawing for the layers, in a given font size and colour.
class Writer {
 public:
  Writer(cairo_t* cr, int size) : cr_(cr) {
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    layout_ = pango_cairo_create_layout(cr);
    PangoFontDescription* fd = pango_font_description_from_string("Sans");
    pango_font_description_set_size(fd, size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, fd);
    pango_font_description_free(fd);
  }
  ~Writer() { g_object_unref(layout_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void size(const std::string& text, int& w, int& h) {
    pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
    pango_layout_get_pixel_size(layout_, &w, &h);
  }
  // Text in `rgb` with its top-left corner at (x, y), on a white box the
  // size of the text unless `box` is false.
  void text(int x, int y, const std::string& text, uint32_t rgb, bool box = true) {
    int w = 0, h = 0;
    size(text, w, h);
    if (box) fill(x, y, w, h, kWhite);
    set_colour(rgb);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout_);
    cairo_new_path(cr_);
  }
  void fill(int x, int y, int w, int h, uint32_t rgb) {
    set_colour(rgb);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }
  // A one-pixel outline around the box (x, y, w, h), inside it.
  void frame(int x, int y, int w, int h, uint32_t rgb) {
    fill(x, y, w, 1, rgb);
    fill(x, y + h - 1, w, 1, rgb);
    fill(x, y, 1, h, rgb);
    fill(x + w - 1, y, 1, h, rgb);
  }

 private:
  void set_colour(uint32_t rgb) {
    cairo_set_source_rgb(cr_, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
  }
  cairo_t* cr_;
  PangoLayout* layout_;
};

// The readable axes: grid lines at round graduations, the axes through the
// origin (kept inside the picture so their labels stay readable), ticks
// and labels with the chosen decimal separator.
void draw_readable_axes(Image& image, const PlotWindow& pw, const Sizes& z, const Readable& rd) {
  Pass p(image);
  if (!p.cr()) return;
  Writer wr(p.cr(), z.font);
  const int w = image.width(), h = image.height();
  const int dx = tick_decimals(round_step(pw.xmin, pw.xmax, std::max(2, w / 80)));
  const int dy = tick_decimals(round_step(pw.ymin, pw.ymax, std::max(2, h / 50)));
  const std::vector<double> xs = round_ticks(pw.xmin, pw.xmax, std::max(2, w / 80));
  const std::vector<double> ys = round_ticks(pw.ymin, pw.ymax, std::max(2, h / 50));
  for (double v : xs) wr.fill(column(pw, w, v), 0, 1, h, kGridColour);
  for (double v : ys) wr.fill(0, row(pw, h, v), w, 1, kGridColour);
  const int th = std::max(1, z.pen / 2);
  int lw = 0, lh = 0;
  wr.size("0", lw, lh);
  const int ar = std::max(0, std::min<int>(row(pw, h, 0.0), h - lh - z.tick - 2));
  int widest = 0;
  for (double v : ys) {
    int tw = 0, t_h = 0;
    wr.size(tick_text(v, dy, rd.decimal_separator), tw, t_h);
    widest = std::max(widest, tw);
  }
  const int ac = std::min(w - 1, std::max<int>(column(pw, w, 0.0), widest + z.tick + 2));
  wr.fill(0, ar, w, th, kBlack);
  wr.fill(ac, 0, th, h, kBlack);
  for (double v : xs) {
    const int c = column(pw, w, v);
    wr.fill(c, ar - z.tick, th, 2 * z.tick + th, kBlack);
    if (v == 0) continue;
    const std::string t = tick_text(v, dx, rd.decimal_separator);
    int tw = 0, t_h = 0;
    wr.size(t, tw, t_h);
    wr.text(c - tw / 2, ar + z.tick + th + 1, t, kBlack);
  }
  for (double v : ys) {
    const int r = row(pw, h, v);
    wr.fill(ac - z.tick, r, 2 * z.tick + th, th, kBlack);
    if (v == 0) continue;
    const std::string t = tick_text(v, dy, rd.decimal_separator);
    int tw = 0, t_h = 0;
    wr.size(t, tw, t_h);
    // Centred on the graduation, but kept inside the picture.
    wr.text(ac - z.tick - 1 - tw, std::max(0, std::min(h - t_h, r - t_h / 2)), t, kBlack);
  }
}

// The layers drawn over the lists.
void draw_over(Image& image, const PlotWindow& pw, const Sizes& z, const Layers& L) {
  const int w = image.width(), h = image.height();
  {
    Raster ras(image.surface());
    if (!ras.ok()) return;
    ras.pen(z.pen, z.mark);
    for (const Curve& cv : L.over) {
      if (!cv.points) continue;
      ras.colour(cv.colour);
      Tracer tr{ras, pw, w, h, cv.marks};
      trace_list(tr, *cv.points);
    }
    for (const Segment& sg : L.segments) {
      if (!finite(sg.a) || !finite(sg.b)) continue;
      ras.colour(sg.colour);
      ras.line(column(pw, w, sg.a.t), row(pw, h, sg.a.y), column(pw, w, sg.b.t),
               row(pw, h, sg.b.y));
    }
    ras.pen(std::max(1, z.pen / 2), z.mark);
    for (const Cursor& cu : L.cursors) {
      if (!finite(cu.at)) continue;
      ras.colour(cu.colour);
      const int c = column(pw, w, cu.at.t), r = row(pw, h, cu.at.y);
      ras.line(0, r, w - 1, r);
      ras.line(c, 0, c, h - 1);
    }
    if (L.zoom) {
      // Dashed: four pixels on, four off, along each side.
      ras.pen(1, 1);
      ras.colour(kBlack);
      const int x0 = std::min(L.zoom->x0, L.zoom->x1), x1 = std::max(L.zoom->x0, L.zoom->x1);
      const int y0 = std::min(L.zoom->y0, L.zoom->y1), y1 = std::max(L.zoom->y0, L.zoom->y1);
      for (int x = x0; x <= x1; x += 8) {
        ras.line(x, y0, std::min(x + 3, x1), y0);
        ras.line(x, y1, std::min(x + 3, x1), y1);
      }
      for (int y = y0; y <= y1; y += 8) {
        ras.line(x0, y, x0, std::min(y + 3, y1));
        ras.line(x1, y, x1, std::min(y + 3, y1));
      }
    }
  }
  Pass p(image);
  if (!p.cr()) return;
  Writer wr(p.cr(), z.font);
  for (const Cursor& cu : L.cursors) {
    if (!finite(cu.at) || cu.label.empty()) continue;
    wr.text(column(pw, w, cu.at.t) + 4, row(pw, h, cu.at.y) + 4, cu.label, cu.colour);
  }
  int tw = 0, th = 0;
  if (!L.x_title.empty()) {
    wr.size(L.x_title, tw, th);
    const int r = std::max(0, std::min(h - th, static_cast<int>(row(pw, h, 0.0)) - th - 3));
    wr.text(w - tw - 3, r, L.x_title, kBlack);
  }
  if (!L.y_title.empty()) {
    wr.size(L.y_title, tw, th);
    const int c = std::max(0, std::min(w - tw, static_cast<int>(column(pw, w, 0.0)) + 5));
    wr.text(c, 2, L.y_title, kBlack);
  }
  // Boxes of lines: white, framed in black, 4 pixels of padding.
  auto box = [&](const std::vector<std::string>& lines, const std::vector<uint32_t>* swatches,
                 Corner corner) {
    const int sw = swatches ? 6 * z.pen + 12 : 0;  // swatch line and gap
    int bw = 0, bh = 0, lh = 0;
    for (const std::string& t : lines) {
      wr.size(t.empty() ? " " : t, tw, th);
      bw = std::max(bw, tw);
      bh += th;
      lh = std::max(lh, th);
    }
    bw += sw + 8;
    bh += 8;
    const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
    const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
    const int x = right ? w - bw - 4 : 4, y = bottom ? h - bh - 4 : 4;
    wr.fill(x, y, bw, bh, kWhite);
    wr.frame(x, y, bw, bh, kBlack);
    int ty = y + 4;
    for (size_t i = 0; i < lines.size(); ++i) {
      wr.size(lines[i].empty() ? " " : lines[i], tw, th);
      if (swatches) wr.fill(x + 4, ty + th / 2 - z.pen / 2, 6 * z.pen + 6, z.pen, (*swatches)[i]);
      wr.text(x + 4 + sw, ty, lines[i], kBlack, false);
      ty += th;
    }
  };
  if (!L.legend.empty()) {
    std::vector<std::string> lines;
    std::vector<uint32_t> colours;
    for (const LegendEntry& e : L.legend) {
      lines.push_back(e.text);
      colours.push_back(e.colour);
    }
    box(lines, &colours, Corner::TopRight);
  }
  if (!L.text_box.empty()) box(L.text_box, nullptr, L.text_corner);
  if (!L.mode_label.empty()) box({L.mode_label}, nullptr, Corner::TopLeft);
}

// The lists from the given point counts on (0: the whole lists), with the
// colours of later lists protected when only adding points.
void draw_lists(Image& image, const PlotWindow& pw, const Sizes& z, const PointList lists[3],
                const size_t* from) {
  const int w = image.width(), h = image.height();
  Raster ras(image.surface());
  if (!ras.ok()) return;
  ras.pen(z.pen, z.mark);
  for (int i = 0; i < 3; ++i) {
    ras.colour(kListColour[i]);
    Tracer tr{ras, pw, w, h};
    if (!from) {
      trace_list(tr, lists[i]);
      continue;
    }
    ras.protect(kListColour + i + 1, 2 - i);
    // Start from the last point drawn so that the first new point is
    // joined to it; it and its mark are drawn again, which changes
    // nothing. A non-drawable last point breaks the line as before.
    size_t k = from[i];
    if (k > 0) --k;
    trace_exact(tr, lists[i], k);
  }
}

}  // namespace

void redraw(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3], int w,
            int h) {
  redraw(image, pw, scale, lists, w, h, Layers());
}

void redraw(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3], int w,
            int h, const Layers& layers) {
  pw = plot_window(scale);
  if (w <= 20 || h <= 20) return;
  if (!image.create(w, h)) return;
  {
    Pass p(image);
    if (!p.cr()) return;
    p.colour(kWhite);
    cairo_rectangle(p.cr(), 0, 0, w, h);
    cairo_fill(p.cr());
  }
  const Sizes z = sizes_for(layers, w, h);
  if (z.readable) {
    draw_readable_axes(image, pw, z, layers.readable);
  } else {
    draw_x_axis(image, pw, 0.0);
    draw_y_axis(image, pw, 0.0);
  }
  {
    Raster ras(image.surface());
    if (!ras.ok()) return;
    ras.pen(z.pen, z.mark);
    for (const Curve& cv : layers.under) {
      if (!cv.points) continue;
      ras.colour(cv.colour);
      Tracer tr{ras, pw, w, h, cv.marks};
      trace_list(tr, *cv.points);
    }
  }
  draw_lists(image, pw, z, lists, nullptr);
  if (layers.has_over_lists()) draw_over(image, pw, z, layers);
  Image::Drawn& d = image.drawn();
  d.valid = true;
  d.pw = pw;
  d.readable = z.readable;
  for (int i = 0; i < 3; ++i) d.points[i] = lists[i].size();
}

bool append(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3],
            const Layers& layers) {
  Image::Drawn& d = image.drawn();
  const PlotWindow now = plot_window(scale);
  if (!image.valid() || !d.valid || d.readable != layers.readable.on) return false;
  // Compared bit for bit: any change of the window moves every point.
  if (std::memcmp(&now, &d.pw, sizeof now) != 0) return false;
  for (int i = 0; i < 3; ++i)
    if (lists[i].size() < d.points[i]) return false;
  pw = now;
  const Sizes z = sizes_for(layers, image.width(), image.height());
  draw_lists(image, pw, z, lists, d.points);
  if (layers.has_over_lists()) draw_over(image, pw, z, layers);
  for (int i = 0; i < 3; ++i) d.points[i] = lists[i].size();
  return true;
}

bool overlay(Image& out, const Image& base, const Layers& layers) {
  if (!base.valid() || !base.drawn().valid || &out == &base) return false;
  const int w = base.width(), h = base.height();
  Image copy;
  if (!copy.create(w, h)) return false;
  cairo_surface_flush(base.surface());
  cairo_surface_flush(copy.surface());
  const unsigned char* from = cairo_image_surface_get_data(base.surface());
  unsigned char* to = cairo_image_surface_get_data(copy.surface());
  const int fs = cairo_image_surface_get_stride(base.surface());
  const int ts = cairo_image_surface_get_stride(copy.surface());
  if (!from || !to) return false;
  for (int y = 0; y < h; ++y)
    std::memcpy(to + static_cast<size_t>(y) * ts, from + static_cast<size_t>(y) * fs,
                static_cast<size_t>(w) * 4);
  cairo_surface_mark_dirty(copy.surface());
  out.swap(copy);
  out.drawn() = base.drawn();
  if (layers.has_over_lists()) draw_over(out, out.drawn().pw, sizes_for(layers, w, h), layers);
  return true;
}

// ------------------------------------------------------------ side panel

namespace {
constexpr int kPanelMargin = 8;
int panel_font(const Readable& r, int w, int h) {
  Layers l;
  l.readable = r;
  return sizes_for(l, w, h).font;
}
}  // namespace

int side_panel_width(const std::vector<std::string>& lines, const Readable& readable, int w,
                     int h) {
  if (lines.empty()) return 0;
  Image probe;
  if (!probe.create(1, 1)) return 0;
  Pass p(probe);
  if (!p.cr()) return 0;
  Writer wr(p.cr(), panel_font(readable, w, h));
  int widest = 0;
  for (const std::string& t : lines) {
    int tw = 0, th = 0;
    wr.size(t.empty() ? " " : t, tw, th);
    widest = std::max(widest, tw);
  }
  return std::min(w / 2, widest + 2 * kPanelMargin + 1);
}

bool compose_side_panel(Image& out, const Image& plot, int w, const std::vector<std::string>& lines,
                        const Readable& readable) {
  if (!plot.valid() || w <= plot.width()) return false;
  const int pw = plot.width(), h = plot.height();
  Image img;
  if (!img.create(w, h)) return false;
  {
    Pass p(img);
    if (!p.cr()) return false;
    cairo_set_source_rgb(p.cr(), 1, 1, 1);
    cairo_rectangle(p.cr(), 0, 0, w, h);
    cairo_fill(p.cr());
    cairo_set_source_surface(p.cr(), plot.surface(), 0, 0);
    cairo_rectangle(p.cr(), 0, 0, pw, h);
    cairo_fill(p.cr());
    Writer wr(p.cr(), panel_font(readable, w, h));
    wr.fill(pw, 0, 1, h, kPanelRuleColour);
    cairo_rectangle(p.cr(), pw + 1, 0, w - pw - 1, h);
    cairo_clip(p.cr());
    int y = kPanelMargin;
    for (const std::string& t : lines) {
      int tw = 0, th = 0;
      wr.size(t.empty() ? " " : t, tw, th);
      if (!t.empty()) wr.text(pw + 1 + kPanelMargin, y, t, kBlack, false);
      y += th;
      if (y > h) break;
    }
    cairo_reset_clip(p.cr());
  }
  img.drawn() = plot.drawn();
  out.swap(img);
  return true;
}

}  // namespace graph
}  // namespace dravilo
