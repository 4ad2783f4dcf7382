// The commands of the Analyse menu: the pointer modes (cursors, zoom box,
// tangents), the scale steps, the XY plot, the kept runs, the readable
// display, and the results computed on a curve (a model, statistics) that
// stay on the graph until the curve changes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/curves.h"
#include "analysis/fit.h"
#include "analysis/text.h"
#include "analysis/tools.h"
#include "analysis/view.h"
#include "app/analysis_view.h"
#include "app/quantity_names.h"
#include "app/cmd_typed_model.h"
#include "app/messages.h"

namespace dravilo {

analysis::ReadoutTexts readout_texts(const UiTexts& ui) {
  using T = analysis::ReadoutTexts;
  static const std::pair<const char*, std::string T::*> keys[] = {
      {"ch_lecture_curseur$", &T::cursor},
      {"ch_lecture_ecarts$", &T::cursor_gaps},
      {"ch_lecture_ecarts_dt0$", &T::cursor_gaps_same_t},
      {"ch_lecture_repere$", &T::cursor_mark},
      {"ch_lecture_modele$", &T::model},
      {"ch_lecture_modele_courbe$", &T::model_on_curve},
      {"ch_ligne_modele$", &T::model_row},
      {"ch_lecture_origine$", &T::origin},
      {"ch_lecture_points$", &T::points_used},
      {"ch_lecture_ecart_qm$", &T::rms},
      {"ch_erreur_peu_de_points$", &T::too_few_points},
      {"ch_erreur_abscisses$", &T::too_few_abscissas},
      {"ch_erreur_abscisses_positives$", &T::positive_abscissas},
      {"ch_erreur_convergence$", &T::no_convergence},
      {"ch_erreur_trop_grands$", &T::out_of_scale},
      {"ch_lecture_tangente$", &T::tangent},
      {"ch_lecture_pente$", &T::slope},
      {"ch_lecture_coupe_axe$", &T::x_intercept},
      {"ch_lecture_ordonnee_origine$", &T::y_intercept},
      {"ch_lecture_coupe_finale$", &T::final_crossing},
      {"ch_lecture_depuis_declenchement$", &T::from_trigger},
      {"ch_lecture_statistiques$", &T::statistics},
      {"ch_lecture_minimum$", &T::minimum},
      {"ch_lecture_maximum$", &T::maximum},
      {"ch_lecture_moyenne$", &T::mean},
      {"ch_lecture_ecart_type$", &T::stddev},
      {"ch_lecture_aire$", &T::area},
      {"ch_mesure_gardee$", &T::kept_run},
  };
  // ORDER MODELS (analysis/fit.h)
  static const char* const model_keys[analysis::kModelCount] = {
      "ch_modele_lineaire$",   "ch_modele_affine$",    "ch_modele_parabole$",
      "ch_modele_exp_decroissante$", "ch_modele_charge$", "ch_modele_puissance$",
      "ch_modele_sinusoide$",  "ch_modele_sinusoide_amortie$",
  };
  T t;
  for (const auto& k : keys)
    if (ui.has(k.first)) t.*k.second = ui.get(k.first);
  for (int m = 0; m < analysis::kModelCount; ++m)
    if (ui.has(model_keys[m])) t.model_names[size_t(m)] = ui.get(model_keys[m]);
  return t;
}

namespace {

void set_mode(App& app, PointerMode m) {
  AnalysisView& v = app.st.analysis;
  v.mode = m;
  v.dragging = false;
  v.drag_cursor = -1;
  redraw_graph(app);
}

// "Copier les mesures du réticule": the read-out box as text.
void copy_cursor(App& app) {
  AnalysisView& v = app.st.analysis;
  note_lists(v, app.st.lists);
  const std::string text =
      analysis::cursor_text(v.cursors, readout_separator(v), readout_texts(app.st.texts));
  if (!text.empty()) app.window.copy_text(text);
}

void zoom_back(App& app) {
  UserScale s;
  if (app.st.analysis.zoom.back(&s)) set_user_scale(app, s);
}

std::vector<const PointList*> curve_lists(const ProgramState& st) {
  std::vector<const PointList*> out;
  for (const CurveRef& c : drawn_curves(st)) out.push_back(c.points);
  return out;
}

bool try_auto_scale(App& app) {
  ProgramState& st = app.st;
  update_xy_lists(st);
  UserScale s;
  if (!analysis::auto_scale(curve_lists(st), &s)) return false;
  st.analysis.zoom.push(st.scale);
  set_user_scale(app, s);
  return true;
}

void auto_scale(App& app) { try_auto_scale(app); }

bool same_scale(const UserScale& a, const UserScale& b) {
  return a.minx == b.minx && a.maxx == b.maxx && a.miny == b.miny && a.maxy == b.maxy;
}

// "Tracer en XY…": the x list chosen among P, A and S, then the lists drawn
// against it (both others, or one of them), point i against point i. The
// scale then fits the new curves (one step that "Zoom arrière" undoes).
void plot_xy(App& app) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  refresh_channel_names(app);
  const char* const names[3] = {"P", "A", "S"};
  auto row_of = [&](int j) { return list_title(st.texts, v, j); };
  const int16_t r = app.dialogs.list_choice(st.texts.get("ch_boite_axe_x$"),
                                            row_of(0) + "|" + row_of(1) + "|" + row_of(2),
                                            int16_t(v.x.is_time() ? LIST_P : v.x.list));
  if (r < 0 || r > 2) return;
  const int a = r == 0 ? 1 : 0, b = r == 2 ? 1 : 2;  // the two others, in order
  const int16_t y = app.dialogs.list_choice(
      st.texts.get("ch_boite_axe_y$"),
      std::string(names[a]) + " " + st.texts.get("ch_et$") + " " + names[b] + "|" + row_of(a) +
          "|" + row_of(b),
      0);
  if (y < 0 || y > 2) return;
  // A new choice over an XY plot that set its own scale starts again from
  // the scale before it, so that going back to time finds it.
  UserScale before;
  if (!v.x.is_time() && v.xy_scaled && same_scale(st.scale, v.xy_scale) && v.zoom.back(&before))
    st.scale = before;
  v.x = XAxis::of_list(r);
  v.last_x_list = r;
  st.feed.set_x(v.x);
  for (int j = 0; j < 3; ++j) v.xy_y[j] = false;
  v.xy_y[a] = y != 2;
  v.xy_y[b] = y != 1;
  v.cursors.clear();
  v.results.clear();
  v.xy_scaled = try_auto_scale(app);
  v.xy_scale = st.scale;
  if (!v.xy_scaled) st.feed.view_changed();
}

// "Tracer en fonction du temps": back to the lists against time, and to the
// scale before the XY plot when it was the last step.
void plot_time(App& app) {
  AnalysisView& v = app.st.analysis;
  if (v.x.is_time()) return;
  v.x = XAxis::time();
  app.st.feed.set_x(v.x);
  v.cursors.clear();
  v.results.clear();
  UserScale s;
  const bool back = v.xy_scaled && same_scale(app.st.scale, v.xy_scale) && v.zoom.back(&s);
  v.xy_scaled = false;
  if (back)
    set_user_scale(app, s);
  else
    app.st.feed.view_changed();
}

// "Garder la mesure": a copy of the lists under a name typed by the user
// ("mesure N" proposed; an empty name also gives it).
void keep_run(App& app) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  if (v.kept.is_full()) {
    app.dialogs.message_box(command_title(app.window, CMD_KEEP_RUN), st.texts.get("ch_mesures_pleines$"));
    return;
  }
  if (st.lists[0].empty() && st.lists[1].empty() && st.lists[2].empty()) {
    app.dialogs.message_box(command_title(app.window, CMD_KEEP_RUN), st.texts.get("ch_pas_de_courbe$"));
    return;
  }
  const std::string unnamed = readout_texts(st.texts).kept_run;
  const std::string name = app.dialogs.input_box(
      command_title(app.window, CMD_KEEP_RUN), st.texts.get("ch_boite_nom_mesure$"),
      analysis::fill(unnamed, {{"n", std::to_string(v.kept.size() + 1)}}));
  const RunSetup setup = lists_setup(app);
  v.kept.keep(st.lists, name, unnamed);
  note_kept(st, setup);
  refresh_channel_names(app);
  st.feed.kept_added(v.kept.size() - 1);
}

