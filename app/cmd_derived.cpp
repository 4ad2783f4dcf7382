// "Nouvelle grandeur…" and "Supprimer une grandeur…", and what keeps the
// derived quantities with the lists (see app/cmd_derived.h).
#include "app/cmd_derived.h"

#include <cmath>
#include <cstdlib>

#include "analysis/text.h"
#include "app/analysis_view.h"
#include "app/cmd_spectrum.h"
#include "app/commands.h"
#include "app/messages.h"

namespace dravilo {

namespace {

// Builds and removes quantities computed from the lists P, A and S, and has their values computed
// again as those lists change. The two commands collect a definition or a row number through
// dialog boxes and change st.derived only at their last step, then ask for a new picker and a
// redraw. DerivedFeed reacts to the data feed and goes through recompute_derived, which hands the
// lists of measured_columns to st.derived. The remaining functions turn definitions and problems
// into text for titles, messages and lesson files.
constexpr const char* kListLetter[3] = {"P", "A", "S"};
// Written by add_derived_keys and matched by read_derived_keys; with another prefix, definitions
// in lesson files already saved would be skipped.
constexpr const char* kDerivedKey = "grandeur.";

// A text of blanks only becomes empty: the first erase takes it all, then find_last_not_of gives
// npos, and npos + 1 wraps to 0. Callers rely on this to treat blanks as no answer.
std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// A whole number typed in a box; false when it is not one.
bool whole_number(const std::string& text, int* out) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // The whole text must be used up, so "5,5" and "7 pts" are refused. The range also catches
  // numbers too long for strtol, which returns the limits of long, and keeps the conversion to int
  // exact. On failure *out is left untouched.
  if (*end != '\0' || v < -100000 || v > 100000) return false;
  *out = int(v);
  return true;
}

// Every symbol a derived quantity can be computed from, for the prompts
// and the list of sources: P, A, S and the derived ones.
std::vector<std::string> source_symbols(const ProgramState& st) {
  // The order matters: new_quantity shows these as rows and uses the chosen row number as an index
  // into the same vector.
  std::vector<std::string> out = {"P", "A", "S"};
  for (const analysis::DerivedQuantity& q : st.derived.columns()) out.push_back(q.symbol);
  return out;
}

// The graph needs its picker again and a redraw.
void derived_changed(App& app) {
  app.st.analysis.scratch.picker_ready = false;
  app.st.feed.view_changed();
}

// An empty answer or a choice out of range at any step ends the command with nothing added, since
// q stays local until the final add.
void new_quantity(App& app) {
  ProgramState& st = app.st;
  const UiTexts& tx = st.texts;
  const std::string title = command_title(app.window, CMD_NEW_QUANTITY);
  analysis::DerivedQuantity q;
  q.name = trimmed(app.dialogs.input_box(title, tx.get("ch_grandeur_nom$"), ""));
  if (q.name.empty()) return;
  q.symbol = trimmed(app.dialogs.input_box(title, tx.get("ch_grandeur_symbole$"), ""));
  if (q.symbol.empty()) return;
  const std::vector<analysis::MeasuredColumn> measured = measured_columns(st);
  {
    // The name and the symbol are checked before the rest is asked.
    analysis::DerivedQuantity probe = q;
    // The formula has not been asked yet, so the probe carries a constant that names no other
    // quantity.
    probe.formula = "0";
    const analysis::DerivedProblem p = st.derived.check(probe, measured);
    if (p) {
      app.dialogs.message_box(title, derived_problem_text(tx, p));
      return;
    }
  }
  q.unit = trimmed(app.dialogs.input_box(title, tx.get("ch_grandeur_unite$"), ""));
  const int16_t kind = app.dialogs.list_choice(tx.get("ch_grandeur_calcul$"),
                                               tx.get("ch_grandeur_calculs$"), 0);
  if (kind < 0 || kind > 4) return;
  // The row number is cast directly, so the rows of ch_grandeur_calculs$ must stay in the order of
  // the Kind values.
  q.kind = analysis::DerivedQuantity::Kind(kind);
  const std::vector<std::string> sources = source_symbols(st);
  std::string symbols;
  for (const std::string& s : sources) symbols += (symbols.empty() ? "" : ", ") + s;
  if (q.kind == analysis::DerivedQuantity::Kind::formula) {
    std::string f = app.dialogs.input_box(
        title, analysis::fill(tx.get("ch_grandeur_formule$"), {{"symboles", symbols}}), "");
    // "v = x / t" as well as "x / t": the left side is the symbol.
    const size_t eq = f.find('=');
    // With the symbol v, "v = x / t" has its sign at index 2; the left side trims to "v", so "x /
    // t" is kept. "v == 1", "v <= 3" and "v >= 3" are comparisons and stay whole, as does a text
    // whose left side is not the symbol.
    if (eq != std::string::npos && eq + 1 < f.size() && f[eq + 1] != '=' && eq > 0 &&
        f[eq - 1] != '<' && f[eq - 1] != '>' && trimmed(f.substr(0, eq)) == q.symbol)
      f = f.substr(eq + 1);
    q.formula = trimmed(f);
    if (q.formula.empty()) return;
  } else {
    std::string rows;
    for (const std::string& s : sources) rows += (rows.empty() ? "" : "|") + s;
    const int16_t r = app.dialogs.list_choice(tx.get("ch_grandeur_source$"), rows, 0);
    if (r < 0 || size_t(r) >= sources.size()) return;
    q.source = sources[size_t(r)];
    const std::string& prompt =
        q.kind == analysis::DerivedQuantity::Kind::derivative ? tx.get("ch_grandeur_lissage$")
        : q.kind == analysis::DerivedQuantity::Kind::savitzky_golay
            ? tx.get("ch_grandeur_fenetre$")
            : tx.get("ch_grandeur_points$");
    const char* preset = q.kind == analysis::DerivedQuantity::Kind::derivative ? "0"
                         : q.kind == analysis::DerivedQuantity::Kind::savitzky_golay ? "7"
                                                                                   : "5";
    if (q.kind == analysis::DerivedQuantity::Kind::integral) {
      // From the first point, or from cursor 1 when it is placed.
      const auto& c = st.analysis.cursors[0];
      if (c) {
        const std::string rows2 =
            tx.get("ch_grandeur_depuis_debut$") + "|" +
            analysis::fill(tx.get("ch_grandeur_depuis_curseur$"),
                           {{"t", analysis::number_text(c->p.t, 3, readout_separator(st.analysis))}});
        const int16_t from = app.dialogs.list_choice(tx.get("ch_grandeur_origine$"), rows2, 0);
        if (from < 0 || from > 1) return;
        // Row 0 leaves from_x as the definition was created. Row 1 stores the cursor's own time,
        // not the formatted text shown in the row.
        if (from == 1) q.from_x = c->p.t;
      }
    } else {
      const std::string answer = app.dialogs.input_box(title, prompt, preset);
      if (answer.empty()) return;
      // This only makes sure of a whole number within whole_number's range; any further refusal of
      // the definition comes from add below.
      if (!whole_number(answer, &q.points)) {
        app.dialogs.message_box(title, derived_problem_text(
                                           tx, {analysis::DerivedProblem::bad_points, answer}));
        return;
      }
      if (q.kind == analysis::DerivedQuantity::Kind::savitzky_golay) {
        const std::string deg = app.dialogs.input_box(title, tx.get("ch_grandeur_degre$"), "2");
        if (deg.empty()) return;
        if (!whole_number(deg, &q.order)) {
          app.dialogs.message_box(title, derived_problem_text(
                                             tx, {analysis::DerivedProblem::bad_points, deg}));
          return;
        }
      }
    }
  }
  // A refusal here ends the command after the message, without a redraw, and the definition must
  // be typed again.
  const analysis::DerivedProblem p = st.derived.add(q, measured);
  if (p) {
    app.dialogs.message_box(title, derived_problem_text(tx, p));
    return;
  }
  derived_changed(app);
}

void remove_quantity(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_REMOVE_QUANTITY);
  if (st.derived.empty()) {
    app.dialogs.message_box(title, st.texts.get("ch_grandeur_aucune$"));
    return;
  }
  std::string rows;
  // Rows follow the order of columns(), so the row chosen below is also the index to remove.
  for (const analysis::DerivedQuantity& q : st.derived.columns())
    rows += (rows.empty() ? "" : "|") + derived_title(q);
  const int16_t r = app.dialogs.list_choice(st.texts.get("ch_grandeur_a_supprimer$"), rows, 0);
  if (r < 0 || size_t(r) >= st.derived.size()) return;
  st.derived.remove(size_t(r));
  derived_changed(app);
}

