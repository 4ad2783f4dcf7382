// The graph: maps the user scale to the plot window and world coordinates
// to pixels, and renders the axes and the three curves into an off-screen
// 24-bit image. No toolkit or display is needed.
//
// Pixel columns grow to the right from 0 at the left edge, rows grow
// downwards from 0 at the top edge. Drawing is done with antialiasing off,
// so every pixel is either the background or a drawing colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace dravilo {
namespace graph {

// Drawing colours as 0xRRGGBB, the way Image::pixel reports them.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kListColour[3] = {0xFF0000, 0x00FF00, 0x0000FF};  // P, A, S

// The off-screen graph image (a cairo RGB24 image surface).
class Image {
 public:
  Image() = default;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Replaces the image by a new one of w x h pixels (content unspecified
  // until drawn); false on failure, which leaves the previous image as it
  // was.
  bool create(int w, int h);
  // Exchanges the pictures (and what was drawn) of two images.
  void swap(Image& other);
  bool valid() const { return surface_ != nullptr; }
  // 0 when there is no image.
  int width() const;
  int height() const;
  // 0xRRGGBB of a pixel; 0 outside the image.
  uint32_t pixel(int x, int y) const;
  cairo_surface_t* surface() const { return surface_; }

  // What the last redraw or append drew, so that append can add to it.
  // create() forgets it.
  struct Drawn {
    bool valid = false;
    PlotWindow pw;
    size_t points[3] = {0, 0, 0};
    bool readable = false;
  };
  const Drawn& drawn() const { return drawn_; }
  Drawn& drawn() { return drawn_; }

 private:
  cairo_surface_t* surface_ = nullptr;
  Drawn drawn_;
};

// The user scale widened by a tenth of its width and height on each side.
PlotWindow plot_window(const UserScale& scale);

// World to pixel for an image of width w / height h. x is narrowed to
// single precision, scaled in double precision, narrowed to single
// precision and rounded to the nearest integer, halves away from zero.
// The row is h minus the rounded value, so ymin lies on row h and ymax on
// row 0. Results outside the 16-bit range are clamped into it. A window of
// zero width maps every x to column 0, one of zero height every y to row 0;
// a NaN coordinate also gives 0 (the redraw never draws such points).
int16_t column(const PlotWindow& pw, int w, double x);
int16_t row(const PlotWindow& pw, int h, double y);

// Pixel to world, in double precision and without rounding: column 0 gives
// xmin and column w gives xmax; row 0 gives ymax and row h gives ymin.
double inverse_column(const PlotWindow& pw, int w, int c);
double inverse_row(const PlotWindow& pw, int h, int r);

// The X axis at world y0: a black line across the whole image, ten
// graduations at xmin + (xmax - xmin) * i / 10 (i = 1..10), each seven
// pixels tall, and under each its dec3 label with its top-left corner three
// pixels below the axis. Nothing happens when the image is not valid.
void draw_x_axis(Image& image, const PlotWindow& pw, double y0);
// The Y axis at world x0: a black line down the whole image, ten
// graduations at ymin + (ymax - ymin) * i / 10, each seven pixels wide, and
// beside each its dec3 label ending three pixels left of the axis, its top
// on the graduation's row.
void draw_y_axis(Image& image, const PlotWindow& pw, double x0);

// The label font (the drawing surface's default font: "Sans 10", with
// antialiasing off). label_size gives the pixel width and height of a
// label; draw_label draws it black on an opaque white background of that
// size with its top-left corner at (x, y).
void label_size(const std::string& text, int& w, int& h);
void draw_label(Image& image, int x, int y, const std::string& text);

// The graph redraw: sets `pw` from the scale, and when w and h are both
// above 20 re-creates `image` at w x h and draws the white background, the
// X axis at y = 0, the Y axis at x = 0 and the lists P, A, S (lists[0..2])
// in red, green and blue: successive points of one list joined by one-pixel
// lines, each point a filled 4 x 4 square with top-left corner
// (column - 2, row - 2). A point with a NaN or infinite coordinate is not
// drawn and breaks the line. Smaller sizes leave the image as it was.
void redraw(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3], int w,
            int h);

// ------------------------------------------------------------ layers
//
// Everything drawn besides the axes and the lists P, A, S. A default
// Layers draws nothing, and a redraw with it gives exactly the picture of
// the redraw without layers. Drawing order: background, grid (readable
// mode), axes, `under` curves, lists P, A, S, `over` curves, segments,
// cursors, zoom rectangle, axis titles, legend, text box, mode label.

// An extra curve: drawn like a list (lines and squares) in its colour, or
// lines only when `marks` is false. `points` is not owned and must stay
// valid during the call; nullptr draws nothing.
struct Curve {
  const PointList* points = nullptr;
  uint32_t colour = kBlack;
  bool marks = true;
};

// A straight line between two world points (a tangent, a fit line),
// clipped to the image.
struct Segment {
  Point a, b;
  uint32_t colour = kBlack;
};

// A cross-hair: a horizontal and a vertical line through the world point,
// across the whole image, and `label` (may be empty) in the same colour on
// a white box, its top-left corner 4 pixels right of and below the point.
struct Cursor {
  Point at;
  uint32_t colour = kBlack;
  std::string label;
};

// A rectangle in pixels, corners included in either order.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct LegendEntry {
  std::string text;
  uint32_t colour = kBlack;
};

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// The readable display: round graduations (1, 2, 5 x 10^n), a light grid,
// labels with `decimal_separator`, and pen, marks and text that grow with
// the window (the sizes at 640 x 480 and below, twice them at 1280 x 960).
// Off, nothing of it is drawn.
struct Readable {
  bool on = false;
  std::string decimal_separator = ".";
};

