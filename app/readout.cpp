/*
 * Builds the four read-out lines from one snapshot of the inputs: the engine's latest sweep when
 * there is an engine, the program state's last values otherwise. Each slot in use that has an
 * answer is run through its formula and formatted with the locale's decimal separator; the others
 * get the waiting text.
 */
#include "app/readout.h"

#include <clocale>
#include <cmath>

#include "analysis/text.h"
#include "app/analysis_view.h"
#include "app/cmd_journal.h"
#include "app/quantity_names.h"

namespace dravilo {

namespace {

const char* const kLetter[4] = {"P", "A", "S", "SA"};

char locale_separator() {
  const char* dp = std::localeconv()->decimal_point;
  return dp && dp[0] == ',' ? ',' : '.';
}

}  // namespace

std::array<ReadoutLine, 4> LiveReadout::lines(App& app) {
  ProgramState& st = app.st;
  const RunSetup now = current_run_setup(app, RunKind::run, st.experiment.interval);
  double x[3] = {st.run.xp, st.run.xa, st.run.xs};
  bool answered[3] = {st.run.answering[0], st.run.answering[1], st.run.answering[2]};
  bool have = st.slots[SLOT_P].in_use();
  Sweep sweep;
  if (app.engine) {
    have = app.engine->latest_sweep(sweep);
    for (int i = 0; i < 3; ++i) {
      x[i] = sweep.x[i];
      answered[i] = sweep.answered[i];
    }
  }
  // Unlike the three inputs, xt comes from the run state even when the sweep supplies the rest.
  const float xt = float(st.run.xt);
  auto eval = [&](int s) {
    return double(evaluator_.evaluate_slot_formula(st.quantities[size_t(s)].formula, "xp", "xa",
                                                   "xs", "xt", float(x[0]), float(x[1]),
                                                   float(x[2]), xt));
  };
  const char sep = locale_separator();
  const std::string none = st.texts.get("ch_gv_attente$");
  std::array<ReadoutLine, 4> out;
  for (int s = 0; s < 4; ++s) {
    const RunSlot& slot = now.slot[s];
    std::string name = s < 3 ? value_name(slot, s) : slot.channel_name;
    // value_name already returns nothing for an unused slot; SA bypasses it and needs the same
    // rule here.
    if (s == 3 && !slot.in_use) name.clear();
    out[size_t(s)].label =
        name.empty() ? kLetter[s]
                     : analysis::fill(st.texts.get("ch_titre_liste$"), {{"liste", kLetter[s]}, {"voie", name}});
    // SA has no entry in answered, which stops at index 2, so s == 3 must be tested first.
    const bool shown = have && (s == 3 ? slot.in_use : slot.in_use && answered[s]);
    if (!shown) {
      out[size_t(s)].value = none;
      continue;
    }
    const double v = eval(s);
    std::string text = analysis::number_text(v, 3, sep);
    const std::string& unit = st.quantities[size_t(s)].unit;
    if (!unit.empty() && std::isfinite(v)) text += " " + unit;
    out[size_t(s)].value = text;
  }
  return out;
}

}  // namespace dravilo