// "Oublier les mesures gardées": with them go the cursors and results,
// which may sit on them.
void forget_kept(App& app) {
  AnalysisView& v = app.st.analysis;
  if (v.kept.size() == 0) return;
  v.kept.clear();
  forget_kept_setups(app.st);
  v.cursors.clear();
  v.results.clear();
  app.st.feed.kept_removed(-1);
}

void toggle_readable(App& app) {
  AnalysisView& v = app.st.analysis;
  v.readable = !v.readable;
  app.window.set_item_checked(CMD_READABLE, v.readable);
  refresh_channel_names(app);
  app.st.feed.view_changed();
}

// The curve a result is computed on: chosen in a list of the drawn curves
// that hold points (without a dialog when there is only one). Null when
// there is none or the dialog was cancelled.
const CurveRef* choose_curve(App& app, const std::vector<CurveRef>& curves, const char* title_id) {
  std::vector<size_t> usable;
  for (size_t i = 0; i < curves.size(); ++i)
    if (!curves[i].points->empty()) usable.push_back(i);
  const std::string title = title_id;
  if (usable.empty()) {
    app.dialogs.message_box(title, app.st.texts.get("ch_pas_de_courbe$"));
    return nullptr;
  }
  if (usable.size() == 1) return &curves[usable[0]];
  // The cursors' curve first in the list's selection.
  int16_t pre = 0;
  const auto& c0 = app.st.analysis.cursors[0];
  std::string rows;
  for (size_t k = 0; k < usable.size(); ++k) {
    if (k) rows += "|";
    rows += curves[usable[k]].name;
    if (c0 && c0->name == curves[usable[k]].name) pre = int16_t(k);
  }
  const int16_t r = app.dialogs.list_choice(app.st.texts.get("ch_boite_courbe$"), rows, pre);
  if (r < 0 || size_t(r) >= usable.size()) return nullptr;
  return &curves[usable[size_t(r)]];
}

