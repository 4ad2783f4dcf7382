/*
 * Keeps a set of selected rows as merged ranges, and presents up to three point lists as columns
 * read on demand. The table holds pointers to the lists, not copies, so the lists must outlive it
 * and stay in place. The free functions at the end take the same lists and selection to produce
 * the points to mark, the row behind a picked point, or the lists cut to the chosen rows. They
 * rely on the ranges being sorted and disjoint, which every change to the selection preserves.
 */
#include "app/points_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/pick.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool finite_point(const Point& p) { return std::isfinite(p.t) && std::isfinite(p.y); }

}  // namespace

// ------------------------------------------------------------ selection

void RowSelection::select_only(size_t first, size_t last) {
  ranges_.clear();
  // An empty or reversed range leaves nothing selected, since no empty range may be stored.
  if (first < last) ranges_.emplace_back(first, last);
}

void RowSelection::add(size_t first, size_t last) {
  if (first >= last) return;
  // The ranges that touch [first, last) merge with it.
  auto lo = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                             [](const std::pair<size_t, size_t>& r, size_t v) { return r.second < v; });
  // With [2,4) and [6,8) stored, adding [4,6) starts at the first, because its end equals 4, and
  // takes in the second, because its start equals 6: one range [2,8) remains. Touching ranges must
  // merge too, or they would no longer be non-adjacent.
  auto hi = lo;
  while (hi != ranges_.end() && hi->first <= last) {
    first = std::min(first, hi->first);
    last = std::max(last, hi->second);
    ++hi;
  }
  lo = ranges_.erase(lo, hi);
  ranges_.insert(lo, {first, last});
}

void RowSelection::toggle(size_t row) {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), row,
                             [](size_t v, const std::pair<size_t, size_t>& r) { return v < r.second; });
  // The search gives the first range ending after the row, the only one that can hold it. If it
  // starts later, the row is free, and add joins it to its neighbours.
  if (it == ranges_.end() || it->first > row) {
    add(row, row + 1);
    return;
  }
  // Cut the range holding the row in two (either part may be empty).
  const std::pair<size_t, size_t> r = *it;
  it = ranges_.erase(it);
  // The right part goes in first, so that the left part can be inserted before it. Removing row 5
  // from [3,8) leaves [3,5) and [6,8); at an edge, one part is empty and is not stored.
  if (row + 1 < r.second) it = ranges_.insert(it, {row + 1, r.second});
  if (r.first < row) ranges_.insert(it, {r.first, row});
}

void RowSelection::clip(size_t rows) {
  while (!ranges_.empty() && ranges_.back().first >= rows) ranges_.pop_back();
  // At most one range can straddle the new end, and it is the last one left. Clipping [1,3),
  // [4,9), [12,13) to 5 rows gives [1,3), [4,5).
  if (!ranges_.empty() && ranges_.back().second > rows) ranges_.back().second = rows;
}

bool RowSelection::contains(size_t row) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), row,
                             [](size_t v, const std::pair<size_t, size_t>& r) { return v < r.second; });
  return it != ranges_.end() && it->first <= row;
}

size_t RowSelection::count() const {
  size_t n = 0;
  for (const auto& r : ranges_) n += r.second - r.first;
  return n;
}

// ------------------------------------------------------------ the table

PointsTable::PointsTable(const PointList* lists, const bool in_use[3], const std::string names[3],
                         const std::string units[3], const Quantity* typed,
                         bool typed_values_editable)
    : lists_(lists) {
  // The row count is fixed here, whereas the accessors look at the lists' sizes at each read.
  for (int j = 0; j < 3; ++j) rows_ = std::max(rows_, lists[j].size());
  // Row i's time (or typed value): that of the first list holding row i.
  auto row_t = [lists](size_t row) {
    for (int j = 0; j < 3; ++j)
      if (row < lists[j].size()) return lists[j][row].t;
    return kNaN;
  };
  TableColumn first;
  if (typed && !typed->name.empty()) {
    first.name = typed->name;
    first.unit = typed->unit;
    first.source = QuantitySource::typed;
    first.editable = typed_values_editable;
  } else {
    first.name = "t";
    first.unit = "s";
    first.source = QuantitySource::time;
  }
  first.value = row_t;
  columns_.push_back(std::move(first));
  for (int j = 0; j < 3; ++j) {
    // A slot no longer in use keeps its column while its list holds points.
    if (!in_use[j] && lists[j].empty()) continue;
    TableColumn c;
    c.name = names[j];
    c.unit = units[j];
    c.source = QuantitySource::slot;
    c.list = j;
    const PointList* l = &lists[j];
    c.value = [l](size_t row) { return row < l->size() ? (*l)[row].y : kNaN; };
    columns_.push_back(std::move(c));
  }
}

