// Typed models (see app/cmd_typed_model.h).
#include "app/cmd_typed_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/text.h"
#include "app/analysis_view.h"
#include "app/commands.h"
#include "app/messages.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

// Stands both for a starting value that was not typed and for an rms or R² that cannot be
// computed. NaN never compares equal to itself, so it has to be tested with std::isnan or
// std::isfinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Name of the first entry in the params of a typed model's box. typed_box and the erase in
// typed_model_command recognise the box by params[0], so this entry must stay first.
constexpr const char* kTypedTag = "modele_saisi";
constexpr int kCurvePoints = 400;

// A number typed with "." or ",", nothing after it.
bool read_number(std::string s, double* out) {
  std::replace(s.begin(), s.end(), ',', '.');
  if (s.empty()) return false;
  size_t used = 0;
  const double v = c_text_to_double(s, &used);
  // Text left over after the number refuses the whole entry: "0,5" gives 0.5, "5V" gives false. On
  // failure *out keeps its old value.
  if (used != s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The names the model's x may have: t and x, and in an XY plot the letter
// of the x list.
std::vector<std::string> x_names(const ProgramState& st) {
  // The list letter, when there is one, goes last: typed_model_command takes the name it shows to
  // the user from the back of this list.
  std::vector<std::string> names = {"t", "x"};
  static const char* const kLetter[3] = {"P", "A", "S"};
  if (!st.analysis.x.is_time() && st.analysis.x.list >= 0 && st.analysis.x.list < 3)
    names.push_back(kLetter[st.analysis.x.list]);
  return names;
}

// The result box of the typed model now shown, or null.
ResultBox* typed_box(ProgramState& st) {
  for (ResultBox& b : st.analysis.results)
    if (b.kind == "modele" && !b.params.empty() && b.params[0].first == kTypedTag) return &b;
  return nullptr;
}

// rms and R² of the model with its parameters now, over its points.
void residuals(const TypedModelShown& tm, double* rms, double* r2, size_t* n) {
  double ss = 0, sum = 0, sum2 = 0;
  size_t k = 0;
  for (const Point& p : tm.points) {
    // n counts only the points kept here; typed_model_command applies the same test when it looks
    // for the ends of the curve.
    if (!std::isfinite(p.t) || !std::isfinite(p.y)) continue;
    const double d = p.y - tm.model.eval(p.t, tm.value.data());
    ss += d * d;
    sum += p.y;
    sum2 += p.y * p.y;
    ++k;
  }
  *n = k;
  if (k == 0) {
    *rms = *r2 = kNaN;
    return;
  }
  *rms = std::sqrt(ss / double(k));
  // Total sum of squares about the mean, from the running sums: y = 1, 2, 3 gives sum 6 and sum2
  // 14, so tot = 14 - 36/3 = 2, and with ss = 0.5 R² is 1 - 0.5/2 = 0.75. A single point gives tot
  // = 0, hence NaN instead of a division by zero.
  const double tot = sum2 - sum * sum / double(k);
  *r2 = tot > 0 ? 1 - ss / tot : kNaN;
}

// The box and the curve of the typed model as its parameters are now.
ResultBox box_of(const ProgramState& st, const TypedModelShown& tm) {
  const analysis::ReadoutTexts words = readout_texts(st.texts);
  const char sep = readout_separator(st.analysis);
  ResultBox box;
  box.kind = "modele";
  box.params.push_back({kTypedTag, 1});
  std::vector<std::string>& lines = box.lines;
  lines.push_back(analysis::fill(st.texts.get("ch_modele_saisi$"), {{"courbe", tm.curve}}));
  lines.push_back(tm.text);
  if (tm.by_hand) lines.push_back(st.texts.get("ch_modele_saisi_main$"));
  const std::vector<std::string>& names = tm.model.params();
  for (size_t i = 0; i < names.size(); ++i) {
    const double v = tm.value[i];
    box.params.push_back({names[i], v});
    // The uncertainties belong to the fitted values, so once a parameter has been set by hand they
    // are left out of both the params and the lines.
    if (tm.by_hand) {
      lines.push_back(names[i] + " = " +
                      analysis::number_text(v, analysis::significant_decimals(v, 5, 0, 12), sep));
    } else {
      box.params.push_back({"u(" + names[i] + ")", tm.sigma[i]});
      lines.push_back(names[i] + " = " + analysis::value_with_uncertainty(v, tm.sigma[i], sep));
    }
  }
  double rms = kNaN, r2 = kNaN;
  size_t n = 0;
  // Worked out again from tm.value at each call, so n, rms and R² follow a parameter set by hand
  // as well as a new fit.
  residuals(tm, &rms, &r2, &n);
  box.params.push_back({"n", double(n)});
  box.params.push_back({"rms", rms});
  box.params.push_back({"R2", r2});
  lines.push_back(analysis::fill(words.points_used, {{"n", std::to_string(n)}}));
  lines.push_back(analysis::fill(
      words.rms, {{"v", analysis::number_text(rms, analysis::significant_decimals(rms, 2, 0, 12), sep)}}));
  lines.push_back("R² = " + (std::isnan(r2) ? std::string("—") : analysis::number_text(r2, 6, sep)));
  box.curve = analysis::typed_curve(tm.model, tm.value, tm.x1, tm.x2, kCurvePoints);
  return box;
}

// Picks a parameter from a list, asks for its value and rebuilds the box without fitting again.
// The other parameters keep their values, and every early return leaves the model unchanged.
void model_parameter(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_MODEL_PARAMETER);
  note_lists(st.analysis, st.lists);
  TypedModelShown& tm = st.typed_model;
  ResultBox* box = typed_box(st);
  // Both are needed: the flag is in tm, but the box is in the results, and the new box is written
  // through this pointer at the end.
  if (!tm.shown || !box) {
    app.dialogs.message_box(title, st.texts.get("ch_modele_saisi_aucun$"));
    return;
  }
  const std::vector<std::string>& names = tm.model.params();
  std::string rows;
  for (size_t i = 0; i < names.size(); ++i) {
    const double v = tm.value[i];
    // Rows follow the order of names, so the row number the dialog returns indexes names and
    // tm.value directly.
    rows += (i ? "|" : "") + names[i] + " = " +
            analysis::number_text(v, analysis::significant_decimals(v, 5, 0, 12), '.');
  }
  const int16_t r = app.dialogs.list_choice(st.texts.get("ch_modele_saisi_choix$"), rows, 0);
  if (r < 0 || size_t(r) >= names.size()) return;
  const double now = tm.value[size_t(r)];
  const std::string answer = app.dialogs.input_box(
      title, analysis::fill(st.texts.get("ch_modele_saisi_valeur$"), {{"p", names[size_t(r)]}}),
      analysis::number_text(now, analysis::significant_decimals(now, 6, 0, 12), '.'));
  double v = 0;
  if (answer.empty()) return;
  if (!read_number(answer, &v)) {
    app.dialogs.message_box(title, say(st.texts, "ch_modele_saisi_err_depart$", {{"s", answer}}));
    return;
  }
  tm.value[size_t(r)] = v;
  // Set before box_of, which reads it to choose the layout; it stays set until the next successful
  // fit clears it. The box is then overwritten in place and keeps its rank among the results.
  tm.by_hand = true;
  *box = box_of(st, tm);
  st.feed.view_changed();
}

}  // namespace

