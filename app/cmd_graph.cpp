// The graph: its redraw with the layers of the graph tools, "Copier image",
// and the pointer and key events that the tools of the Analyse menu answer
// (cursors, the zoom rectangle, tangents).
#include <clocale>
#include <cmath>
#include <limits>

#include "analysis/text.h"
#include "analysis/tools.h"
#include "app/analysis_view.h"
#include "app/cmd_derived.h"
#include "app/cmd_spectrum.h"
#include "app/result_panel.h"
#include "app/messages.h"
#include "app/quantity_names.h"
#include "app/points_table_commands.h"

namespace dravilo {

namespace {
// "Copier image": the graph image as the last redraw left it goes to the
// desktop clipboard (the window hands it on to the clipboard manager).
void copy_image(App& app) { app.window.copy_image(shown_picture(app)); }

const char* const kListName[3] = {"P", "A", "S"};

int mode_command(PointerMode m) {
  switch (m) {
    case PointerMode::cursor: return CMD_CURSOR;
    case PointerMode::zoom: return CMD_ZOOM_BOX;
    case PointerMode::tangent: return CMD_TANGENT;
    case PointerMode::none: break;
  }
  return 0;
}

bool any_points(const PointList& l) { return !l.empty(); }

}  // namespace

std::string list_title(const UiTexts& texts, const AnalysisView& v, int j) {
  const std::string name = kListName[j];
  if (v.channel_name[j].empty()) return name;
  return analysis::fill(texts.get("ch_titre_liste$"), {{"liste", name}, {"voie", v.channel_name[j]}});
}

std::string axis_title(const ProgramState& st, int j) {
  const std::string title = list_title(st.texts, st.analysis, j);
  const std::string& unit = st.quantities[size_t(j)].unit;
  if (unit.empty()) return title;
  return analysis::fill(st.texts.get("ch_titre_unite$"), {{"titre", title}, {"unite", unit}});
}

// ------------------------------------------------------------ the curves

std::vector<CurveRef> drawn_curves(const ProgramState& st) {
  const AnalysisView& v = st.analysis;
  std::vector<CurveRef> out;
  // Derived quantities, spectra: a spectrum shown takes the place of every
  // curve.
  if (st.spectrum.shown) {
    for (int j = 0; j < 3; ++j)
      out.push_back({j == 0 ? st.spectrum.curve : kListName[j], &st.spectrum.lists[j], -1, j});
    return out;
  }
  const bool xy = !v.x.is_time() && v.xy_lists.size() == 3 + 3 * v.kept.size();
  for (int j = 0; j < 3; ++j)
    out.push_back({kListName[j], xy ? &v.xy_lists[size_t(j)] : &st.lists[j], -1, j});
  for (size_t k = 0; k < v.kept.size(); ++k)
    for (int j = 0; j < 3; ++j)
      out.push_back({v.kept[k].name + " " + kListName[j],
                     xy ? &v.xy_lists[3 + 3 * k + size_t(j)] : &v.kept[k].lists[size_t(j)],
                     int(k), j});
  // Derived quantities: after the kept runs, against time only.
  if (v.x.is_time())
    for (const analysis::DerivedQuantity& q : st.derived.columns())
      out.push_back({q.symbol, &q.values, -1, -1});
  return out;
}

const PointList* drawn_lists(const ProgramState& st) {
  const AnalysisView& v = st.analysis;
  if (st.spectrum.shown) return st.spectrum.lists;  // derived quantities, spectra
  return !v.x.is_time() && v.xy_lists.size() >= 3 ? v.xy_lists.data() : st.lists;
}

void update_xy_lists(ProgramState& st) {
  AnalysisView& v = st.analysis;
  v.xy_lists.clear();
  // Against time the lists themselves are drawn, without a copy.
  if (v.x.is_time()) return;
  v.xy_lists.resize(3 + 3 * v.kept.size());
  auto pair_group = [&](const PointList* lists, size_t first) {
    analysis::curves_against(v.x.x_list(), lists, v.xy_y, &v.xy_lists[first]);
  };
  pair_group(st.lists, 0);
  for (size_t k = 0; k < v.kept.size(); ++k) pair_group(v.kept[k].lists.data(), 3 + 3 * k);
}

bool note_lists(AnalysisView& v, const PointList lists[3]) {
  bool changed = false;
  for (int j = 0; j < 3; ++j) {
    const PointList& l = lists[j];
    const Point first = l.empty() ? Point{} : l.front(), last = l.empty() ? Point{} : l.back();
    auto same = [](const Point& a, const Point& b) {
      return (a.t == b.t || (std::isnan(a.t) && std::isnan(b.t))) &&
             (a.y == b.y || (std::isnan(a.y) && std::isnan(b.y)));
    };
    if (l.size() != v.seen_size[j] || !same(first, v.seen_first[j]) || !same(last, v.seen_last[j]))
      changed = true;
    v.seen_size[j] = l.size();
    v.seen_first[j] = first;
    v.seen_last[j] = last;
  }
  if (changed) {
    v.cursors.clear();
    v.results.clear();
    v.scratch.picker_ready = false;
    v.scratch.base_ready = false;
  }
  return changed;
}

char readout_separator(const AnalysisView& v) {
  if (!v.readable) return '.';
  const char* dp = std::localeconv()->decimal_point;
  return dp && dp[0] == ',' ? ',' : '.';
}

double kept_tint(size_t k) { return 0.5 + 0.05 * double(k); }

// The names of the current lists' values, from the set-up they were
// measured with (app/quantity_names.h).
void refresh_channel_names(App& app) {
  const RunSetup& setup = lists_setup(app);
  for (int j = 0; j < 3; ++j) app.st.analysis.channel_name[j] = value_name(setup.slot[j], j);
}

// ------------------------------------------------------------ the layers

graph::Layers analysis_layers(const App& app) {
  const ProgramState& st = app.st;
  const AnalysisView& v = st.analysis;
  graph::Layers L;
  const char sep = readout_separator(v);
  const analysis::ReadoutTexts words = readout_texts(st.texts);
  const std::vector<CurveRef> curves = drawn_curves(st);

  // Kept runs under the current lists, in lighter tints of the same colours.
  for (const CurveRef& c : curves)
    if (c.kept >= 0 && !c.points->empty())
      L.under.push_back(
          {c.points, graph::tint(graph::kListColour[c.list], kept_tint(size_t(c.kept))), true});

  // Derived quantities: under the lists, each in a colour of its own.
  for (size_t i = 0, n = 3 + 3 * v.kept.size(); n + i < curves.size(); ++i)
    if (!curves[n + i].points->empty())
      L.under.push_back({curves[n + i].points, derived_colour(i), true});

  for (const ResultBox& r : v.results) {
    if (r.kind == "tangente" && r.curve.size() == 2)
      L.segments.push_back({r.curve[0], r.curve[1], kTangentColour});
    else if (!r.curve.empty())
      L.over.push_back({&r.curve, kModelColour, false});
  }

  for (int i = 0; i < 2; ++i)
    if (const auto& c = v.cursors[i])
      L.cursors.push_back({c->p, kCursorColour, analysis::cursor_mark(v.cursors, i, sep, words)});

  if (v.dragging && v.mode == PointerMode::zoom)
    L.zoom = graph::PixelRect{v.drag_column, v.drag_row, v.drag_column2, v.drag_row2};

  // Titles: the x list's channel in an XY plot; in the readable display
  // also time and the names of the lists drawn.
  if (!v.x.is_time()) L.x_title = axis_title(st, v.x.list);
  else if (v.readable) L.x_title = "t (s)";
  if (st.spectrum.shown) {
    // Derived quantities, spectra: the spectrum's axes and box.
    L.x_title = st.texts.get("ch_spectre_axe_x$");
    L.y_title = st.texts.get("ch_spectre_axe_y$");
    L.text_box = st.spectrum.lines;
    L.text_corner = graph::Corner::TopRight;  // the axis titles stay readable
    const analysis::ReadoutTexts fw = spectrum_readout_texts(st.texts);
    L.cursors.clear();
    for (int i = 0; i < 2; ++i)
      if (const auto& c = v.cursors[i])
        L.cursors.push_back({c->p, kCursorColour, analysis::cursor_mark(v.cursors, i, sep, fw)});
    for (const std::string& line : analysis::cursor_lines(v.cursors, sep, fw)) {
      if (L.text_box.size() == st.spectrum.lines.size()) L.text_box.push_back("");
      L.text_box.push_back(line);
    }
    if (const int id = mode_command(v.mode)) L.mode_label = command_title(app.window, id);
    if (v.readable) {
      L.readable.on = true;
      L.readable.decimal_separator = std::string(1, sep);
    }
    return L;
  }
  add_points_table_layers(st, L);  // the table's selected rows, the typed x title
  if (v.readable) {
    std::string y;
    for (int j = 0; j < 3; ++j)
      if (any_points(*curves[size_t(j)].points)) y += (y.empty() ? "" : ", ") + axis_title(st, j);
    // Derived quantities: their titles after the lists'.
    if (v.x.is_time())
      for (const analysis::DerivedQuantity& q : st.derived.columns())
        if (!q.values.empty()) y += (y.empty() ? "" : ", ") + derived_title(q);
    L.y_title = y;
  }

  // The legend, once runs are kept or in the readable display.
  if (v.kept.size() != 0 || v.readable) {
    for (int j = 0; j < 3; ++j)
      if (any_points(*curves[size_t(j)].points))
        L.legend.push_back({list_title(st.texts, v, j), graph::kListColour[j]});
    for (size_t k = 0; k < v.kept.size(); ++k) {
      uint32_t colour = graph::tint(graph::kListColour[0], kept_tint(k));
      for (int j = 0; j < 3; ++j)
        if (any_points(*curves[3 + 3 * k + size_t(j)].points)) {
          colour = graph::tint(graph::kListColour[j], kept_tint(k));
          break;
        }
      L.legend.push_back({v.kept[k].name, colour});
    }
  }
  // Derived quantities: in the legend once there are some.
  if (!st.derived.empty() && v.x.is_time()) {
    if (L.legend.empty())
      for (int j = 0; j < 3; ++j)
        if (any_points(*curves[size_t(j)].points))
          L.legend.push_back({list_title(st.texts, v, j), graph::kListColour[j]});
    for (size_t i = 0; i < st.derived.size(); ++i)
      if (!st.derived[i].values.empty())
        L.legend.push_back({derived_title(st.derived[i]), derived_colour(i)});
  }

  // One box: the cursor read-out, then each result, a blank line between.
  L.text_box = analysis::cursor_lines(v.cursors, sep, words);
  for (const ResultBox& r : v.results) {
    if (!L.text_box.empty()) L.text_box.push_back("");
    L.text_box.insert(L.text_box.end(), r.lines.begin(), r.lines.end());
  }

  if (const int id = mode_command(v.mode)) {
    L.mode_label = command_title(app.window, id);
  }

  if (v.readable) {
    L.readable.on = true;
    L.readable.decimal_separator = std::string(1, sep);
  }
  return L;
}

// ------------------------------------------------------------ the redraw

void redraw_graph(App& app) {
  int w = 0, h = 0;
  app.window.content_size(w, h);
  redraw_graph(app, w, h);
}

void redraw_graph(App& app, int w, int h) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  // Where the names show, they are those of the data as it is now.
  if (v.readable || v.kept.size() != 0 || !v.x.is_time()) refresh_channel_names(app);
  note_lists(v, st.lists);  // a change of the lists also drops the picker
  update_xy_lists(st);
  // The XY pairs were made again and kept runs move when one is added or
  // forgotten: the picker is indexed again at the next click.
  if (!v.x.is_time() || v.kept.size() != v.scratch.picker_kept) v.scratch.picker_ready = false;
  v.scratch.base_ready = false;
  graph::Layers L = analysis_layers(app);
  // The result panel, when on, takes the boxes and part of the width.
  const int full_w = w;
  w = take_result_panel(app, L, w, h);
  if (v.mode != PointerMode::none && w > 20 && h > 20) {
    // A pointer tool is in use: the lists are drawn once into the base
    // picture and the layers over it, so that the clicks and drags that
    // follow draw only the layers.
    graph::Image& b = v.scratch.base;
    graph::redraw(b, st.plot, st.scale, drawn_lists(st), w, h, L.base_part());
    v.scratch.base_ready = b.valid() && b.width() == w && b.height() == h;
  }
  if (!v.scratch.base_ready || !graph::overlay(st.image, v.scratch.base, L))
    graph::redraw(st.image, st.plot, st.scale, drawn_lists(st), w, h, L);
  show_graph(app, full_w, h);
}

