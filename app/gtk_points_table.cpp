/*
 * Draws the points of the program state as a table in a window of its own and turns clicks and
 * keys into commands. points_table_of gives the table wherever rows are needed, so the window
 * itself keeps only its view: first visible row, column widths, row count last seen. Input first
 * changes the selection or the edited cell in the shared state, then sends a command through the
 * dispatcher. refresh fits the scroll range to the rows and asks for a redraw; on_expose measures
 * stale widths and draws.
 */
#include "app/gtk_points_table.h"

#include <cairo.h>
#include <gdk/gdkkeysyms.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <limits>
#include <cmath>

#include "analysis/text.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/messages.h"
#include "app/points_table_commands.h"

namespace dravilo {

namespace {

constexpr const char* kFont = "Sans 9";

// Used for measuring and for drawing alike, so that widths and text agree in font. The caller
// releases the layout with g_object_unref.
PangoLayout* make_layout(cairo_t* cr) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

// Leaves s set in the layout: draw_points_table measures a cell and then shows the layout without
// setting the text again.
int text_width(PangoLayout* layout, const std::string& s) {
  pango_layout_set_text(layout, s.c_str(), int(s.size()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return w;
}

// Takes 0xRRGGBB: 0xFFD8A8 gives 255, 216 and 168, divided by 255 to about 1.00, 0.85 and 0.66.
void set_rgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

}  // namespace

// Width of each column in pixels: the widest of its header and up to 16 sampled cells, at least
// 48, with a margin added on both sides.
std::vector<int> table_column_widths(cairo_t* cr, const PointsTable& t) {
  PangoLayout* layout = make_layout(cr);
  std::vector<int> out;
  const size_t rows = t.rows();
  for (size_t c = 0; c < t.column_count(); ++c) {
    int w = text_width(layout, t.columns()[c].header());
    const int dec = column_decimals(t, c);
    // A few rows spread over the run stand for all of them.
    for (size_t k = 0; k < 16 && rows > 0; ++k) {
      // Runs from the first row to the last: with 100 rows, k = 1 gives row 6, k = 2 row 13 and k
      // = 15 row 99.
      const size_t r = rows == 1 ? 0 : k * (rows - 1) / 15;
      w = std::max(w, text_width(layout, t.cell_text(r, c, dec)));
    }
    out.push_back(std::max(w, 48) + 2 * kTableCellMargin);
  }
  g_object_unref(layout);
  return out;
}

void draw_points_table(cairo_t* cr, const PointsTable& t, const RowSelection& sel,
                       const TableDrawing& d) {
  PangoLayout* layout = make_layout(cr);
  set_rgb(cr, 0xFFFFFF);
  cairo_paint(cr);
  const size_t cols = t.column_count();
  // x[c] is the left edge of column c and x[c + 1] its right edge, so x has one entry more than
  // there are columns. A column without a width gets 80.
  std::vector<int> x(cols + 1, 0);
  for (size_t c = 0; c < cols; ++c)
    x[c + 1] = x[c] + (c < d.column_width.size() ? d.column_width[c] : 80);
  // The header, with the editable columns' names in the typed colour.
  set_rgb(cr, 0xE8E8E8);
  cairo_rectangle(cr, 0, 0, d.width, kTableRowHeight);
  cairo_fill(cr);
  for (size_t c = 0; c < cols; ++c) {
    set_rgb(cr, t.columns()[c].editable ? 0x1050A0 : 0x000000);
    pango_layout_set_text(layout, t.columns()[c].header().c_str(), -1);
    cairo_move_to(cr, x[c] + kTableCellMargin, 3);
    pango_cairo_show_layout(cr, layout);
  }
  std::vector<int> decimals(cols);
  for (size_t c = 0; c < cols; ++c) decimals[c] = column_decimals(t, c);
  // One row more than table_visible_rows counts, for a row cut by the lower edge; the test in the
  // loop stops at the last row.
  const size_t shown = table_visible_rows(d.height) + 1;
  for (size_t k = 0; k < shown; ++k) {
    const size_t row = d.first_row + k;
    if (row >= t.rows()) break;
    const int y = kTableRowHeight * int(k + 1);
    if (sel.contains(row)) {
      set_rgb(cr, 0xFFD8A8);
      cairo_rectangle(cr, 0, y, d.width, kTableRowHeight);
      cairo_fill(cr);
    } else if (row % 2) {
      set_rgb(cr, 0xF6F6F6);
      cairo_rectangle(cr, 0, y, d.width, kTableRowHeight);
      cairo_fill(cr);
    }
    set_rgb(cr, 0x000000);
    for (size_t c = 0; c < cols; ++c) {
      const std::string s = t.cell_text(row, c, decimals[c], d.decimal_separator);
      if (s.empty()) continue;
      const int w = text_width(layout, s);  // numbers right-aligned
      cairo_move_to(cr, x[c + 1] - kTableCellMargin - w, y + 3);
      pango_cairo_show_layout(cr, layout);
    }
  }
  // Column rules.
  set_rgb(cr, 0xC8C8C8);
  cairo_set_line_width(cr, 1);
  for (size_t c = 1; c <= cols; ++c) {
    // Half a pixel off, a line one pixel wide fills a single pixel column instead of smearing over
    // two.
    cairo_move_to(cr, x[c] - 0.5, 0);
    cairo_line_to(cr, x[c] - 0.5, d.height);
  }
  cairo_move_to(cr, 0, kTableRowHeight - 0.5);
  cairo_line_to(cr, d.width, kTableRowHeight - 0.5);
  cairo_stroke(cr);
  g_object_unref(layout);
}

// ------------------------------------------------------------ the window

GtkPointsTable::~GtkPointsTable() {
  if (window_) gtk_widget_destroy(window_);
}

void GtkPointsTable::command(int id) {
  if (dispatcher_) dispatcher_->command(id);
}

void GtkPointsTable::build() {
  const UiTexts& texts = app_.st.texts;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), command_title(app_.window, CMD_POINTS_TABLE).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 420, 480);
  if (parent_) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  GtkWidget* box = gtk_vbox_new(FALSE, 2);
  gtk_container_add(GTK_CONTAINER(window_), box);