// Works in two passes: blanks around "=" are removed, then the text is cut at blanks and ";". "tau
// = 0,5; E=5" becomes "tau=0,5; E=5", then the pieces "tau=0,5" and "E=5". Empty text succeeds
// with every value NaN, and a name given twice keeps its last value.
bool read_start_values(const std::string& text, const analysis::TypedModel& m,
                       std::vector<double>* out, std::string* bad, bool* unknown) {
  const std::vector<std::string>& names = m.params();
  out->assign(names.size(), kNaN);
  *unknown = false;
  // Spaces around "=" are dropped, so that "tau = 0.5" is one piece.
  std::string t;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // First character at or after k that is not a blank. If it is "=", the blank stands before the
    // sign; a blank after the sign is caught by t.back(), which stays "=" through a whole run of
    // blanks.
    const size_t next = text.find_first_not_of(" \t", k);
    if ((c == ' ' || c == '\t') &&
        ((!t.empty() && t.back() == '=') || (next != std::string::npos && text[next] == '=')))
      continue;
    t += c;
  }
  size_t i = 0;
  while (i < t.size()) {
    const size_t start = t.find_first_not_of(" \t;", i);
    if (start == std::string::npos) break;
    size_t end = t.find_first_of(" \t;", start);
    if (end == std::string::npos) end = t.size();
    const std::string piece = t.substr(start, end - start);
    i = end;
    const size_t eq = piece.find('=');
    double v = 0;
    // "5" has no "=" and "E=" has nothing after it, so both fail here with `unknown` still false,
    // which selects the message about starting values rather than the one about names.
    if (eq == std::string::npos || !read_number(piece.substr(eq + 1), &v)) {
      *bad = piece;
      return false;
    }
    const std::string name = piece.substr(0, eq);
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
      *bad = name;
      *unknown = true;
      return false;
    }
    (*out)[size_t(it - names.begin())] = v;
  }
  return true;
}