void redraw_overlay(App& app) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  const int w = st.image.width(), h = st.image.height();
  graph::Layers L = analysis_layers(app);
  // The result panel: a change of its width needs the whole redraw.
  const int full_w = shown_width(app);
  if (take_result_panel(app, L, full_w, h) != w) {
    redraw_graph(app, full_w, h);
    return;
  }
  if (!v.scratch.base_ready) {
    PlotWindow pw;
    graph::redraw(v.scratch.base, pw, st.scale, drawn_lists(st), w, h, L.base_part());
    const graph::Image& b = v.scratch.base;
    v.scratch.base_ready = b.valid() && b.width() == w && b.height() == h;
  }
  if (!v.scratch.base_ready || !graph::overlay(st.image, v.scratch.base, L)) {
    graph::redraw(st.image, st.plot, st.scale, drawn_lists(st), w, h, L);
  }
  show_graph(app, full_w, h);
}

void set_user_scale(App& app, const UserScale& s) {
  app.st.scale = s;
  app.st.feed.view_changed();  // the graph redraws
}

void register_graph_commands(CommandTable& table) { table.add(CMD_COPY_IMAGE, copy_image); }

// ------------------------------------------------------------ pointer and keys

namespace {

// Indexes the drawn curves for picking, once per change of them.
void ready_picker(AnalysisView& v, const std::vector<CurveRef>& curves) {
  if (v.scratch.picker_ready) return;
  std::vector<const PointList*> lists;
  for (const CurveRef& c : curves) lists.push_back(c.points);
  v.scratch.picker.set_curves(lists);
  v.scratch.picker_ready = true;
  v.scratch.picker_kept = v.kept.size();
}

// The point of a drawn curve nearest to pixel (column, row) of the image.
std::optional<analysis::Hit> pick(App& app, const std::vector<CurveRef>& curves, int column,
                                  int row) {
  ProgramState& st = app.st;
  ready_picker(st.analysis, curves);
  // The current lists (P, A, S come first) win over a kept run drawn under
  // them unless a kept point is clearly nearer.
  constexpr double kPreferCurrentPx = 8.0;
  return st.analysis.scratch.picker.nearest_preferring(st.plot, st.image.width(),
                                                       st.image.height(), column, row, 3,
                                                       kPreferCurrentPx);
}

void cursor_event(App& app, const PointerEvent& e) {
  AnalysisView& v = app.st.analysis;
  if (e.action == PointerAction::release) {
    v.dragging = false;
    v.drag_cursor = -1;
    return;
  }
  if (e.button != 1) return;
  if (e.action == PointerAction::drag && !v.dragging) return;
  const std::vector<CurveRef> curves = drawn_curves(app.st);
  const auto hit = pick(app, curves, e.column, e.row);
  if (!hit) return;
  const CurveRef& c = curves[hit->curve];
  const analysis::Cursor cur = analysis::make_cursor(
      c.name, *c.points, hit->index, app.st.analysis.scratch.picker.decimals(hit->curve));
  // A drag moves the cursor its press placed: the pair as it was before
  // the press, with that cursor placed where the pointer is now.
  if (e.action == PointerAction::press) {
    v.cursors_before = v.cursors;
    v.dragging = true;
  }
  v.cursors = v.cursors_before;
  v.drag_cursor = v.cursors.place(cur);
  points_table_point_picked(app, c.kept, c.list, hit->index, (*c.points)[hit->index]);
  redraw_overlay(app);
}

void zoom_event(App& app, const PointerEvent& e) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  if (e.button != 1 && e.action != PointerAction::release) return;
  switch (e.action) {
    case PointerAction::press:
      v.dragging = true;
      v.drag_column = v.drag_column2 = e.column;
      v.drag_row = v.drag_row2 = e.row;
      redraw_overlay(app);
      break;
    case PointerAction::drag:
      if (!v.dragging) return;
      v.drag_column2 = e.column;
      v.drag_row2 = e.row;
      redraw_overlay(app);
      break;
    case PointerAction::release: {
      if (!v.dragging) return;
      v.dragging = false;
      v.drag_column2 = e.column;
      v.drag_row2 = e.row;
      UserScale s;
      const analysis::PixelRect r{v.drag_column, v.drag_row, v.drag_column2, v.drag_row2};
      if (v.zoom.zoom(st.scale, st.plot, st.image.width(), st.image.height(), r, &s))
        set_user_scale(app, s);
      else
        redraw_graph(app);
      break;
    }
  }
}

