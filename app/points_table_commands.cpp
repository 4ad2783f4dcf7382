// The table of the points and typed points on the program state (see
// app/points_table_commands.h).
#include "app/points_table_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "analysis/text.h"
#include "app/analysis_view.h"
#include "app/cmd_journal.h"
#include "app/messages.h"
#include "base/numtext.h"
#include "datafiles/table.h"

namespace dravilo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr unsigned kReturn = 0xff0d, kKeypadEnter = 0xff8d;
// The most points one "Saisie au clavier…" takes before it stops asking.
constexpr int kMostTypedAtOnce = 100000;

const std::string& text(const App& app, const char* key) { return app.st.texts.get(key); }

std::string fill(const std::string& pattern,
                 std::initializer_list<std::pair<const char*, std::string>> values) {
  return analysis::fill(pattern, std::vector<std::pair<const char*, std::string>>(values));
}

// A typed number: "12.5", "12,5", " 3e-2 ". False for anything else.
bool typed_number(const std::string& s, double& out) {
  std::string t;
  for (char c : s) {
    if (c == ' ' || c == '\t') continue;
    t += c == ',' ? '.' : c;
  }
  if (t.empty()) return false;
  size_t end = 0;
  const double v = c_text_to_double(t, &end);
  if (end != t.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// The shortest text of a typed value: its fewest decimals up to 9.
std::string short_text(double v) {
  for (int d = 0; d < 9; ++d) {
    const std::string s = fixed_text(v, d, true);
    if (c_text_to_double(s) == v) return s;
  }
  return fixed_text(v, 9, true);
}

void refresh_view(ProgramState& st) {
  if (st.points_table.view) st.points_table.view->refresh();
}

bool showing_current(const ProgramState& st) {
  return st.points_table.run < 0 || size_t(st.points_table.run) >= st.analysis.kept.size();
}

// The set-up the typed lists are announced with.
FeedBegin typed_begin(App& app) {
  FeedBegin b = feed_begin(app, FeedOrigin::typed, RunKind::run, 0.0);
  b.x = XAxis::time();  // the typed values are the points' t
  return b;
}

// The lists changed whole (a value corrected, rows removed): they take the
// place of the current ones through the feed, still typed.
void replace_typed(App& app, PointList lists[3]) {
  ProgramState& st = app.st;
  FeedBegin b = st.feed.current();
  b.origin = FeedOrigin::typed;
  st.feed.replace(b, lists);
}

// ------------------------------------------------------------ typed points

// Asks typed values one after the other, each Entrée adding a point, until
// an empty answer (or the box closed).
void take_typed_points(App& app) {
  ProgramState& st = app.st;
  TypedPointsState& ty = st.typed;
  const std::string title = command_title(app.window, CMD_TYPED_POINTS);
  const std::string quantity = with_unit(ty.quantity.name, ty.quantity.unit);
  // Typed points brought back (a lesson): the proposals follow their end.
  const PointList& done = st.lists[LIST_P];
  if (!ty.has_last && !done.empty()) {
    ty.has_last = true;
    ty.last = done.back().t;
    ty.step = done.size() >= 2 ? done.back().t - done[done.size() - 2].t : 0.0;
    ty.last_p = done.back().y;
  }
  for (int n = 0; n < kMostTypedAtOnce; ++n) {
    const std::string preset = ty.has_last ? short_text(ty.last + ty.step) : "";
    const std::string answer =
        app.dialogs.input_box(title, fill(text(app, "ch_saisie_valeur$"), {{"grandeur", quantity}}),
                              preset);
    if (answer.empty()) return;
    double x = 0;
    if (!typed_number(answer, x)) {
      app.dialogs.message_box(title, fill(text(app, "ch_saisie_pas_un_nombre$"), {{"texte", answer}}));
      continue;
    }
    Point pts[3] = {{x, kNaN}, {x, kNaN}, {x, kNaN}};
    bool with[3] = {true, false, false};
    if (ty.by_hand) {
      const std::string p = app.dialogs.input_box(
          title,
          fill(text(app, "ch_saisie_valeur_p$"), {{"grandeur", ty.quantity.name}, {"x", short_text(x)}}),
          n > 0 || ty.has_last ? short_text(ty.last_p) : "");
      if (p.empty()) return;
      double y = 0;
      if (!typed_number(p, y)) {
        app.dialogs.message_box(title, fill(text(app, "ch_saisie_pas_un_nombre$"), {{"texte", p}}));
        continue;
      }
      pts[LIST_P].y = y;
      ty.last_p = y;
    } else {
      // The slots' values now: the readings the engine has, taken at once.
      acquisition_tick(app);
      const double y[3] = {st.run.yp, st.run.ya, st.run.ys};
      for (int j = 0; j < 3; ++j) {
        with[j] = j == LIST_P || st.slots[SlotId(j)].in_use();
        pts[j].y = st.run.answering[j] ? y[j] : kNaN;
      }
    }
    ty.step = ty.has_last ? x - ty.last : 0.0;
    ty.last = x;
    ty.has_last = true;
    st.scale.widen(pts[LIST_P]);
    if (!st.feed.open() || st.feed.current().origin != FeedOrigin::typed) {
      // The lists were closed ("stop", a correction) or came from a
      // lesson: they go on, whole.
      FeedBegin b = st.feed.current();
      b.origin = FeedOrigin::typed;
      st.feed.begin(b, true);
    }
    st.feed.append({{&pts[0], with[1] ? &pts[1] : nullptr, with[2] ? &pts[2] : nullptr}},
                   {{1, 1, 1}});
  }
}

// "Saisie au clavier…": the typed quantity's name and unit, then the
// points. While the current lists are typed points, the command offers to
// go on with them.
void typed_points_command(App& app) {
  ProgramState& st = app.st;
  if (st.fast.running) return;  // the slots are the fast capture's until "stop"
  st.run.running = false;       // a run going on ends, as a new run would end it
  TypedPointsState& ty = st.typed;
  const std::string title = command_title(app.window, CMD_TYPED_POINTS);
  if (ty.active() && !st.lists[LIST_P].empty() &&
      app.dialogs.confirm(title,
                          fill(text(app, "ch_saisie_continuer$"),
                               {{"grandeur", with_unit(ty.quantity.name, ty.quantity.unit)}}),
                          text(app, "ch_saisie_oui_continuer$"), text(app, "ch_saisie_nouvelle$"))) {
    take_typed_points(app);
    return;
  }
  std::string name = app.dialogs.input_box(title, text(app, "ch_saisie_nom$"),
                                           ty.quantity.name.empty() ? "V" : ty.quantity.name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty()) return;
  std::string unit = app.dialogs.input_box(title, fill(text(app, "ch_saisie_unite$"), {{"nom", name}}),
                                           ty.quantity.unit.empty() ? "mL" : ty.quantity.unit);
  while (!unit.empty() && unit.back() == ' ') unit.pop_back();
  // New lists: the run that was going on ends, the graph is against the
  // typed values.
  TypedPointsState fresh;
  fresh.quantity.name = name;
  fresh.quantity.unit = unit;
  fresh.quantity.symbol = name;
  fresh.quantity.source = QuantitySource::typed;
  fresh.by_hand = !st.slots[SLOT_P].in_use();
  st.analysis.x = XAxis::time();
  st.feed.set_x(st.analysis.x);
  st.feed.begin(typed_begin(app));
  ty = fresh;  // after the feed's lists_begun, which ends the previous typed quantity
  st.points_table.selection.clear();
  refresh_view(st);
  st.feed.view_changed();  // the x title
  take_typed_points(app);
}

// ------------------------------------------------------------ the table

void open_table(App& app) {
  ProgramState& st = app.st;
  refresh_channel_names(app);
  if (st.points_table.view) {
    st.points_table.view->show();
    st.points_table.view->refresh();
  }
}

// The selection changed in the table: the graph marks it.
void selection_changed(App& app) {
  ProgramState& st = app.st;
  st.points_table.selection.clip(points_table_of(st).rows());
  st.feed.view_changed();
}

void copy_rows(App& app) {
  ProgramState& st = app.st;
  const PointList* lists = points_table_lists(st);
  TableColumns columns = current_columns(app, false);
  if (!showing_current(st))
    for (int j = 0; j < 3; ++j) columns.in_use[j] = !lists[j].empty();
  static const TableStyle kStyles[3] = {TableStyle::comma, TableStyle::semicolon, TableStyle::tab};
  const TableStyle style = kStyles[st.points_table.copy_style % 3];
  if (st.points_table.selection.empty()) {
    app.window.copy_text(table_clipboard_text(style, columns, lists));
    return;
  }
  PointList rows[3];
  lists_of_rows(lists, st.points_table.selection, rows);
  app.window.copy_text(table_clipboard_text(style, columns, rows));
}

// A measured column, or a run that is not typed points: nothing to change.
bool refuse_change(App& app, const std::string& title) {
  app.dialogs.message_box(title, text(app, "ch_tableau_non_modifiable$"));
  return false;
}

void edit_cell(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_POINTS_TABLE);
  const PointsTable t = points_table_of(st);
  const size_t row = st.points_table.edit_row, col = st.points_table.edit_col;
  if (row >= t.rows() || col >= t.column_count()) return;
  const TableColumn& c = t.columns()[col];
  if (!c.editable || !showing_current(st)) {
    refuse_change(app, title);
    return;
  }
  const double old = t.value(row, col);
  const std::string answer = app.dialogs.input_box(
      title,
      fill(text(app, "ch_tableau_corriger$"),
           {{"colonne", c.header()}, {"ligne", std::to_string(row + 1)}}),
      std::isfinite(old) ? short_text(old) : "");
  if (answer.empty()) return;
  double v = 0;
  if (!typed_number(answer, v)) {
    app.dialogs.message_box(title, fill(text(app, "ch_saisie_pas_un_nombre$"), {{"texte", answer}}));
    return;
  }
  PointList lists[3] = {st.lists[0], st.lists[1], st.lists[2]};
  if (c.source == QuantitySource::typed) {
    for (PointList& l : lists)
      if (row < l.size()) l[row].t = v;
  } else if (c.list >= 0 && c.list < 3 && row < lists[c.list].size()) {
    lists[c.list][row].y = v;
  }
  replace_typed(app, lists);
  st.points_table.selection.select_only(row);
  st.feed.view_changed();
}

void remove_rows(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_POINTS_TABLE);
  RowSelection& sel = st.points_table.selection;
  if (sel.empty()) return;
  if (!st.typed.active() || !showing_current(st)) {
    refuse_change(app, title);
    return;
  }
  PointList lists[3];
  for (int j = 0; j < 3; ++j)
    for (size_t i = 0; i < st.lists[j].size(); ++i)
      if (!sel.contains(i)) lists[j].push_back(st.lists[j][i]);
  sel.clear();
  replace_typed(app, lists);
  st.feed.view_changed();
}