std::string typed_model_error(const UiTexts& texts, const analysis::TypedModel& m,
                              const std::string& x_name) {
  using M = analysis::TypedModel;
  switch (m.error()) {
    case M::ok: return "";
    case M::empty: return texts.get("ch_modele_saisi_err_vide$");
    case M::syntax:
      // The position is shown one higher than the parser gives it.
      return say(texts, "ch_modele_saisi_err_lecture$",
                 {{"pos", std::to_string(m.position() + 1)}, {"s", m.detail()}});
    case M::unknown_function: return say(texts, "ch_modele_saisi_err_fonction$", {{"s", m.detail()}});
    case M::no_parameter: return texts.get("ch_modele_saisi_err_parametre$");
    case M::two_x: return say(texts, "ch_modele_saisi_err_deux_x$", {{"s", m.detail()}});
    case M::no_x: return say(texts, "ch_modele_saisi_err_x$", {{"x", x_name}});
  }
  return "";
}

std::string typed_fit_error(const UiTexts& texts, const analysis::TypedFit& f) {
  using F = analysis::TypedFit;
  switch (f.error) {
    case F::fitted: return "";
    // Shares the sentence of an empty model.
    case F::bad_model: return texts.get("ch_modele_saisi_err_vide$");
    case F::too_few_points: return texts.get("ch_modele_saisi_err_points$");
    case F::not_defined: return texts.get("ch_modele_saisi_err_defini$");
    case F::no_convergence: return texts.get("ch_modele_saisi_err_convergence$");
  }
  return "";
}

// Asks for the formula, then for the starting values, fits, and only then writes to
// st.typed_model. A blank formula or an error at any step therefore leaves the previous model and
// its box as they were.
void typed_model_command(App& app, const std::string& curve, const PointList& points,
                         const std::string& title) {
  ProgramState& st = app.st;
  TypedModelShown& tm = st.typed_model;
  const std::vector<std::string> xs = x_names(st);
  // Without a list letter the names are "t", "x" and the prompt shows "t"; with list 1 on the x
  // axis they are "t", "x", "A" and it shows "A".
  const std::string x_name = xs.back() == "x" ? "t" : xs.back();
  const std::string text = app.dialogs.input_box(
      title, analysis::fill(st.texts.get("ch_modele_saisi_formule$"), {{"x", x_name}}), tm.text);
  if (text.find_first_not_of(" \t") == std::string::npos) return;
  const analysis::TypedModel m = analysis::TypedModel::parse(text, xs);
  if (m.error() != analysis::TypedModel::ok) {
    app.dialogs.message_box(title, typed_model_error(st.texts, m, x_name));
    return;
  }
  std::string names;
  for (const std::string& p : m.params()) names += (names.empty() ? "" : ", ") + p;
  const std::string typed = app.dialogs.input_box(
      title, analysis::fill(st.texts.get("ch_modele_saisi_depart$"), {{"params", names}}), "");
  std::vector<double> start;
  std::string bad;
  bool unknown = false;
  if (!read_start_values(typed, m, &start, &bad, &unknown)) {
    app.dialogs.message_box(title, say(st.texts, unknown ? "ch_modele_saisi_err_inconnu$"
                                                         : "ch_modele_saisi_err_depart$",
                                       {{"s", bad}}));
    return;
  }
  const analysis::TypedFit fit = analysis::fit_typed(m, points, start);
  if (!fit.ok()) {
    app.dialogs.message_box(title, typed_fit_error(st.texts, fit));
    return;
  }
  tm.shown = true;
  tm.text = text;
  tm.model = m;
  tm.curve = curve;
  tm.points = points;
  // Starting from an inverted range, the first finite point sets both ends.
  tm.x1 = std::numeric_limits<double>::infinity();
  tm.x2 = -tm.x1;
  for (const Point& p : points)
    if (std::isfinite(p.t) && std::isfinite(p.y)) {
      tm.x1 = std::min(tm.x1, p.t);
      tm.x2 = std::max(tm.x2, p.t);
    }
  tm.value = fit.value;
  tm.sigma = fit.sigma;
  tm.by_hand = false;
  // One typed model at a time: a new one takes the place of the last.
  auto& results = st.analysis.results;
  // Only boxes carrying the tag go; other results of kind "modele" stay.
  results.erase(std::remove_if(results.begin(), results.end(),
                               [](const ResultBox& b) {
                                 return b.kind == "modele" && !b.params.empty() &&
                                        b.params[0].first == kTypedTag;
                               }),
                results.end());
  // Has to come after tm is completely filled, since box_of takes the values, uncertainties,
  // points and range from it.
  results.push_back(box_of(st, tm));
  st.feed.view_changed();
}

void register_typed_model_commands(CommandTable& table) {
  table.add(CMD_MODEL_PARAMETER, model_parameter);
}

}  // namespace dravilo