// Computes the derived quantities again as the lists change: at each batch
// of a run (a point a second or so), once at the end of a fast capture
// (whose batches come 25 times a second over up to a million points, too
// many to compute again each time), and for lists read whole. New lists
// also end a spectrum shown, which was of the lists before.
class DerivedFeed : public FeedSubscriber {
 public:
  // Keeps a reference, so the App must outlive this subscriber.
  explicit DerivedFeed(App& app) : app_(app) {}
  void lists_begun(const FeedBegin& b) override {
    // Lists that were merely cleared do not end the spectrum; any other origin does.
    if (b.origin != FeedOrigin::cleared) leave_spectrum(app_, false);
    update();
  }
  void points_added(const FeedBatch&) override {
    if (app_.st.feed.current().origin != FeedOrigin::fast_capture) update();
  }
  void lists_ended(FeedEnd) override {
    // Other origins were already brought up to date by their last batch in points_added; a fast
    // capture was skipped there and is computed here.
    if (app_.st.feed.current().origin == FeedOrigin::fast_capture) update();
  }
  void lists_replaced() override { update(); }

 private:
  void update() {
    if (!app_.st.derived.empty()) recompute_derived(app_.st);
  }
  App& app_;
};

}  // namespace

// Columns are built from the addresses of the lists in st, so they are to be used while st lives.
// The same list can appear twice, for instance as "P" and as "xp".
std::vector<analysis::MeasuredColumn> measured_columns(const ProgramState& st) {
  std::vector<analysis::MeasuredColumn> out;
  for (int j = 0; j < 3; ++j) out.push_back({kListLetter[j], &st.lists[j]});
  for (int j = 0; j < 3; ++j) {
    const std::string& s = st.quantities[size_t(j)].symbol;
    // A slot symbol equal to any of the three letters is left out, whichever slot has it: "P" as
    // the symbol of slot A would otherwise name two different lists.
    if (!s.empty() && s != kListLetter[0] && s != kListLetter[1] && s != kListLetter[2])
      out.push_back({s, &st.lists[j]});
  }
  return out;
}

