#include "graph/graph.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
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
  // q + 0.5 is exact in double for every float q that still has a fraction.
  const double qd = q;
  double v = qd > 0 ? std::floor(qd + 0.5) : std::ceil(qd - 0.5);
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
  const float q = scaled(y, pw.ymin, pw.ymax, h);
  if (std::isnan(q)) return 0;
  return to_pixel(q, h, true);
}

double inverse_column(const PlotWindow& pw, int w, int c) {
  return pw.xmin + c * (pw.xmax - pw.xmin) / w;
}

double inverse_row(const PlotWindow& pw, int h, int r) {
  return pw.ymax - r * (pw.ymax - pw.ymin) / h;
}

// --------------------------------------------------------------- drawing

namespace {

// One drawing pass on the image: a cairo context with antialiasing off,
// or none when drawing cannot start.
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
    // Square caps make a line cover both of its end pixels; bevel joins
    // keep the corners of a polyline from sticking out.
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_BEVEL);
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

  // A one-pixel line from pixel (c1, r1) to pixel (c2, r2), both included;
  // stroked by the caller.
  void segment(double c1, double r1, double c2, double r2) {
    cairo_move_to(cr_, c1 + 0.5, r1 + 0.5);
    cairo_line_to(cr_, c2 + 0.5, r2 + 0.5);
  }

  void line(double c1, double r1, double c2, double r2) {
    segment(c1, r1, c2, r2);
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

// One list: the lines first, as one path, then the squares, as one path
// of rectangles. Every mark of a list has the same opaque colour, so this
// gives the same pixels as drawing line and square point by point, and
// the lists still cover each other in drawing order.
void draw_list(Pass& p, const PlotWindow& pw, int w, int h, const PointList& list,
               uint32_t colour) {
  cairo_t* cr = p.cr();
  p.colour(colour);
  bool joined = false;  // the previous point was drawn
  int prev_c = 0, prev_r = 0;
  for (const Point& pt : list) {
    if (!std::isfinite(pt.t) || !std::isfinite(pt.y)) {
      joined = false;
      continue;
    }
    const int c = column(pw, w, pt.t), r = row(pw, h, pt.y);
    if (joined) p.segment(prev_c, prev_r, c, r);
    prev_c = c;
    prev_r = r;
    joined = true;
  }
  cairo_stroke(cr);
  for (const Point& pt : list) {
    if (!std::isfinite(pt.t) || !std::isfinite(pt.y)) continue;
    const int c = column(pw, w, pt.t), r = row(pw, h, pt.y);
    cairo_rectangle(cr, c - 2, r - 2, 4, 4);
  }
  cairo_fill(cr);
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
  Pass p(image);
  if (!p.cr()) return;
  for (int i = 0; i < 3; ++i) draw_list(p, pw, w, h, lists[i], kListColour[i]);
}

}  // namespace graph
}  // namespace dravilo