void choose_run(App& app) {
  ProgramState& st = app.st;
  std::string rows = text(app, "ch_tableau_mesure_courante$");
  for (const auto& k : st.analysis.kept.runs()) rows += "|" + k.name;
  const int16_t r = app.dialogs.list_choice(command_title(app.window, CMD_POINTS_TABLE), rows,
                                            int16_t(st.points_table.run + 1));
  if (r < 0) return;
  st.points_table.run = r == 0 ? -1 : int(r) - 1;
  st.points_table.selection.clear();
  refresh_view(st);
  st.feed.view_changed();
}

}  // namespace

// ------------------------------------------------------------ public

const PointList* points_table_lists(const ProgramState& st) {
  if (showing_current(st)) return st.lists;
  return st.analysis.kept.runs()[size_t(st.points_table.run)].lists.data();
}

PointsTable points_table_of(const ProgramState& st) {
  const bool current = showing_current(st);
  const PointList* lists = points_table_lists(st);
  bool in_use[3];
  std::string names[3], units[3];
  for (int j = 0; j < 3; ++j) {
    in_use[j] = current ? st.slots[SlotId(j)].in_use() : false;
    names[j] = list_title(st.texts, st.analysis, j);
    units[j] = st.quantities[size_t(j)].unit;
  }
  if (current && st.typed.by_hand) in_use[LIST_P] = true;
  PointsTable t(lists, in_use, names, units, current && st.typed.active() ? &st.typed.quantity : nullptr);
  if (current && st.typed.by_hand)
    for (size_t c = 0; c < t.column_count(); ++c)
      if (t.columns()[c].list == LIST_P) t.column(c).editable = true;
  // Columns computed from the others join here (t.add_column), after P, A
  // and S, each with its name, unit and accessor over the rows.
  // Derived quantities: one column each, of the current lists, read from
  // the values the feed keeps up to date.
  if (current)
    for (const analysis::DerivedQuantity& q : st.derived.columns()) {
      TableColumn c;
      c.name = q.symbol == q.name ? q.name : q.name + " " + q.symbol;
      c.unit = q.unit;
      c.source = QuantitySource::derived;
      const PointList* values = &q.values;
      c.value = [values](size_t row) {
        return row < values->size() ? (*values)[row].y : std::numeric_limits<double>::quiet_NaN();
      };
      t.add_column(std::move(c));
      t.set_rows(std::max(t.rows(), values->size()));
    }
  return t;
}

