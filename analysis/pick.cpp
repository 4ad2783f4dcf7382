/*
 * Indexes curves by time into blocks with bounding boxes, finds the point nearest to a pixel, and
 * turns points into cursor texts. set_curves builds one index per curve and refresh extends it
 * after points are appended; both rely on boxes_from, whose boxes let nearest pass over whole
 * blocks. The index keeps pointers and positions, not copies of points, so a query reads the lists
 * as they stand. make_cursor turns a list and an index into a Cursor, CursorPair holds up to two
 * of them, and cursor_lines and cursor_mark format them with the decimals each one carries.
 */
#include "analysis/pick.h"

#include <algorithm>
#include <cmath>

#include "analysis/text.h"

namespace dravilo {
namespace analysis {

namespace {

// The graph's mapping without its rounding.
struct PixelMap {
  double xmin, sx, ymin, sy, w, h;
  PixelMap(const PlotWindow& pw, int iw, int ih) : xmin(pw.xmin), ymin(pw.ymin), w(iw), h(ih) {
    // A scale of 0 marks an axis with no extent or no finite scale, and nearest tests for it. With
    // t from 0 to 2 over 800 columns, sx is 400 and t = 0.5 falls at column 200.
    sx = pw.xmax != pw.xmin ? iw / (pw.xmax - pw.xmin) : 0.0;
    sy = pw.ymax != pw.ymin ? ih / (pw.ymax - pw.ymin) : 0.0;
    if (!std::isfinite(sx)) sx = 0.0;
    if (!std::isfinite(sy)) sy = 0.0;
  }
  double col(double t) const { return sx != 0.0 ? (t - xmin) * sx : 0.0; }
  // Rows count downward from the top: with y from -5 to 5 over 400 rows, sy is 40 and y = 2 falls
  // at row 400 - 280 = 120.
  double row(double y) const { return sy != 0.0 ? h - (y - ymin) * sy : 0.0; }
};

// d2 has no initial value: nearest must set it to the squared distance limit first, so that the
// limit and the best distance so far are one and the same test.
struct Best {
  bool found = false;
  size_t curve = 0, index = 0;
  double d2;  // squared distance in pixels
};

inline void consider(const PixelMap& m, const Point& p, size_t curve, size_t idx, double px,
                     double py, Best& b) {
  if (!std::isfinite(p.t) || !std::isfinite(p.y)) return;
  const double X = m.col(p.t), Y = m.row(p.y);
  if (!(X >= 0.0 && X <= m.w && Y >= 0.0 && Y <= m.h)) return;
  const double d2 = (X - px) * (X - px) + (Y - py) * (Y - py);
  // Equality counts while nothing is found, so a point exactly at the limit is accepted. Later, a
  // tie goes to the lower index within one curve, which needs a test because blocks are not
  // visited in index order; a tie from a later curve changes nothing.
  if (d2 < b.d2 || (d2 == b.d2 && (!b.found || (b.curve == curve && idx < b.index)))) {
    b.found = true;
    b.curve = curve;
    b.index = idx;
    b.d2 = d2;
  }
}

// Distance from v to the interval [lo, hi] (either order).
inline double gap(double v, double lo, double hi) {
  if (lo > hi) std::swap(lo, hi);
  return v < lo ? lo - v : (v > hi ? v - hi : 0.0);
}

}  // namespace

// Rebuilds the boxes from first_block on and leaves earlier ones as they are, so those must still
// be valid. The block count rounds up: 300 points give 427 / 128 = 3 blocks, the last holding 44.
void PointPicker::boxes_from(Curve& c, size_t first_block) {
  const PointList& l = *c.list;
  const size_t n = c.sorted ? l.size() : c.order.size();
  const size_t blocks = (n + kBlock - 1) / kBlock;
  c.boxes.resize(blocks);
  for (size_t k = first_block; k < blocks; ++k) {
    Box b;
    const size_t end = std::min(n, (k + 1) * kBlock);
    for (size_t j = k * kBlock; j < end; ++j) {
      const Point& p = c.sorted ? l[j] : l[c.order[j]];
      if (!std::isfinite(p.y)) continue;  // t is finite in every indexed point
      if (b.empty) {
        b.tmin = b.tmax = p.t;
        b.ymin = b.ymax = p.y;
        b.empty = false;
      } else {
        b.tmin = std::min(b.tmin, p.t);
        b.tmax = std::max(b.tmax, p.t);
        b.ymin = std::min(b.ymin, p.y);
        b.ymax = std::max(b.ymax, p.y);
      }
    }
    c.boxes[k] = b;
  }
}

void PointPicker::index(Curve& c) {
  c.checked = 0;
  c.sorted = true;
  c.order.clear();
  c.boxes.clear();
  if (!c.list) return;
  const PointList& l = *c.list;
  double prev = -INFINITY;
  for (const Point& p : l) {
    // The negated comparison also catches a NaN time; the finite test is still needed for
    // infinities, since -inf >= -inf holds.
    if (!(p.t >= prev) || !std::isfinite(p.t)) {
      c.sorted = false;
      break;
    }
    prev = p.t;
  }
  // Counts the whole list, even when order leaves out points without a finite time, because
  // refresh compares it with the list's size.
  c.checked = l.size();
  if (!c.sorted) {
    c.order.reserve(l.size());
    for (size_t i = 0; i < l.size(); ++i)
      if (std::isfinite(l[i].t)) c.order.push_back(i);
    // NaN times were left out above, as they would break the ordering the sort requires. Stability
    // keeps points of equal time in list order.
    std::stable_sort(c.order.begin(), c.order.end(),
                     [&l](size_t a, size_t b) { return l[a].t < l[b].t; });
  }
  boxes_from(c, 0);
}

void PointPicker::set_curves(const std::vector<const PointList*>& curves) {
  curves_.assign(curves.size(), Curve());
  for (size_t i = 0; i < curves.size(); ++i) {
    curves_[i].list = curves[i];
    index(curves_[i]);
  }
}

PointPicker::Decimals PointPicker::decimals(size_t curve) {
  if (curve >= curves_.size() || !curves_[curve].list) return Decimals();
  Curve& c = curves_[curve];
  if (!c.have_decimals) {
    c.decimals = {time_decimals(*c.list), value_decimals(*c.list)};
    c.have_decimals = true;
  }
  return c.decimals;
}

void PointPicker::refresh() {
  for (Curve& c : curves_) {
    if (!c.list) continue;
    const PointList& l = *c.list;
    // Length is the only sign of change looked at here; a list of unchanged length keeps its index
    // and its decimals.
    if (l.size() == c.checked) continue;
    c.have_decimals = false;
    if (l.size() < c.checked || !c.sorted) {
      index(c);
      continue;
    }
    // The scan resumes from the last indexed time, so the first new point is also checked against
    // the old ones.
    double prev = c.checked ? l[c.checked - 1].t : -INFINITY;
    bool still_sorted = true;
    for (size_t i = c.checked; i < l.size(); ++i) {
      if (!(l[i].t >= prev) || !std::isfinite(l[i].t)) {
        still_sorted = false;
        break;
      }
      prev = l[i].t;
    }
    if (!still_sorted) {
      index(c);
      continue;
    }
    // The last old block may have been partly filled, so it is rebuilt too: with 300 points
    // checked, work restarts at block 2, position 256. This must be computed before checked is
    // updated.
    const size_t first_block = c.checked / kBlock;
    c.checked = l.size();
    boxes_from(c, first_block);
  }
}

std::optional<Hit> PointPicker::nearest(const PlotWindow& pw, int w, int h, double px, double py,
                                        double max_distance, size_t curve_limit) const {
  // Written as a negation so that a NaN distance is refused along with negative ones.
  if (w <= 0 || h <= 0 || !(max_distance >= 0.0)) return std::nullopt;
  const PixelMap m(pw, w, h);
  Best b;
  b.d2 = max_distance * max_distance;
  for (size_t ci = 0; ci < std::min(curves_.size(), curve_limit); ++ci) {
    const Curve& c = curves_[ci];
    if (!c.list || c.boxes.empty()) continue;
    const PointList& l = *c.list;
    if (!c.sorted && l.size() < c.checked) continue;  // shrunk without refresh: stale order
    // Points appended since the last refresh are not searched, since the boxes do not cover them;
    // a sorted list that has shrunk is read only up to its present end.
    const size_t n = c.sorted ? std::min(c.checked, l.size()) : c.order.size();
    auto at = [&](size_t j) -> const Point& { return c.sorted ? l[j] : l[c.order[j]]; };
    auto idx = [&](size_t j) { return c.sorted ? j : c.order[j]; };
    // Visits block k when its bounding box, in pixels, may hold a point
    // nearer than the best so far; false once the box is farther in x
    // alone, past which (blocks being in time order) every box is farther.
    auto visit = [&](size_t k) {
      const Box& box = c.boxes[k];
      if (box.empty) return true;
      // With a flat axis every point maps to pixel 0 on it, so the distance along it is the
      // pointer's own coordinate.
      const double dx = m.sx != 0.0 ? gap(px, m.col(box.tmin), m.col(box.tmax)) : std::fabs(px);
      // The comparison is strict so that a box at exactly the best distance is still searched for
      // a tie with a lower index. On a flat time axis time order says nothing about distance, so
      // the walk goes on.
      if (dx * dx > b.d2) return m.sx == 0.0;
      const double dy = m.sy != 0.0 ? gap(py, m.row(box.ymin), m.row(box.ymax)) : std::fabs(py);
      // Being too far in y skips this block only, as the next one in time may lie at another
      // height.
      if (dx * dx + dy * dy > b.d2) return true;
      const size_t end = std::min(n, (k + 1) * kBlock);
      for (size_t j = k * kBlock; j < end; ++j) consider(m, at(j), ci, idx(j), px, py, b);
      return true;
    };
    const size_t blocks = c.boxes.size();
    size_t k0 = 0;
    if (m.sx != 0.0) {
      const double t_ptr = m.xmin + px / m.sx;
      size_t lo = 0, hi = n;  // first position with t >= t_ptr
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (at(mid).t < t_ptr) lo = mid + 1;
        else hi = mid;
      }
      // When every time is before the pointer's, lo equals n and may point past the last block:
      // 256 points give 256 / 128 = 2, clamped to block 1.
      k0 = std::min(lo / kBlock, blocks - 1);
    }
    // Both walks start at the pointer's time, where a near point is likely to shrink the best
    // distance early and end them sooner.
    for (size_t k = k0; k < blocks; ++k)
      if (!visit(k)) break;
    for (size_t k = k0; k-- > 0;)
      if (!visit(k)) break;
  }
  if (!b.found) return std::nullopt;
  return Hit{b.curve, b.index, std::sqrt(b.d2)};
}

std::optional<Hit> PointPicker::nearest_preferring(const PlotWindow& pw, int w, int h, double px,
                                                   double py, size_t preferred,
                                                   double margin) const {
  const std::optional<Hit> any = nearest(pw, w, h, px, py);
  if (!any || any->curve < preferred) return any;
  // If a kept run wins at 2 pixels and margin is 6, the preferred curves are searched again within
  // 8 pixels, and any point found there takes the pick.
  const std::optional<Hit> current = nearest(pw, w, h, px, py, any->distance + margin, preferred);
  return current ? current : any;
}

std::optional<Hit> nearest_point(const std::vector<const PointList*>& curves,
                                 const PlotWindow& pw, int w, int h, double px, double py,
                                 double max_distance) {
  PointPicker p;
  p.set_curves(curves);
  return p.nearest(pw, w, h, px, py, max_distance);
}

int time_decimals(const PointList& list) {
  const size_t n = list.size();
  const size_t samples = std::min<size_t>(n, 4096);
  int d = 3;
  double scale = 1000.0;
  for (size_t k = 0; k < samples && d < 9; ++k) {
    // Spreads the samples evenly, first and last points included; with up to 4096 points, i is
    // simply k.
    const size_t i = samples < 2 ? 0 : k * (n - 1) / (samples - 1);
    const double t = list[i].t;
    if (!std::isfinite(t)) continue;
    for (;;) {
      const double s = t * scale;
      // The tolerance absorbs binary rounding, with a part that grows with the time. For t =
      // 0.0125, 12.5 is not whole but 125 is, so d goes from 3 to 4; it never goes back down for
      // later points.
      if (std::fabs(s - std::nearbyint(s)) <= 1e-6 + std::fabs(s) * 1e-13) break;
      if (++d == 9) break;
      scale *= 10.0;
    }
  }
  return d;
}

int value_decimals(const PointList& list) {
  double big = 0.0;
  for (const Point& p : list)
    if (std::isfinite(p.y)) big = std::max(big, std::fabs(p.y));
  return significant_decimals(big, 4, 3, 9);
}

Cursor make_cursor(const std::string& name, const PointList& list, size_t index) {
  return make_cursor(name, list, index, {time_decimals(list), value_decimals(list)});
}

Cursor make_cursor(const std::string& name, const PointList& list, size_t index,
                   const PointPicker::Decimals& decimals) {
  Cursor c;
  c.name = name;
  // An index past the end leaves the default Point in place instead of reading outside the list.
  if (index < list.size()) c.p = list[index];
  c.t_decimals = decimals.t;
  c.y_decimals = decimals.y;
  return c;
}

int CursorPair::place(const Cursor& c) {
  const int which = next_;
  c_[size_t(which)] = c;
  // The turn alternates whatever is already placed, so a third call overwrites the first cursor.
  next_ = 1 - next_;
  return which;
}

void CursorPair::clear() {
  c_[0].reset();
  c_[1].reset();
  next_ = 0;
}

std::vector<std::string> cursor_lines(const CursorPair& cursors, char sep,
                                      const ReadoutTexts& texts) {
  std::vector<std::string> out;
  for (int i = 0; i < 2; ++i) {
    if (!cursors[i]) continue;
    const Cursor& c = *cursors[i];
    out.push_back(fill(texts.cursor, {{"n", std::to_string(i + 1)},
                                      {"courbe", c.name},
                                      {"t", number_text(c.p.t, c.t_decimals, sep)},
                                      {"y", number_text(c.p.y, c.y_decimals, sep)}}));
  }
  if (cursors.both()) {
    const Cursor& a = *cursors[0];
    const Cursor& b = *cursors[1];
    // Differences are cursor 2 minus cursor 1 and keep their sign: from t = 0.750 to t = 0.250, dt
    // is -0.5 and f is -2.
    const double dt = b.p.t - a.p.t;
    const double dy = b.p.y - a.p.y;
    const double f = dt == 0.0 ? 0.0 : 1.0 / dt;
    out.push_back(fill(dt == 0.0 ? texts.cursor_gaps_same_t : texts.cursor_gaps,
                       {{"dt", number_text(dt, std::max(a.t_decimals, b.t_decimals), sep)},
                        {"dy", number_text(dy, std::max(a.y_decimals, b.y_decimals), sep)},
                        {"f", number_text(f, significant_decimals(f, 4, 3, 9), sep)}}));
  }
  return out;
}

std::string cursor_text(const CursorPair& cursors, char sep, const ReadoutTexts& texts) {
  std::string out;
  for (const std::string& l : cursor_lines(cursors, sep, texts)) out += l + "\n";
  return out;
}

std::string cursor_mark(const CursorPair& cursors, int i, char sep, const ReadoutTexts& texts) {
  // The range test must come first, because operator[] does not check its index.
  if (i < 0 || i > 1 || !cursors[i]) return std::string();
  const Cursor& c = *cursors[i];
  return fill(texts.cursor_mark, {{"n", std::to_string(i + 1)},
                                  {"t", number_text(c.p.t, c.t_decimals, sep)},
                                  {"y", number_text(c.p.y, c.y_decimals, sep)}});
}

}  // namespace analysis
}  // namespace dravilo
