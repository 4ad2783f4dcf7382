// Picking a point with the mouse, and the two cursors of "Réticule".
//
// Distances are measured in pixels of the graph image, with the graph's
// world-to-pixel mapping (column = (t - xmin) w / (xmax - xmin), row =
// h - (y - ymin) h / (ymax - ymin)) kept unrounded, so that a point is
// picked where it is drawn to within half a pixel. Only points drawn inside
// the image (columns 0..w, rows 0..h) and with finite t and y can be picked.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/readout_texts.h"
#include "base/types.h"

namespace dravilo {
namespace analysis {

// The point picked: list `curve` of the picker's curves, point `index` of
// that list, at `distance` pixels from the pointer.
struct Hit {
  size_t curve = 0;
  size_t index = 0;
  double distance = 0.0;
};

// Finds the point nearest to the pointer over several curves (P, A, S and
// the kept runs). set_curves indexes the lists once: a list sorted by time
// (the usual case) costs one scan and is then searched outward from the
// pointer's time in blocks of points whose bounding boxes are kept, so a
// query looks only at the blocks that may hold a point nearer than the best
// one found; any other list gets a sorted copy of its indices and is
// searched the same way. The lists must outlive the picker and not change
// without a call to set_curves or refresh.
class PointPicker {
 public:
  // Indexes `curves` (null entries are kept as empty curves, so that Hit
  // numbers stay those of the caller).
  void set_curves(const std::vector<const PointList*>& curves);
  // Catches up after points were appended to the lists (a run going on):
  // only the new points are looked at. A list that shrank is indexed anew.
  void refresh();

  // The nearest pickable point to pixel (px, py) within `max_distance`
  // pixels, for an image of w x h pixels showing window `pw`; none when no
  // point is that close. Ties go to the earlier curve, then the earlier
  // point.
  std::optional<Hit> nearest(const PlotWindow& pw, int w, int h, double px, double py,
                             double max_distance = std::numeric_limits<double>::infinity(),
                             size_t curve_limit = std::numeric_limits<size_t>::max()) const;
  // The same, but the first `preferred` curves (the current lists, before
  // the kept runs) win over the others unless a point of those is nearer
  // by more than `margin` pixels: a click on a curve drawn over a kept run
  // takes the curve.
  std::optional<Hit> nearest_preferring(const PlotWindow& pw, int w, int h, double px,
                                        double py, size_t preferred, double margin) const;

  // The read-out decimals of curve `curve` (time_decimals and
  // value_decimals of its list), chosen at the first request after the
  // curves were indexed or refreshed: a cursor drag scans no list.
  struct Decimals {
    int t = 3, y = 3;
  };
  Decimals decimals(size_t curve);

 private:
  // Points are taken in time order in blocks of kBlock, each with the
  // bounding box of its points: a query skips every block whose box lies
  // farther than the best point found so far.
  static constexpr size_t kBlock = 128;
  struct Box {
    double tmin = 0, tmax = 0, ymin = 0, ymax = 0;
    bool empty = true;  // no point with finite t and y
  };
  struct Curve {
    const PointList* list = nullptr;
    size_t checked = 0;         // points looked at by the index
    bool sorted = true;         // every t finite and non-decreasing so far
    std::vector<size_t> order;  // unsorted lists: finite-t indices by time
    std::vector<Box> boxes;
    bool have_decimals = false;
    Decimals decimals;
  };
  void index(Curve& c);
  void boxes_from(Curve& c, size_t first_block);
  std::vector<Curve> curves_;
};

// One-shot form of PointPicker for a single click.
std::optional<Hit> nearest_point(const std::vector<const PointList*>& curves,
                                 const PlotWindow& pw, int w, int h, double px, double py,
                                 double max_distance = std::numeric_limits<double>::infinity());

// Decimals that keep the precision of the data in the read-outs:
// - times: the fewest decimals, from 3 to 9, that write every t of the list
//   exactly (checked on up to 4096 points spread over the list): 3 (dec3)
//   for the whole-millisecond times of runs and files, 4 to 6 for captures
//   at 0.1 ms to 1 µs;
// - values: at least 3 decimals, more for a curve of small values, so that
//   the largest |y| shows at least four significant digits (0.05 V gives 5
//   decimals); at most 9.
int time_decimals(const PointList& list);
int value_decimals(const PointList& list);

// A cursor: the point it sits on, the name of its curve ("P", "A", "S" or a
// kept run's legend, as the caller shows it) and the decimals of its curve.
struct Cursor {
  std::string name;
  Point p;
  int t_decimals = 3;
  int y_decimals = 3;
};
// A cursor on point `index` of `list`, with that list's decimals (found
// by looking at the list), or with decimals already chosen.
Cursor make_cursor(const std::string& name, const PointList& list, size_t index);
Cursor make_cursor(const std::string& name, const PointList& list, size_t index,
                   const PointPicker::Decimals& decimals);

// The two cursors of "Réticule": a first click places cursor 1, the next
// cursor 2, the next cursor 1 again, and so on.
class CursorPair {
 public:
  // Places `c` and returns which cursor it became (0 for cursor 1, 1 for
  // cursor 2).
  int place(const Cursor& c);
  void clear();
  const std::optional<Cursor>& operator[](int i) const { return c_[size_t(i)]; }
  bool both() const { return c_[0] && c_[1]; }

 private:
  std::array<std::optional<Cursor>, 2> c_;
  int next_ = 0;
};

// The read-out box of the cursors, one text per line, with `sep` as the
// decimal separator (the words from `texts`, French by default):
//   "Curseur 1 (P) : t = 0.250 s ; y = 1.234"
//   "Curseur 2 (P) : t = 0.750 s ; y = 2.345"
//   "Δt = 0.500 s ; Δy = 1.111 ; 1/Δt = 2.000 Hz"
// The third line only when both cursors are placed; 1/Δt is "—" when
// Δt = 0. Δt and Δy take the larger decimals of the two cursors, 1/Δt the
// values' rule (four significant digits, at least 3 decimals). Empty when
// no cursor is placed.
std::vector<std::string> cursor_lines(const CursorPair& cursors, char sep = '.',
                                      const ReadoutTexts& texts = ReadoutTexts());
// The text "Copier les mesures du réticule" puts on the clipboard: the
// lines, each ended by "\n".
std::string cursor_text(const CursorPair& cursors, char sep = '.',
                        const ReadoutTexts& texts = ReadoutTexts());
// The label drawn at cursor `i` (0 or 1): "1 : 0.250 ; 1.234".
std::string cursor_mark(const CursorPair& cursors, int i, char sep = '.',
                        const ReadoutTexts& texts = ReadoutTexts());

}  // namespace analysis
}  // namespace dravilo