void tangent_event(App& app, const PointerEvent& e) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  if (e.action != PointerAction::press || e.button != 1) return;
  const std::vector<CurveRef> curves = drawn_curves(st);
  const auto hit = pick(app, curves, e.column, e.row);
  if (!hit) return;
  const CurveRef& c = curves[hit->curve];
  // The final value the tangent is read against: the last model fitted
  // on this curve that has one, else the curve's settled end.
  double final_value = NAN;
  for (const ResultBox& r : v.results)
    if (r.kind == "modele" && r.on_curve == c.name && std::isfinite(r.final_value))
      final_value = r.final_value;
  if (!std::isfinite(final_value)) final_value = analysis::settled_value(*c.points);
  const auto tg = analysis::tangent_at(*c.points, hit->index, v.tangent_neighbours,
                                       st.plot.xmin, st.plot.xmax, final_value,
                                       analysis::trigger_range_start(*c.points, -INFINITY,
                                                                     INFINITY));
  if (!tg) return;
  ResultBox box;
  box.kind = "tangente";
  box.params = {{"t", tg->at.t}, {"y", tg->at.y}, {"pente", tg->slope},
                {"ordonnee_origine", tg->y_intercept}, {"abscisse_y0", tg->x_intercept}};
  box.lines = analysis::tangent_lines(*tg, c.name, analysis::time_decimals(*c.points),
                                      analysis::value_decimals(*c.points), readout_separator(v),
                                      readout_texts(st.texts));
  box.curve = {tg->ends[0], tg->ends[1]};
  v.results.push_back(box);
  st.feed.view_changed();
}

}  // namespace

void graph_pointer(App& app, const PointerEvent& e) {
  ProgramState& st = app.st;
  if (st.analysis.mode == PointerMode::none || !st.image.valid()) return;
  // The result panel: a press on it is no click on the graph.
  if (st.result_panel.in_use && e.action == PointerAction::press && e.column >= st.image.width())
    return;
  if (e.action == PointerAction::press) note_lists(st.analysis, st.lists);
  switch (st.analysis.mode) {
    case PointerMode::cursor: cursor_event(app, e); break;
    case PointerMode::zoom: zoom_event(app, e); break;
    case PointerMode::tangent: tangent_event(app, e); break;
    case PointerMode::none: break;
  }
}

// Escape leaves the pointer tool (and a zoom rectangle being dragged).
void graph_key(App& app, const KeyEvent& e) {
  constexpr unsigned kEscape = 0xff1b;
  if (points_table_key(app, e)) return;  // the table's key, Entrée for typed points
  AnalysisView& v = app.st.analysis;
  if (e.key != kEscape || (v.mode == PointerMode::none && !v.dragging)) return;
  v.mode = PointerMode::none;
  v.dragging = false;
  v.drag_cursor = -1;
  redraw_graph(app);
}

}  // namespace dravilo