  GtkWidget* buttons = gtk_hbox_new(FALSE, 4);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 2);
  struct Button {
    const char* key;
    int id;
  };
  static const Button kButtons[] = {{"ch_tableau_mesure$", CMD_TABLE_RUN},
                                    {"ch_tableau_copier$", CMD_TABLE_COPY},
                                    {"ch_tableau_corriger_bouton$", CMD_TABLE_EDIT},
                                    {"ch_tableau_retirer$", CMD_TABLE_REMOVE}};
  for (const Button& b : kButtons) {
    GtkWidget* w = gtk_button_new_with_label(texts.get(b.key).c_str());
    // The button carries its command and text key, so one handler serves all four and show can
    // reread the labels. The key is a pointer to a string literal, which outlives the button.
    g_object_set_data(G_OBJECT(w), "dravilo-id", GINT_TO_POINTER(b.id));
    g_object_set_data(G_OBJECT(w), "dravilo-key", const_cast<char*>(b.key));
    buttons_.push_back(w);
    g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                       auto* t = static_cast<GtkPointsTable*>(self);
                       const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "dravilo-id"));
                       if (id == CMD_TABLE_EDIT) {
                         // The first editable cell of the first selected row.
                         ProgramState& st = t->app_.st;
                         if (st.points_table.selection.empty()) return;  // no row to correct
                         const PointsTable table = points_table_of(st);
                         st.points_table.edit_row = st.points_table.selection.first(0);
                         st.points_table.edit_col = 0;
                         for (size_t c = 0; c < table.column_count(); ++c)
                           if (table.columns()[c].editable) {
                             st.points_table.edit_col = c;
                             break;
                           }
                       }
                       t->command(id);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(buttons), w, FALSE, FALSE, 0);
  }

  GtkWidget* row = gtk_hbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, TRUE, TRUE, 0);
  area_ = gtk_drawing_area_new();
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(area_, "expose-event", G_CALLBACK(on_expose), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(on_scroll), this);
  // The keys of the table work wherever the focus is in its window.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  gtk_box_pack_start(GTK_BOX(row), area_, TRUE, TRUE, 0);
  adjustment_ = gtk_adjustment_new(0, 0, 1, 1, 10, 1);
  g_signal_connect(adjustment_, "value-changed", G_CALLBACK(on_value_changed), this);
  GtkWidget* bar = gtk_vscrollbar_new(GTK_ADJUSTMENT(adjustment_));
  gtk_box_pack_start(GTK_BOX(row), bar, FALSE, FALSE, 0);
  // The rows and the selection's size, under the table.
  status_ = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(status_), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(box), status_, FALSE, FALSE, 2);
}