std::string typed_header(const ProgramState& st) {
  return st.typed.active() ? with_unit(st.typed.quantity.name, st.typed.quantity.unit) : "";
}

void add_points_table_layers(const ProgramState& st, graph::Layers& L) {
  if (st.typed.active() && st.analysis.x.is_time()) L.x_title = typed_header(st);
  const PointsTableState& pt = st.points_table;
  if (pt.selection.empty()) return;
  // The stretches live with the state: the layers point at them. A drag
  // of a cursor redraws the layers at each move: they are made again only
  // when what they are made of changed.
  const PointList* lists = points_table_lists(st);
  std::vector<double> of = {double(pt.run), double(st.analysis.x.x_list())};
  for (const auto& r : pt.selection.ranges()) {
    of.push_back(double(r.first));
    of.push_back(double(r.second));
  }
  for (int j = 0; j < 3; ++j) {
    const PointList& l = lists[j];
    of.push_back(double(l.size()));
    of.push_back(double(reinterpret_cast<uintptr_t>(l.data())));
    if (!l.empty()) of.insert(of.end(), {l.front().t, l.front().y, l.back().t, l.back().y});
  }
  if (of != pt.marks_of || pt.marks.empty()) {
    pt.marks = selected_stretches(lists, pt.selection, st.analysis.x.x_list());
    pt.marks_of = std::move(of);
  }
  for (const PointList& m : pt.marks) L.over.push_back({&m, kSelectionColour, true});
}

