// The window of "Tableau des mesures" on GTK+ 2: a hand-drawn list of fixed
// height rows with a scroll bar, so that only the rows on screen are ever
// asked for (a million rows scroll at once), and a row of buttons (run,
// copy, correct, remove). What it changes goes through the dispatcher as
// the table's commands, like any menu command.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/points_table.h"
#include "app/points_table_state.h"

typedef struct _cairo cairo_t;

namespace dravilo {

struct App;
class Dispatcher;

// The rows' and header's height and the cells' inner margin, in pixels.
constexpr int kTableRowHeight = 20;
constexpr int kTableCellMargin = 6;

// What one drawing of the table shows: `first_row` at the top (under the
// header), the selection, the widths of the columns.
struct TableDrawing {
  size_t first_row = 0;
  int width = 0, height = 0;
  std::vector<int> column_width;  // filled by table_column_widths
  char decimal_separator = '.';
};

// The widths of the columns: the header's text or the widest of a few
// sample cells, whichever is wider, plus margins.
std::vector<int> table_column_widths(cairo_t* cr, const PointsTable& t);
// Draws the header and the rows from d.first_row that fit in d.height.
void draw_points_table(cairo_t* cr, const PointsTable& t, const RowSelection& sel,
                       const TableDrawing& d);
// Rows that fit under the header.
inline size_t table_visible_rows(int height) {
  return height > kTableRowHeight ? size_t((height - kTableRowHeight) / kTableRowHeight) : 0;
}

class GtkPointsTable : public TableView {
 public:
  // `parent`: the main window, which the table's window stands beside.
  GtkPointsTable(App& app, GtkWidget* parent) : app_(app), parent_(parent) {}
  ~GtkPointsTable() override;
  GtkPointsTable(const GtkPointsTable&) = delete;
  GtkPointsTable& operator=(const GtkPointsTable&) = delete;
  void set_dispatcher(Dispatcher* d) { dispatcher_ = d; }

  void show() override;
  void refresh() override;
  void scroll_to(size_t row) override;

  GtkWidget* window() const { return window_; }

 private:
  void build();
  void update_scroll_range();
  void command(int id);
  void click(size_t row, size_t col, unsigned modifiers, bool twice);
  void move_selection(long delta, unsigned modifiers);
  static gboolean on_expose(GtkWidget*, GdkEventExpose*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_value_changed(GtkAdjustment*, gpointer self);

  App& app_;
  GtkWidget* parent_;
  Dispatcher* dispatcher_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* status_ = nullptr;
  std::vector<GtkWidget*> buttons_;
  GtkObject* adjustment_ = nullptr;
  size_t first_row_ = 0;
  size_t rows_seen_ = 0;
  std::vector<int> widths_;
  size_t widths_columns_ = 0;
};

}  // namespace dravilo