struct Layers {
  std::vector<Curve> under;  // e.g. kept runs, in lighter tints
  std::vector<Curve> over;   // e.g. a model curve
  std::vector<Segment> segments;
  std::vector<Cursor> cursors;
  std::optional<PixelRect> zoom;  // a dashed black outline
  // Axis titles: the X title right-aligned at the right edge just above
  // the X axis, the Y title just right of the Y axis at the top.
  std::string x_title, y_title;
  std::vector<LegendEntry> legend;  // top-right corner, one line each
  std::vector<std::string> text_box;  // several lines, in `text_corner`
  Corner text_corner = Corner::BottomRight;
  std::string mode_label;  // top-left corner, e.g. the active tool
  Readable readable;

  // True when something is drawn over the lists (append draws it again).
  bool has_over_lists() const;
  // Only what is drawn under and with the lists (readable mode, `under`):
  // the base picture that overlay() draws the rest on.
  Layers base_part() const;
};

// Colours the layers use besides the list colours.
constexpr uint32_t kGridColour = 0xDCDCDC;

// `rgb` mixed with white: 0 gives rgb, 1 white. Kept runs use it for
// lighter tints of the list colours (0.5, 0.65, ...).
uint32_t tint(uint32_t rgb, double towards_white);

// Round graduations inside [lo, hi] (either order), by round_ticks:
// multiples of a step of 1, 2 or 5 x 10^n, the smallest such step giving at
// most `max_count` values, in increasing order. Empty for an empty or
// non-finite range.
std::vector<double> round_ticks(double lo, double hi, int max_count);

// A graduation's text with `decimals` decimals and `separator` in place of
// the decimal point; "0" rather than "-0".
std::string tick_text(double v, int decimals, const std::string& separator);

// Lists longer than this are drawn by pixel column: each run of successive
// points falling in one column is drawn as its first point, its lowest and
// highest points and its last point. Up to this length every point is drawn.
constexpr size_t kExactPoints = 32767;

// The redraw with layers. With a default Layers it is the redraw above,
// pixel for pixel.
void redraw(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3], int w,
            int h, const Layers& layers);

// Draws onto the existing image only the points that the lists gained
// since the last redraw or append (each joined to the list's previous last
// point), giving the same pixels as a full redraw with the same layers
// would. Over-list layers are drawn again on top. Returns false, drawing
// nothing, when a full redraw is needed instead: no earlier drawing, the
// plot window of `scale` differs from the drawn one, a list got shorter, or
// the readable mode changed. The earlier points and every layer must be
// those of the last drawing (a layer that changed needs a redraw), and
// under-layer colours must differ from the list colours. Lists longer than
// kExactPoints get their new points drawn one by one, which a full redraw
// would thin out by column.
bool append(Image& image, PlotWindow& pw, const UserScale& scale, const PointList lists[3],
            const Layers& layers = Layers());

// For pointer moves over long lists: `base` drawn once by redraw with
// layers.base_part(), then for each change of the over-list layers
// overlay() makes `out` a copy of `base` with them drawn on top, the same
// pixels as a full redraw with `layers`, without drawing any point of the
// lists again. `out` also takes what `base` drew, so that append works on
// it. False, leaving `out` as it was, when `base` holds no drawing or the
// copy cannot be made.
bool overlay(Image& out, const Image& base, const Layers& layers);

// ------------------------------------------------------------ side panel
//
// The boxes of the results beside the graph rather than over its curves:
// a panel at the right of the picture, the graph drawn narrower at its
// left (so that its pixels map the world as in a graph of that width).

// The panel's width for `lines` in a picture w pixels wide: the widest
// line and a margin, at most half the picture; 0 when there is no line.
// The text is that of the layers' boxes (larger in the readable display).
int side_panel_width(const std::vector<std::string>& lines, const Readable& readable, int w,
                     int h);

// Makes `out` a w x plot-height picture: `plot` at its left, then a light
// grey line and a white panel holding `lines` from the top (an empty line
// as a gap), each line cut at the panel's edge. False, leaving `out` as it
// was, when `plot` is not valid or w is not wider than it.
bool compose_side_panel(Image& out, const Image& plot, int w, const std::vector<std::string>& lines,
                        const Readable& readable);

// The colour of the line between the graph and the panel.
constexpr uint32_t kPanelRuleColour = 0xA0A0A0;

}  // namespace graph
}  // namespace dravilo
