// What the program state keeps for the table of the points ("Tableau des
// mesures") and for typed points ("Saisie au clavier…"); see
// app/points_table_commands.h for the commands that use it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/points_table.h"
#include "feed/quantity.h"

namespace dravilo {

// The window that shows the table. The GTK one is made by main(); tests
// may give their own. It asks the program state for the rows it draws.
class TableView {
 public:
  virtual ~TableView() = default;
  // Opens the window, or brings it to the front.
  virtual void show() = 0;
  // The rows, the columns or the selection changed: draw again (soon).
  virtual void refresh() = 0;
  // Makes `row` visible.
  virtual void scroll_to(size_t row) = 0;
};

struct PointsTableState {
  int run = -1;            // the run shown: -1 the current lists, k kept run k
  RowSelection selection;  // rows of that run
  size_t anchor = 0;       // where a Shift click extends from
  TableView* view = nullptr;
  // What the view asks of the commands that act on its cells: the cell of
  // "edit", the style of "copy" (0 comma, 1 semicolon, 2 tab).
  size_t edit_row = 0, edit_col = 0;
  int copy_style = 0;
  // The graph's marks of the selected rows (the layers point at them),
  // made again when the selection, the run shown, the x axis or the lists
  // changed (what they were made of is kept in `marks_of`).
  mutable std::vector<PointList> marks;
  mutable std::vector<double> marks_of;
};

// The typed quantity of the current lists: when it has a name, the points'
// t are its typed values (the graph's x, the table's first column, the
// first column of the saved tables).
struct TypedPointsState {
  Quantity quantity;      // name and unit; source typed; empty name: none
  bool by_hand = false;   // no sensor: the values of P are typed too
  bool has_last = false;  // a value was typed: the next proposal follows it
  double last = 0.0, step = 0.0;
  double last_p = 0.0;    // the last typed value of P (by hand)
  bool active() const { return !quantity.name.empty(); }
};

}  // namespace dravilo