// Opens the window or brings it to the front, building and placing it the first time. refresh
// comes last because it does nothing while the window is hidden.
void GtkPointsTable::show() {
  if (!window_) {
    build();
    // Beside the main window, on its right.
    if (parent_ && gtk_widget_get_realized(parent_)) {
      int x = 0, y = 0, w = 0, h = 0;
      gtk_window_get_position(GTK_WINDOW(parent_), &x, &y);
      gtk_window_get_size(GTK_WINDOW(parent_), &w, &h);
      gtk_window_move(GTK_WINDOW(window_), x + w + 12, y);
      gtk_window_resize(GTK_WINDOW(window_), 420, std::max(h, 240));
    }
  }
  // The texts as they are now (a language file may have changed them).
  gtk_window_set_title(GTK_WINDOW(window_), command_title(app_.window, CMD_POINTS_TABLE).c_str());
  for (GtkWidget* b : buttons_) {
    const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "dravilo-key"));
    gtk_button_set_label(GTK_BUTTON(b), app_.st.texts.get(key).c_str());
  }
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(area_);
  // Zero marks the widths as stale, so the next on_expose measures them again with the present
  // headers.
  widths_columns_ = 0;
  refresh();
}

// Brings first_row_, the scrollbar and the status line into step with the present rows. Say a page
// is 20 rows and an open feed goes from 100 rows to 101: with first_row_ at 80 the end was in view
// (80 + 20 >= 100), so it becomes 81; at 50 it stays.
void GtkPointsTable::update_scroll_range() {
  const PointsTable t = points_table_of(app_.st);
  GtkAllocation a;
  gtk_widget_get_allocation(area_, &a);
  const size_t page = std::max<size_t>(1, table_visible_rows(a.height));
  const size_t rows = t.rows();
  if (rows != rows_seen_) {
    // A run going on: the newest row stays in view while the end was shown.
    const bool at_end = first_row_ + page >= rows_seen_;
    if (at_end && app_.st.feed.open() && rows > page) first_row_ = rows - page;
    rows_seen_ = rows;
  }
  // Keeps the last page full: with 100 rows and a page of 20 the first row is at most 80. A table
  // shorter than a page starts at 0.
  if (first_row_ + page > rows) first_row_ = rows > page ? rows - page : 0;
  GtkAdjustment* adj = GTK_ADJUSTMENT(adjustment_);
  // Blocked so that the change made here does not come back through on_value_changed as if the
  // user had moved the bar.
  g_signal_handlers_block_by_func(adjustment_, reinterpret_cast<gpointer>(on_value_changed), this);
  gtk_adjustment_configure(adj, double(first_row_), 0, double(std::max(rows, page)), 1,
                           double(page), double(page));
  g_signal_handlers_unblock_by_func(adjustment_, reinterpret_cast<gpointer>(on_value_changed), this);
  if (widths_columns_ != t.column_count()) widths_columns_ = 0;
  const std::string status =
      analysis::fill(app_.st.texts.get("ch_tableau_lignes$"),
                     {{"n", std::to_string(rows)}, {"s", std::to_string(app_.st.points_table.selection.count())}});
  gtk_label_set_text(GTK_LABEL(status_), status.c_str());
}

void GtkPointsTable::refresh() {
  if (!window_ || !gtk_widget_get_visible(window_)) return;
  update_scroll_range();
  gtk_widget_queue_draw(area_);
}