void recompute_derived(ProgramState& st) { st.derived.compute(measured_columns(st)); }

uint32_t derived_colour(size_t i) {
  static const uint32_t kColours[] = {0x00A0A0, 0xC07000, 0x6040C0, 0x808000, 0xC00060, 0x407040};
  // The colours repeat after the table's end: with six entries, quantity 6 gets the colour of
  // quantity 0.
  return kColours[i % (sizeof kColours / sizeof kColours[0])];
}

std::string derived_title(const analysis::DerivedQuantity& q) {
  std::string t = q.name;
  // A quantity whose name and symbol are the same shows it once.
  if (q.symbol != q.name) t += " " + q.symbol;
  return with_unit(t, q.unit);
}

std::string derived_recipe(const analysis::DerivedQuantity& q) {
  using K = analysis::DerivedQuantity::Kind;
  switch (q.kind) {
    case K::formula: return q.formula;
    case K::derivative:
      // The count appears from 3 points up: source P gives "dP/dt (5)" with 5 points, but plain
      // "dP/dt" with 0, the value the dialog proposes.
      return "d" + q.source + "/dt" + (q.points >= 3 ? " (" + std::to_string(q.points) + ")" : "");
    case K::integral: return "∫" + q.source + " dt";
    case K::moving_average: return "moyenne(" + q.source + "," + std::to_string(q.points) + ")";
    case K::savitzky_golay:
      return "SG(" + q.source + "," + std::to_string(q.points) + "," + std::to_string(q.order) +
             ")";
  }
  return "";
}

std::string derived_problem_text(const UiTexts& texts, const analysis::DerivedProblem& p) {
  using P = analysis::DerivedProblem;
  const char* key = "ch_grandeur_err_nom$";
  switch (p.code) {
    case P::none: return "";
    case P::empty_name: key = "ch_grandeur_err_nom$"; break;
    case P::bad_symbol: key = "ch_grandeur_err_symbole$"; break;
    case P::taken_symbol: key = "ch_grandeur_err_pris$"; break;
    // Returns on its own because this sentence also takes the position in the formula; the others
    // need only the detail.
    case P::bad_formula:
      return say(texts, "ch_grandeur_err_formule$",
                 {{"pos", std::to_string(p.position)}, {"s", p.detail}});
    case P::unknown_function: key = "ch_modele_saisi_err_fonction$"; break;
    case P::refers_to_itself: key = "ch_grandeur_err_elle_meme$"; break;
    case P::cycle: key = "ch_grandeur_err_cycle$"; break;
    case P::missing: key = "ch_grandeur_err_manque$"; break;
    // new_quantity also builds this problem itself, with the typed text as detail, when a count or
    // a degree is not a whole number.
    case P::bad_points: key = "ch_grandeur_err_points$"; break;
  }
  return say(texts, key, {{"s", p.detail}});
}

std::unique_ptr<FeedSubscriber> make_derived_feed(App& app) {
  return std::make_unique<DerivedFeed>(app);
}

void add_derived_keys(const ProgramState& st, KeyValues& display) {
  // Numbers start at 1, so the quantity at index 0 is written as "grandeur.1".
  for (size_t i = 0; i < st.derived.size(); ++i)
    display.push_back({kDerivedKey + std::to_string(i + 1),
                       analysis::DerivedQuantities::to_text(st.derived[i])});
}

void read_derived_keys(ProgramState& st, const KeyValues& display) {
  std::vector<analysis::DerivedQuantity> defs;
  const std::string prefix = kDerivedKey;
  for (const auto& kv : display) {
    // A fresh q for each line, so a text that fails to parse leaves nothing behind for the next.
    analysis::DerivedQuantity q;
    // Only the prefix is compared: the number after it is not read, and the quantities keep the
    // order of the lines. A key shorter than the prefix does not match.
    if (kv.first.compare(0, prefix.size(), prefix) == 0 &&
        analysis::DerivedQuantities::from_text(kv.second, &q))
      defs.push_back(std::move(q));
  }
  // Called even when defs is empty, since a lesson without such lines defines no derived quantity.
  st.derived.set(std::move(defs), measured_columns(st));
  st.analysis.scratch.picker_ready = false;  // the curves the picker knows changed
}

void register_derived_commands(CommandTable& table) {
  table.add(CMD_NEW_QUANTITY, new_quantity);
  table.add(CMD_REMOVE_QUANTITY, remove_quantity);
}

}  // namespace dravilo