void points_table_point_picked(App& app, int kept, int list, size_t index, const Point& drawn) {
  ProgramState& st = app.st;
  PointsTableState& pt = st.points_table;
  if (kept != (showing_current(st) ? -1 : pt.run)) return;
  const long row = row_of_point(points_table_lists(st), list, index, drawn, st.analysis.x.x_list());
  if (row < 0) return;
  pt.selection.select_only(size_t(row));
  pt.anchor = size_t(row);
  if (pt.view) {
    pt.view->scroll_to(size_t(row));
    pt.view->refresh();
  }
}

bool points_table_key(App& app, const KeyEvent& e) {
  if ((e.key == 't' || e.key == 'T') && (e.modifiers & kControl)) {
    open_table(app);
    return true;
  }
  const ProgramState& st = app.st;
  if ((e.key == kReturn || e.key == kKeypadEnter) && st.typed.active() && !st.run.running &&
      !st.fast.running) {
    take_typed_points(app);
    return true;
  }
  return false;
}

void register_points_table_commands(CommandTable& table) {
  table.add(CMD_POINTS_TABLE, open_table);
  table.add(CMD_TYPED_POINTS, typed_points_command);
  table.add(CMD_TABLE_SELECTION, selection_changed);
  table.add(CMD_TABLE_COPY, copy_rows);
  table.add(CMD_TABLE_EDIT, edit_cell);
  table.add(CMD_TABLE_REMOVE, remove_rows);
  table.add(CMD_TABLE_RUN, choose_run);
}

// ------------------------------------------------------------ the feed

void PointsTableFeed::lists_begun(const FeedBegin& b) {
  ProgramState& st = app_.st;
  // Lists of another producer: no typed quantity any more (a lesson that
  // has one gives it back once its lists are in).
  if (b.origin != FeedOrigin::typed) st.typed = TypedPointsState();
  if (b.origin != FeedOrigin::typed) st.points_table.selection.clear();
  refresh_view(st);
}

void PointsTableFeed::points_added(const FeedBatch&) {
  if (showing_current(app_.st)) refresh_view(app_.st);
}

void PointsTableFeed::lists_replaced() { refresh_view(app_.st); }

void PointsTableFeed::kept_added(size_t) { refresh_view(app_.st); }

void PointsTableFeed::kept_removed(long) {
  ProgramState& st = app_.st;
  if (st.points_table.run >= 0) {
    st.points_table.run = -1;
    st.points_table.selection.clear();
  }
  refresh_view(st);
}

void PointsTableFeed::view_changed() { refresh_view(app_.st); }

}  // namespace dravilo