// Moves the view just enough to show the row: with a page of 20 and row 50 below the view,
// first_row_ becomes 31 and row 50 is the last of the page.
void GtkPointsTable::scroll_to(size_t row) {
  if (!window_) return;
  GtkAllocation a;
  gtk_widget_get_allocation(area_, &a);
  const size_t page = std::max<size_t>(1, table_visible_rows(a.height));
  if (row < first_row_) first_row_ = row;
  else if (row >= first_row_ + page) first_row_ = row + 1 - page;
  refresh();
}

// The widths are measured here because that needs a cairo context, and are kept since on_button
// uses them to find the column.
gboolean GtkPointsTable::on_expose(GtkWidget* widget, GdkEventExpose*, gpointer self) {
  auto* v = static_cast<GtkPointsTable*>(self);
  const PointsTable t = points_table_of(v->app_.st);
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(widget));
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  if (v->widths_columns_ != t.column_count() || v->widths_.size() != t.column_count()) {
    v->widths_ = table_column_widths(cr, t);
    v->widths_columns_ = t.column_count();
  }
  TableDrawing d;
  d.first_row = v->first_row_;
  d.width = a.width;
  d.height = a.height;
  d.column_width = v->widths_;
  draw_points_table(cr, t, v->app_.st.points_table.selection, d);
  cairo_destroy(cr);
  return TRUE;
}

// Shift adds the rows from the anchor to the clicked one and leaves the anchor, so a further Shift
// click starts from the same row; anchor 7 and row 4 add rows 4 to 7, as the end of a range is
// exclusive. Ctrl toggles one row, a plain click selects it alone, and both move the anchor.
void GtkPointsTable::click(size_t row, size_t col, unsigned modifiers, bool twice) {
  PointsTableState& pt = app_.st.points_table;
  if (twice) {
    pt.edit_row = row;
    pt.edit_col = col;
    command(CMD_TABLE_EDIT);
    return;
  }
  if (modifiers & kShift) {
    pt.selection.add(std::min(pt.anchor, row), std::max(pt.anchor, row) + 1);
  } else if (modifiers & kControl) {
    pt.selection.toggle(row);
    pt.anchor = row;
  } else {
    pt.selection.select_only(row);
    pt.anchor = row;
  }
  command(CMD_TABLE_SELECTION);
}

gboolean GtkPointsTable::on_button(GtkWidget* widget, GdkEventButton* e, gpointer self) {
  auto* v = static_cast<GtkPointsTable*>(self);
  gtk_widget_grab_focus(widget);
  if (e->button != 1 || e->y < kTableRowHeight) return TRUE;
  // The header has the height of one row and is taken off first. If rows were 20 pixels high, y =
  // 65 would lie in the third row shown: (65 - 20) / 20 gives 2.
  const size_t row = v->first_row_ + size_t((e->y - kTableRowHeight) / kTableRowHeight);
  const PointsTable t = points_table_of(v->app_.st);
  if (row >= t.rows()) return TRUE;
  size_t col = 0;
  int x = 0;
  for (size_t c = 0; c < v->widths_.size(); ++c) {
    if (e->x >= x && e->x < x + v->widths_[c]) col = c;
    x += v->widths_[c];
  }
  const unsigned mods = ((e->state & GDK_SHIFT_MASK) ? kShift : 0) |
                        ((e->state & GDK_CONTROL_MASK) ? kControl : 0);
  // GTK sends the ordinary presses of a double click before GDK_2BUTTON_PRESS, so the row has
  // already been through click as a single one.
  if (e->type == GDK_2BUTTON_PRESS) v->click(row, col, mods, true);
  else if (e->type == GDK_BUTTON_PRESS) v->click(row, col, mods, false);
  return TRUE;
}

// Home and End: a move past either end, which the move stops at (half the
// range of a long, so that adding the row to it never overflows, also
// where a long is 32 bits).
constexpr long kFarAway = std::numeric_limits<long>::max() / 2;

