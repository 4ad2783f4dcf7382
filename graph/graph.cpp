#include "graph/graph.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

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
  return true;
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
// blended: a pixel is either left alone or set to the list's colour.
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

  // The filled 4 x 4 square with top-left corner (c, r), clipped.
  void square(int c, int r) {
    const int x0 = std::max(c, 0), x1 = std::min(c + 4, w_);
    const int y0 = std::max(r, 0), y1 = std::min(r + 4, h_);
    for (int y = y0; y < y1; ++y) {
      uint32_t* p = row_ptr(y);
      for (int x = x0; x < x1; ++x) p[x] = rgb_;
    }
  }

  // A one-pixel line from pixel (c1, r1) to pixel (c2, r2), both ends
  // included. Along the longer direction every pixel is set; across it the
  // line moves to the nearest pixel, halves rounded away from the start,
  // so that a line and its reverse give the same pixels up to halves.
  // Only the part inside the image is walked.
  void line(int c1, int r1, int c2, int r2) {
    const long dx = c2 - c1, dy = r2 - r1;
    if (std::labs(dx) >= std::labs(dy))
      walk(c1, r1, dx, dy, w_, h_, false);
    else
      walk(r1, c1, dy, dx, h_, w_, true);
  }

 private:
  uint32_t* row_ptr(int y) const {
    return reinterpret_cast<uint32_t*>(data_ + static_cast<size_t>(y) * stride_);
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
        row_ptr(static_cast<int>(a))[b] = rgb_;
      else
        row_ptr(static_cast<int>(b))[a] = rgb_;
    }
  }

  cairo_surface_t* s_;
  unsigned char* data_;
  int stride_, w_, h_;
  uint32_t rgb_ = 0;
};

// One list, point by point: the line from the previous drawable point,
// then the point's square. A point that cannot be drawn breaks the line.
void draw_list(Raster& ras, const PlotWindow& pw, int w, int h, const PointList& list,
               uint32_t colour) {
  ras.colour(colour);
  bool joined = false;  // the previous point was drawn
  int prev_c = 0, prev_r = 0;
  for (const Point& pt : list) {
    if (!std::isfinite(pt.t) || !std::isfinite(pt.y)) {
      joined = false;
      continue;
    }
    const int c = column(pw, w, pt.t), r = row(pw, h, pt.y);
    if (joined) ras.line(prev_c, prev_r, c, r);
    ras.square(c - 2, r - 2);
    prev_c = c;
    prev_r = r;
    joined = true;
  }
}

}  // namespace

void redraw(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3], int w,
            int h) {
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
  draw_x_axis(image, pw, 0.0);
  draw_y_axis(image, pw, 0.0);
  Raster ras(image.surface());
  if (!ras.ok()) return;
  for (int i = 0; i < 3; ++i) draw_list(ras, pw, w, h, lists[i], kListColour[i]);
}

}  // namespace graph
}  // namespace dravilo