// The range of a result: between the two cursors when both are placed,
// otherwise the part of the x axis the graph shows.
PointList range_points(const ProgramState& st, const PointList& list) {
  const AnalysisView& v = st.analysis;
  double t1 = st.plot.xmin, t2 = st.plot.xmax;
  if (v.cursors.both()) {
    t1 = v.cursors[0]->p.t;
    t2 = v.cursors[1]->p.t;
  }
  return analysis::points_in_range(list, t1, t2);
}

// The curve a model or statistics command works on: the lists as the
// graph tools see them now, then the choice among the drawn curves (kept in
// `curves`, which the result points into).
const CurveRef* curve_for_command(App& app, std::vector<CurveRef>& curves,
                                  const std::string& title) {
  ProgramState& st = app.st;
  note_lists(st.analysis, st.lists);
  update_xy_lists(st);
  curves = drawn_curves(st);
  return choose_curve(app, curves, title.c_str());
}

// "Modéliser…": the curve, then the model; the fit over the range. A fit
// that fails says why and draws nothing.
void model_command(App& app) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  const std::string title = command_title(app.window, CMD_MODEL);
  std::vector<CurveRef> curves;
  const CurveRef* c = curve_for_command(app, curves, title);
  if (!c) return;
  const analysis::ReadoutTexts words = readout_texts(st.texts);
  std::string rows;
  for (int m = 0; m < analysis::kModelCount; ++m) {
    const analysis::ModelInfo& info = analysis::model_info(analysis::Model(m));
    if (m) rows += "|";
    rows += analysis::fill(words.model_row,
                           {{"modele", words.model_names[size_t(m)]}, {"formule", info.formula}});
  }
  // Typed models: one more row after the built-in models.
  rows += "|" + st.texts.get("ch_modele_saisi_ligne$");
  const int16_t r = app.dialogs.list_choice(st.texts.get("ch_boite_modele$"), rows, 0);
  if (r == analysis::kModelCount) {
    typed_model_command(app, c->name, range_points(st, *c->points), title);
    return;
  }
  if (r < 0 || r >= analysis::kModelCount) return;
  const analysis::Model model = analysis::Model(r);

  PointList points = range_points(st, *c->points);
  // On a triggered capture the default range starts at the trigger: the
  // samples before it are the baseline, not the model's.
  bool from_trigger = false;
  if (!v.cursors.both()) {
    const double t0 = analysis::trigger_range_start(points, st.plot.xmin, st.plot.xmax);
    if (std::isfinite(t0)) {
      from_trigger = true;
      points = analysis::points_in_range(points, t0, std::max(st.plot.xmin, st.plot.xmax));
    }
  }
  double x1 = std::numeric_limits<double>::infinity(), x2 = -x1;
  for (const Point& p : points)
    if (std::isfinite(p.t) && std::isfinite(p.y)) {
      x1 = std::min(x1, p.t);
      x2 = std::max(x2, p.t);
    }
  analysis::FitOptions opt;
  // The exponentials are written from the start of the range, so that
  // their amplitude is the value there.
  if (std::isfinite(x1) &&
      (model == analysis::Model::exp_decroissante || model == analysis::Model::charge ||
       model == analysis::Model::sinusoide_amortie))
    opt.origin = x1;
  const analysis::FitResult fr = analysis::fit(points, model, opt);
  const char sep = readout_separator(v);
  std::vector<std::string> lines = analysis::model_lines(fr, c->name, sep, words);
  if (from_trigger && fr.ok) lines.insert(lines.begin() + 1, words.from_trigger);
  if (!fr.ok) {
    app.dialogs.message_box(title, analysis::joined(lines));
    return;
  }
  ResultBox box;
  box.kind = "modele";
  const analysis::ModelInfo& info = analysis::model_info(model);
  for (int i = 0; i < info.param_count; ++i) {
    box.params.push_back({info.params[i], fr.value[size_t(i)]});
    box.params.push_back({std::string("u(") + info.params[i] + ")", fr.sigma[size_t(i)]});
  }
  box.params.push_back({"origine", fr.origin});
  box.params.push_back({"n", double(fr.n)});
  box.params.push_back({"rms", fr.rms});
  box.params.push_back({"R2", fr.r2});
  box.lines = lines;
  box.curve = analysis::model_curve(fr, x1, x2);
  box.on_curve = c->name;
  box.final_value = analysis::model_final_value(fr);
  v.results.push_back(box);
  app.st.feed.view_changed();
}