void GtkPointsTable::move_selection(long delta, unsigned modifiers) {
  PointsTableState& pt = app_.st.points_table;
  const size_t rows = points_table_of(app_.st).rows();
  if (rows == 0) return;
  // An upward move starts from the first selected row and a downward one from the last, so an
  // extended selection grows at the end it is moved towards. Without a selection the anchor is the
  // start.
  long now = long(pt.selection.empty() ? pt.anchor : pt.selection.first());
  if (!pt.selection.empty() && delta > 0) now = long(pt.selection.ranges().back().second - 1);
  // Stops at the first and last row: with 8 rows, a page of 20 down from row 5 gives 25 and ends
  // at row 7.
  const size_t to = size_t(std::clamp(now + delta, 0L, long(rows) - 1));
  if (modifiers & kShift) pt.selection.add(std::min(pt.anchor, to), std::max(pt.anchor, to) + 1);
  else {
    pt.selection.select_only(to);
    pt.anchor = to;
  }
  scroll_to(to);
  command(CMD_TABLE_SELECTION);
}

// Connected to the window, it sees a key before GTK's own handling. TRUE keeps the key from it, so
// the arrows do not move the focus to a button; FALSE leaves other keys such as Tab to GTK.
gboolean GtkPointsTable::on_key(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* v = static_cast<GtkPointsTable*>(self);
  const unsigned mods = ((e->state & GDK_SHIFT_MASK) ? kShift : 0) |
                        ((e->state & GDK_CONTROL_MASK) ? kControl : 0);
  GtkAllocation a;
  gtk_widget_get_allocation(v->area_, &a);
  const long page = long(std::max<size_t>(1, table_visible_rows(a.height)));
  switch (e->keyval) {
    case GDK_KEY_Up: v->move_selection(-1, mods); return TRUE;
    case GDK_KEY_Down: v->move_selection(1, mods); return TRUE;
    case GDK_KEY_Page_Up: v->move_selection(-page, mods); return TRUE;
    case GDK_KEY_Page_Down: v->move_selection(page, mods); return TRUE;
    case GDK_KEY_Home: v->move_selection(-kFarAway, mods); return TRUE;
    case GDK_KEY_End: v->move_selection(kFarAway, mods); return TRUE;
    case GDK_KEY_Delete: v->command(CMD_TABLE_REMOVE); return TRUE;
    case GDK_KEY_c:
    case GDK_KEY_C:
      if (mods & kControl) {
        v->command(CMD_TABLE_COPY);
        return TRUE;
      }
      break;
    case GDK_KEY_a:
    case GDK_KEY_A:
      if (mods & kControl) {
        PointsTableState& pt = v->app_.st.points_table;
        // The end is exclusive, so 0 and the row count cover every row. The anchor stays where it
        // was.
        pt.selection.select_only(0, points_table_of(v->app_.st).rows());
        v->command(CMD_TABLE_SELECTION);
        return TRUE;
      }
      break;
    default: break;
  }
  return FALSE;
}

// The step down may pass the end; refresh brings it back. From 79 with 100 rows and a page of 20,
// 82 becomes 80.
gboolean GtkPointsTable::on_scroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
  auto* v = static_cast<GtkPointsTable*>(self);
  const size_t step = 3;
  if (e->direction == GDK_SCROLL_UP) v->first_row_ = v->first_row_ > step ? v->first_row_ - step : 0;
  else if (e->direction == GDK_SCROLL_DOWN) v->first_row_ += step;
  v->refresh();
  return TRUE;
}

// Follows moves of the scrollbar. A fraction is cut off, 12.7 giving row 12, and a redraw is
// enough because the adjustment already holds the value.
void GtkPointsTable::on_value_changed(GtkAdjustment* adj, gpointer self) {
  auto* v = static_cast<GtkPointsTable*>(self);
  v->first_row_ = size_t(std::max(0.0, gtk_adjustment_get_value(adj)));
  gtk_widget_queue_draw(v->area_);
}

// TRUE stops GTK from destroying the window, which show will present again with its widgets.
gboolean GtkPointsTable::on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  gtk_widget_hide(w);
  return TRUE;
}

}  // namespace dravilo
