// The table of the points ("Tableau des mesures") as plain data: a list of
// columns over the rows of a run, the selected rows, and the mapping between
// rows and the points drawn on the graph. No toolkit here: the window that
// shows it (app/gtk_points_table.cpp) asks only for the rows it draws, so a
// run of a million points costs the same as one of ten.
//
// Row i holds point i of each list (P, A, S are paired by position, as in
// the text tables). A column reads its value through an accessor, so that
// nothing is copied: the time column reads list P's t, a list column its
// y, a typed column the typed values, a derived column whatever computes
// it. A column is editable only when it says so (typed values), never a
// measured one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "feed/quantity.h"

namespace dravilo {

struct TableColumn {
  std::string name;  // header ("t", "P : sinus", "V")
  std::string unit;  // shown after the name in parentheses when set
  QuantitySource source = QuantitySource::slot;
  int list = -1;     // the list it reads (ListId), -1 none
  bool editable = false;
  // The value of row `row`; NaN (missing) when that row has none. Rows past
  // the column's own length give NaN too.
  std::function<double(size_t row)> value;
  // The header as shown: "name (unit)", or the name alone.
  std::string header() const { return with_unit(name, unit); }
};

// A set of rows kept as sorted, disjoint, non-adjacent ranges [first, last),
// so that "every row" of a million is one range.
class RowSelection {
 public:
  void clear() { ranges_.clear(); }
  bool empty() const { return ranges_.empty(); }
  // Only `row` (a plain click), or only [first, last).
  void select_only(size_t row) { select_only(row, row + 1); }
  void select_only(size_t first, size_t last);
  // Adds or removes one row (a click with Control).
  void toggle(size_t row);
  // Adds [first, last) (a click with Shift from the anchor).
  void add(size_t first, size_t last);
  // Drops every row at or after `rows` (the run became shorter).
  void clip(size_t rows);
  bool contains(size_t row) const;
  size_t count() const;
  const std::vector<std::pair<size_t, size_t>>& ranges() const { return ranges_; }
  // The first selected row, or `none` when empty.
  size_t first(size_t none = size_t(-1)) const { return empty() ? none : ranges_[0].first; }

 private:
  std::vector<std::pair<size_t, size_t>> ranges_;
};

class PointsTable {
 public:
  PointsTable() = default;
  // The table of `lists` (P, A, S of the current run or a kept one): a time
  // column (or, when `typed` has a name, the typed column in its place: the
  // points' t are then the typed values) and one column per list that is in
  // use (`in_use`) or holds points. `names` and `units` head the lists'
  // columns.
  PointsTable(const PointList* lists, const bool in_use[3], const std::string names[3],
              const std::string units[3], const Quantity* typed = nullptr,
              bool typed_values_editable = true);

  // Another column after the others (a derived quantity): the hook through
  // which quantities computed elsewhere appear in the table.
  void add_column(TableColumn c) { columns_.push_back(std::move(c)); }

  const std::vector<TableColumn>& columns() const { return columns_; }
  TableColumn& column(size_t i) { return columns_[i]; }
  size_t column_count() const { return columns_.size(); }
  // The longest of the lists (and of the columns' own lengths given by
  // set_rows); an empty table has none.
  size_t rows() const { return rows_; }
  void set_rows(size_t n) { rows_ = n; }

  double value(size_t row, size_t col) const;
  // The cell's text: the number with `decimals` decimals (the decimal mark
  // `sep`), or "" when the row has no value in that column.
  std::string cell_text(size_t row, size_t col, int decimals = 3, char sep = '.') const;

  const PointList* lists() const { return lists_; }

 private:
  const PointList* lists_ = nullptr;
  std::vector<TableColumn> columns_;
  size_t rows_ = 0;
};

// The decimals a column's cells are written with: those of the curve read-
// outs (analysis/pick.h), 3 at least, found on a sample of its values.
int column_decimals(const PointsTable& t, size_t col);

// What the graph marks for the selected rows: for each run of successive
// selected rows and each list j that has points there, those points as they
// are drawn (against time, or against list `x_list`'s values when it is 0,
// 1 or 2), missing values left out; the x list itself gives none. `most`
// bounds the points marked in all (the first rows are kept): by default
// every point of three lists of the longest run (a fast capture's million).
std::vector<PointList> selected_stretches(const PointList lists[3], const RowSelection& sel,
                                          int x_list, size_t most = 3000000);

// The row of a point picked on the graph: point `index` of curve `list`
// against time is row `index`; against list `x_list` (an XY plot, where
// missing pairs were left out) the first row whose pair is `drawn`. -1 when
// no row matches.
long row_of_point(const PointList lists[3], int list, size_t index, const Point& drawn,
                  int x_list);

// The lists cut to the selected rows, in row order, for the copy formats
// (datafiles/table.h): row i of the result is the i-th selected row.
void lists_of_rows(const PointList lists[3], const RowSelection& sel, PointList out[3]);

}  // namespace dravilo