// "Statistiques": n, extremes, mean, standard deviation and area over the
// range of a curve.
void statistics_command(App& app) {
  ProgramState& st = app.st;
  AnalysisView& v = st.analysis;
  const std::string title = command_title(app.window, CMD_STATISTICS);
  std::vector<CurveRef> curves;
  const CurveRef* c = curve_for_command(app, curves, title);
  if (!c) return;
  const auto s = analysis::statistics(range_points(st, *c->points));
  if (!s) {
    app.dialogs.message_box(title, st.texts.get("ch_pas_de_courbe$"));
    return;
  }
  ResultBox box;
  box.kind = "statistiques";
  box.params = {{"n", double(s->n)},   {"minimum", s->min},      {"maximum", s->max},
                {"moyenne", s->mean},  {"ecart_type", s->stddev}, {"aire", s->area},
                {"t_debut", s->t_first}, {"t_fin", s->t_last}};
  box.lines = analysis::statistics_lines(*s, c->name, analysis::time_decimals(*c->points),
                                         analysis::value_decimals(*c->points),
                                         readout_separator(v), readout_texts(st.texts));
  v.results.push_back(box);
  app.st.feed.view_changed();
}

// "Copier le modèle": the boxes of the results shown (models first, then
// tangents and statistics, each in the order computed), a blank line
// between two.
void copy_model(App& app) {
  AnalysisView& v = app.st.analysis;
  note_lists(v, app.st.lists);
  std::string text;
  for (const char* kind : {"modele", "tangente", "statistiques"})
    for (const ResultBox& r : v.results)
      if (r.kind == kind) text += (text.empty() ? "" : "\n") + analysis::joined(r.lines);
  if (text.empty()) {
    app.dialogs.message_box(command_title(app.window, CMD_COPY_MODEL),
                            app.st.texts.get("ch_pas_de_modele$"));
    return;
  }
  app.window.copy_text(text);
}

// "Tangente": the mode; chosen again while in it, the number of points on
// each side of the clicked one that the slope is taken over (1 to 50).
void tangent_command(App& app) {
  AnalysisView& v = app.st.analysis;
  if (v.mode == PointerMode::tangent) {
    const std::string answer =
        app.dialogs.input_box(command_title(app.window, CMD_TANGENT),
                              app.st.texts.get("ch_boite_voisins$"),
                              std::to_string(v.tangent_neighbours));
    const long k = std::strtol(answer.c_str(), nullptr, 10);
    if (k >= 1 && k <= 50) v.tangent_neighbours = int(k);
    return;
  }
  set_mode(app, PointerMode::tangent);
}

void clear_results(App& app) {
  app.st.analysis.results.clear();
  app.st.feed.view_changed();
}

}  // namespace

void register_analysis_commands(CommandTable& table) {
  table.add(CMD_CURSOR, [](App& a) { set_mode(a, PointerMode::cursor); });
  table.add(CMD_COPY_CURSOR, copy_cursor);
  table.add(CMD_ZOOM_BOX, [](App& a) { set_mode(a, PointerMode::zoom); });
  table.add(CMD_ZOOM_BACK, zoom_back);
  table.add(CMD_AUTO_SCALE, auto_scale);
  table.add(CMD_PLOT_XY, plot_xy);
  table.add(CMD_PLOT_TIME, plot_time);
  table.add(CMD_KEEP_RUN, keep_run);
  table.add(CMD_FORGET_KEPT, forget_kept);
  table.add(CMD_READABLE, toggle_readable);
  table.add(CMD_MODEL, model_command);
  table.add(CMD_COPY_MODEL, copy_model);
  table.add(CMD_TANGENT, tangent_command);
  table.add(CMD_STATISTICS, statistics_command);
  table.add(CMD_CLEAR_RESULTS, clear_results);
}

}  // namespace dravilo