double PointsTable::value(size_t row, size_t col) const {
  // Covers a column added without an accessor, which would throw if called.
  if (col >= columns_.size() || row >= rows_ || !columns_[col].value) return kNaN;
  return columns_[col].value(row);
}

std::string PointsTable::cell_text(size_t row, size_t col, int decimals, char sep) const {
  const double v = value(row, col);
  if (!std::isfinite(v)) return std::string();
  std::string s = fixed_text(v, decimals, true);
  if (sep != '.')
    for (char& c : s)
      if (c == '.') c = sep;
  return s;
}

int column_decimals(const PointsTable& t, size_t col) {
  if (col >= t.column_count() || !t.lists()) return 3;
  const TableColumn& c = t.columns()[col];
  const PointList* lists = t.lists();
  switch (c.source) {
    case QuantitySource::time:
    case QuantitySource::typed:
      // Uses the first list that holds points, as the first column does for its earliest rows.
      for (int j = 0; j < 3; ++j)
        if (!lists[j].empty()) return analysis::time_decimals(lists[j]);
      return 3;
    case QuantitySource::slot:
      return c.list >= 0 && c.list < 3 ? analysis::value_decimals(lists[c.list]) : 3;
    default:
      return 3;
  }
}

// ------------------------------------------------------------ rows and points

std::vector<PointList> selected_stretches(const PointList lists[3], const RowSelection& sel,
                                          int x_list, size_t most) {
  const bool xy = x_list >= 0 && x_list < 3;
  std::vector<PointList> out;
  size_t total = 0;
  for (const auto& r : sel.ranges()) {
    for (int j = 0; j < 3; ++j) {
      if (xy && j == x_list) continue;  // the x list is not drawn against itself
      const PointList& l = lists[j];
      PointList part;
      for (size_t i = r.first; i < r.second && i < l.size() && total < most; ++i) {
        Point p = l[i];
        if (xy) {
          // A row past the end of the x list has no abscissa, and neither have those after it.
          if (i >= lists[x_list].size()) break;
          p.t = lists[x_list][i].y;
        }
        // A missing value is skipped without splitting the stretch, and does not count towards the
        // limit.
        if (finite_point(p)) {
          part.push_back(p);
          ++total;
        }
      }
      if (!part.empty()) out.push_back(std::move(part));
    }
    if (total >= most) break;
  }
  return out;
}

long row_of_point(const PointList lists[3], int list, size_t index, const Point& drawn,
                  int x_list) {
  if (list < 0 || list >= 3) return -1;
  const PointList& l = lists[list];
  // Against time, the index is the row. In an XY plot, left-out pairs shift the index, so the
  // coordinates are compared instead, exactly: the drawn point must carry the lists' own values,
  // unrounded.
  if (x_list < 0 || x_list >= 3) return index < l.size() ? long(index) : -1;
  const PointList& x = lists[x_list];
  const size_t n = std::min(l.size(), x.size());
  for (size_t i = 0; i < n; ++i)
    if (x[i].y == drawn.t && l[i].y == drawn.y) return long(i);
  return -1;
}

// The output must not be the input lists, as each is emptied before it is filled. Selecting [2,5)
// in lists of 5 and 3 points gives 3 and 1: since ranges ascend, a short list lacks only its last
// rows, and the others stay paired by position.
void lists_of_rows(const PointList lists[3], const RowSelection& sel, PointList out[3]) {
  for (int j = 0; j < 3; ++j) {
    out[j].clear();
    for (const auto& r : sel.ranges())
      for (size_t i = r.first; i < r.second && i < lists[j].size(); ++i) out[j].push_back(lists[j][i]);
  }
}

}  // namespace dravilo
