// "Acquisition rapide…": a fast capture of slots P, A and S. The dialog
// asks the interval, the number of points and the trigger; the capture is
// board-timed when slot P's driver can sample on its own clock (its five
// capture functions) and accepts the channels, program-timed otherwise
// (the engine reads the slots on its own deadlines). A board-timed capture
// may also set one of the driver's binary outputs at its trigger sample
// (the driver's optional acqsortie, called by the engine's worker just
// before the capture starts). The raw samples come back through the
// engine; here, on the GUI thread, they go through the slots' formulas
// into lists P, A and S, which the capture replaces as "Acquisition" does.
// A capture is drawn as it comes by appending points at each frame (a
// board-timed one when its driver hands the samples over as they come).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/messages.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

// The dialog's and the message boxes' title.
const std::string& fast_title(const UiTexts& t) { return t.get("ch_rapide_titre$"); }

// What the dialog accepts: the driver's limits for a board-timed capture,
// the engine's for a program-timed one.
struct Limits {
  bool board = false;
  double shortest_s = kProgramShortestS;
  int32_t most = kFastMostSamples;
  // The binary outputs the driver can set at the trigger; empty when it
  // cannot (or the capture is program-timed).
  std::vector<std::string> outputs;
  // Board: the channels captured together and the bits of the driver's
  // best samples (0 when it does not tell).
  int32_t channels = 1;
  int32_t best_bits = 0;
  // Board: the first count that has fewer bits at `bits_interval_s`
  // (0 when none does), and those bits.
  int32_t fewer_from = 0, fewer_bits = 0;
  double bits_interval_s = 0.0;
};

// A number the way the dialog shows it: up to six significant digits, a
// decimal comma.
std::string shown(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  std::string s = buf;
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

bool parse_number(const std::string& text, double& out) { return typed_number(text, out); }

std::string limits_text(const UiTexts& t, const Limits& l) {
  std::string text =
      say(t, l.board ? "ch_rapide_limites_pilote$" : "ch_rapide_limites_programme$",
          {{"ms", shown(l.shortest_s * 1000.0)}, {"n", std::to_string(l.most)}});
  // A board that keeps fewer bits beyond some count says where.
  if (l.fewer_from > 0)
    text += "\n" + say(t, "ch_rapide_bits_limite$",
                        {{"n", std::to_string(l.fewer_from - 1)},
                         {"ms", shown(l.bits_interval_s * 1000.0)},
                         {"bits", std::to_string(l.fewer_bits)},
                         {"max", std::to_string(l.best_bits)}});
  return text;
}

// The output at the trigger among the driver's `outputs`: found by its
// name; an output this driver has no output of that name for is "aucune"
// (-1). A setting without a name (a file written before names were kept)
// is taken by its number.
int output_index(const FastCaptureSettings& f, const std::vector<std::string>& outputs) {
  if (f.trigger_output < 0) return -1;
  if (!f.trigger_output_name.empty()) {
    const auto it = std::find(outputs.begin(), outputs.end(), f.trigger_output_name);
    return it == outputs.end() ? -1 : int(it - outputs.begin());
  }
  return f.trigger_output < int32_t(outputs.size()) ? f.trigger_output : -1;
}

FastDialogValues preset_of(const FastCaptureSettings& f, const Limits& l) {
  FastDialogValues v;
  v.interval = shown(f.interval_ms);
  v.count = std::to_string(f.count);
  v.trigger = f.trigger;
  v.level = shown(f.level);
  v.pretrigger = shown(f.pretrigger_percent);
  if (!l.outputs.empty()) {
    v.outputs = l.outputs;
    v.output = output_index(f, l.outputs);
    v.output_level = f.output_level;
  }
  v.timeout = shown(f.trigger_timeout_s);
  v.repeat = f.repeat;
  return v;
}

// Reads and checks the dialog's values against `l`; "" when they are
// good, else the message that says what is wrong.
std::string check(const UiTexts& t, const FastDialogValues& v, const Limits& l,
                  FastCaptureSettings& out) {
  double interval = 0, count = 0, level = 0, pre = 0;
  if (!parse_number(v.interval, interval) || !(interval > 0))
    return say(t, "ch_rapide_intervalle_invalide$");
  if (interval < l.shortest_s * 1000.0 * (1 - 1e-9))
    return say(t, "ch_rapide_intervalle_court$", {{"ms", shown(l.shortest_s * 1000.0)}});
  if (!parse_number(v.count, count) || count != std::floor(count) || count < 2 || count > l.most)
    return say(t, "ch_rapide_nombre_invalide$", {{"n", std::to_string(l.most)}});
  if (v.trigger < 0 || v.trigger > 2) return say(t, "ch_rapide_declenchement_inconnu$");
  if (!parse_number(v.level, level)) return say(t, "ch_rapide_seuil_invalide$");
  if (!parse_number(v.pretrigger, pre) || pre < 0 || pre >= 100)
    return say(t, "ch_rapide_avant_invalide$");
  double timeout = 0;
  if (!parse_number(v.timeout, timeout) || timeout < 0 || timeout > 3600)
    return say(t, "ch_rapide_delai_invalide$");
  // The output's field, when it was offered; otherwise the remembered
  // choice stays for a driver that has outputs to set.
  if (!l.outputs.empty()) {
    out.trigger_output = v.output >= 0 && v.output < int(l.outputs.size()) ? v.output : -1;
    out.trigger_output_name = out.trigger_output >= 0 ? l.outputs[size_t(out.trigger_output)] : "";
    out.output_level = v.output_level == 0 ? 0 : 1;
  }
  out.trigger_timeout_s = timeout;
  out.repeat = v.repeat;
  out.interval_ms = interval;
  out.count = int32_t(count);
  out.trigger = v.trigger;
  out.level = level;
  out.pretrigger_percent = pre;
  return "";
}

// Slot P's formula at raw value x (A and S at their latest raw values).
double formula_p(App& app, double x) {
  ProgramState& st = app.st;
  const RunState& r = st.run;
  SlotFormula& f = st.slot_formulas.of(SLOT_P, st.quantities[SLOT_P].formula);
  return st.evaluator.evaluate_slot_formula(f, float(x), float(r.xa), float(r.xs), 0.0f);
}

// The raw value of slot P at which its formula gives `level`, found by
// bisection: the formula is evaluated on a grid of raw values from -1e9 to
// 1e9 (zero and ±10^k by half decades), the sign change of formula - level
// nearest to zero is taken and halved down to the formula's precision.
// `increasing` tells whether the formula rises there (a falling formula
// turns a rising edge of its value into a falling edge of the raw one).
bool invert_formula(App& app, double level, double& raw, bool& increasing) {
  std::vector<double> grid;
  for (int k = -12; k <= 18; ++k) {
    const double v = std::pow(10.0, k / 2.0);
    grid.push_back(v);
    grid.push_back(-v);
  }
  grid.push_back(0.0);
  std::sort(grid.begin(), grid.end());
  bool found = false;
  double best = 0, lo = 0, hi = 0, glo = 0;
  double prev_x = grid[0], prev_g = formula_p(app, grid[0]) - level;
  for (size_t i = 1; i < grid.size(); ++i) {
    const double x = grid[i], g = formula_p(app, x) - level;
    if (std::isfinite(prev_g) && std::isfinite(g) && (prev_g == 0 || (prev_g < 0) != (g < 0))) {
      const double near = std::max(std::fabs(prev_x), std::fabs(x));
      if (!found || near < best) {
        found = true;
        best = near;
        lo = prev_x;
        hi = x;
        glo = prev_g;
      }
    }
    prev_x = x;
    prev_g = g;
  }
  if (!found) return false;
  increasing = glo < 0 || (glo == 0 && formula_p(app, hi) - level > 0);
  if (glo == 0) {
    raw = lo;
    return true;
  }
  for (int i = 0; i < 200 && lo != hi; ++i) {
    const double mid = lo + (hi - lo) / 2;
    if (mid == lo || mid == hi) break;
    const double g = formula_p(app, mid) - level;
    if (!std::isfinite(g)) break;
    if ((g < 0) == (glo < 0))
      lo = mid;
    else
      hi = mid;
  }
  raw = hi;
  return true;
}

// The engine for fast captures: the program's, or one on the calling
// thread (tests without an engine).
Engine& engine_of(App& app) {
  if (app.engine) return *app.engine;
  FastRunState& f = app.st.fast;
  if (!f.own_engine) f.own_engine = std::make_shared<SyncEngine>(app.host, app.clock);
  return *f.own_engine;
}

// Board-timed when slot P's driver has the capture functions and slots A
// and S in use read the same library.
Limits limits_of(App& app, int32_t channels) {
  Limits l;
  const Slots& s = app.st.slots;
  if (!app.host.has_capture(s, SLOT_P)) return l;
  for (SlotId id : {SLOT_A, SLOT_S})
    if (s[id].in_use() && s[id].handle != s[SLOT_P].handle) return l;
  double shortest = 0;
  int32_t most = 0;
  int32_t result;
  {
    EnginePause pause(app.engine);
    result = app.host.capture_limits(s, SLOT_P, channels, &shortest, &most);
  }
  if (result != DV_ACQ_OK || !(shortest > 0) || most < 1) return l;
  // Whether the driver captures these channels at all: a start with no
  // samples, which it must refuse (a refusal starts nothing), refuses the
  // channels first when it cannot capture them. Then the program samples
  // them, within its own limits.
  std::vector<int32_t> wanted;
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S})
    if (s[id].in_use() &&
        std::find(wanted.begin(), wanted.end(), s[id].channel) == wanted.end())
      wanted.push_back(s[id].channel);
  {
    EnginePause pause(app.engine);
    result = app.host.capture_start(s, SLOT_P, int32_t(wanted.size()), wanted.data(), 0, shortest,
                                    s[SLOT_P].channel, DV_FRONT_AUCUN, 0.0, 0, 0.0);
    if (result == DV_ACQ_OK) app.host.capture_stop(s, SLOT_P);  // took no samples: nothing kept
  }
  if (result == DV_ACQ_ERR_CANAL) return l;
  l.board = true;
  l.shortest_s = shortest;
  l.most = std::min(most, kFastMostSamples);
  l.channels = channels;
  {
    EnginePause pause(app.engine);
    // The best: one sample, at a few slow intervals the driver takes.
    for (double iv : {10 * shortest, 100 * shortest, 0.01})
      l.best_bits = std::max(l.best_bits, app.host.capture_bits(s, SLOT_P, channels, 1, iv));
    // The first count with fewer bits, at ten times the shortest interval:
    // doubling counts, then halving the step where the bits first drop.
    l.bits_interval_s = 10 * shortest;
    auto fewer = [&](int32_t n) {
      const int32_t b = app.host.capture_bits(s, SLOT_P, channels, n, l.bits_interval_s);
      return b > 0 && b < l.best_bits ? b : 0;
    };
    int32_t lo = 1, hi = 0;
    for (int64_t n = 2; l.best_bits > 0 && n <= l.most; n *= 2) {
      if (fewer(int32_t(n))) {
        hi = int32_t(n);
        break;
      }
      lo = int32_t(n);
    }
    if (hi == 0 && l.best_bits > 0 && lo < l.most && fewer(l.most)) hi = l.most;
    if (hi > 0) {
      while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        (fewer(mid) ? hi : lo) = mid;
      }
      l.fewer_from = hi;
      l.fewer_bits = fewer(hi);
    }
  }
  if (app.host.has_trigger_output(s, SLOT_P)) {
    EnginePause pause(app.engine);
    l.outputs = list_binary_outputs(app.host, s, SLOT_P);
    if (int32_t(l.outputs.size()) > kMaxTriggerOutputs) l.outputs.resize(kMaxTriggerOutputs);
  }
  return l;
}

std::string driver_error(const UiTexts& t, int32_t code) {
  switch (code) {
    case DV_ACQ_ERR_CANAL: return t.get("ch_rapide_refus_voie$");
    case DV_ACQ_ERR_NOMBRE: return t.get("ch_rapide_refus_nombre$");
    case DV_ACQ_ERR_INTERVALLE: return t.get("ch_rapide_refus_intervalle$");
    case DV_ACQ_ERR_DECLENCHEMENT: return t.get("ch_rapide_refus_declenchement$");
    case DV_ACQ_ERR_OCCUPE: return t.get("ch_rapide_refus_occupe$");
    default: return t.get("ch_rapide_refus_muet$");
  }
}

void set_title(App& app, const std::string& t) {
  if (t == app.st.fast.last_title) return;
  app.st.fast.last_title = t;
  app.st.title = t;
  app.window.set_title(t);
}

// A capture the engine has started: its state, its lists begun at once
// (or, for a repetition, with its first samples, so that the last capture
// stays until then) and the title.
void capture_started(App& app, const FastRequest& req, Engine& engine, bool repetition) {
  ProgramState& st = app.st;
  FastRunState& f = st.fast;
  f.deferred_begin = repetition;
  if (!repetition) {
    st.feed.begin(feed_begin(app, FeedOrigin::fast_capture, RunKind::fast_capture, req.interval_s));
    f.lists_size = 0;
  }
  f.running = true;
  f.board = req.board;
  f.interval_s = req.interval_s;
  f.count = req.count;
  f.timeout_s = req.timeout_s;
  f.engine = &engine;
  f.last_draw_ms = app.clock.monotonic_ms();
  f.last_title.clear();
  set_title(app, req.edge == DV_FRONT_AUCUN ? say(st.texts, "ch_rapide_progres$", {{"pct", "0"}})
                                            : st.texts.get("ch_rapide_attente$"));
}

void fast_acquisition(App& app) {
  ProgramState& st = app.st;
  if (st.fast.running) return;  // one at a time; "stop" ends it
  if (!st.slots[SLOT_P].in_use()) {
    app.dialogs.message_box(st.texts.get("ch_boite_pourmesure_chargerpilote$"),
                            st.texts.get("ch_boite_pourmesure_chargerpilote2$"));
    return;
  }
  Limits limits;
  bool stuck = false;
  {
    // One pause for the driver's limits and outputs (the pauses of
    // limits_of nest in it at no cost). A driver stuck in a read that does
    // not return would hold the capture, and would be asked its limits:
    // the user is told at once, once the pause is over.
    EnginePause pause(app.engine);
    for (SlotId id : {SLOT_P, SLOT_A, SLOT_S})
      if (st.slots[id].in_use() && pause.busy(st.slots[id].handle)) stuck = true;
    int32_t channels = 1;
    for (SlotId id : {SLOT_A, SLOT_S})
      if (st.slots[id].in_use() && st.slots[id].channel != st.slots[SLOT_P].channel) ++channels;
    if (!stuck) limits = limits_of(app, channels);
  }
  if (stuck) {
    app.dialogs.error_box(fast_title(st.texts), st.texts.get("ch_message_pilote_occupe$"));
    return;
  }

  // The dialog again, with what was typed, until the values are good.
  FastDialogValues values = preset_of(st.fast_settings, limits);
  FastCaptureSettings chosen = st.fast_settings;
  for (;;) {
    if (!app.dialogs.fast_acquisition(fast_title(st.texts), limits_text(st.texts, limits), values))
      return;
    const std::string problem = check(st.texts, values, limits, chosen);
    if (problem.empty()) {
      // A board that keeps fewer bits for such a capture says so first.
      int32_t bits = 0;
      if (limits.board && limits.best_bits > 0) {
        EnginePause pause(app.engine);
        bits = app.host.capture_bits(st.slots, SLOT_P, limits.channels, chosen.count,
                                     chosen.interval_ms / 1000.0);
      }
      if (bits <= 0 || bits >= limits.best_bits ||
          app.dialogs.confirm(
              fast_title(st.texts),
              say(st.texts, "ch_rapide_bits$",
                  {{"n", std::to_string(chosen.count)},
                   {"ms", shown(chosen.interval_ms)},
                   {"bits", std::to_string(bits)},
                   {"max", std::to_string(limits.best_bits)},
                   {"fois", std::to_string(1L << std::min(30, limits.best_bits - bits))}}),
              st.texts.get("ch_rapide_continuer$"), st.texts.get("ch_rapide_modifier$")))
        break;
      continue;  // "Modifier": the dialog again with what was typed
    }
    app.dialogs.message_box(fast_title(st.texts), problem);
  }
  st.fast_settings = chosen;

  FastRequest req;
  req.slots = st.slots;
  req.board = limits.board;
  req.interval_s = chosen.interval_ms / 1000.0;
  req.count = chosen.count;
  req.edge = chosen.trigger;
  req.timeout_s = req.edge == DV_FRONT_AUCUN ? 0.0 : chosen.trigger_timeout_s;
  if (limits.board && !limits.outputs.empty() && chosen.trigger_output >= 0) {
    req.trigger_output = chosen.trigger_output;
    req.output_level = chosen.output_level;
  }
  req.pretrigger = req.edge == DV_FRONT_AUCUN
                       ? 0
                       : std::min<int32_t>(req.count - 1,
                                           int32_t(std::floor(req.count *
                                                              chosen.pretrigger_percent / 100.0)));
  if (req.edge != DV_FRONT_AUCUN) {
    bool increasing = true;
    if (!invert_formula(app, chosen.level, req.level, increasing)) {
      app.dialogs.message_box(fast_title(st.texts), say(st.texts, "ch_rapide_seuil_jamais$",
                                                        {{"seuil", shown(chosen.level)}}));
      return;
    }
    if (!increasing)
      req.edge = req.edge == DV_FRONT_MONTANT ? DV_FRONT_DESCENDANT : DV_FRONT_MONTANT;
  }

  Engine& engine = engine_of(app);
  int32_t result = engine.start_fast(req);
  if (req.board && result == DV_ACQ_ERR_CANAL && req.trigger_output >= 0) {
    // The program could sample these channels itself, but then nothing
    // would set the output at the trigger: the user is told, and chooses
    // "aucune" for a capture timed by the program.
    app.dialogs.error_box(fast_title(st.texts), st.texts.get("ch_sortie_refusee$"));
    return;
  }
  if (req.board && result == DV_ACQ_ERR_CANAL) {
    // The driver samples other channels on its clock, not these: the
    // program does it, within its own limits.
    const Limits program;
    if (req.interval_s < program.shortest_s * (1 - 1e-9)) {
      app.dialogs.message_box(fast_title(st.texts),
                              say(st.texts, "ch_rapide_voie_programme$",
                                  {{"ms", shown(program.shortest_s * 1000.0)}}));
      return;
    }
    req.board = false;
    result = engine.start_fast(req);
  }
  if (result != DV_ACQ_OK) {
    app.dialogs.error_box(fast_title(st.texts), say(st.texts, "ch_rapide_refus$",
                                                      {{"raison", driver_error(st.texts, result)}}));
    return;
  }

  // The capture replaces the lists, as "Acquisition" does: the feed ends
  // the run being measured and begins the capture's lists, empty.
  st.run.running = false;
  st.fast.unjournaled = false;
  st.fast.stop_asked = false;
  st.fast.repeat_request =
      chosen.repeat ? std::make_shared<FastRequest>(req) : std::shared_ptr<FastRequest>();
  capture_started(app, req, engine, false);
}

// The title for the capture's status.
std::string status_title(const UiTexts& t, const FastStatus& s) {
  if (s.phase == FastPhase::waiting) return t.get("ch_rapide_attente$");
  const int32_t pct =
      s.count > 0 ? int32_t(std::min<int64_t>(100, int64_t(s.progress) * 100 / s.count)) : 0;
  return say(t, s.phase == FastPhase::transfer ? "ch_rapide_transfert$" : "ch_rapide_progres$",
             {{"pct", std::to_string(pct)}});
}

}  // namespace

void register_fast_commands(CommandTable& table) {
  table.add(CMD_FAST_ACQUISITION, fast_acquisition);
}

void stop_fast_capture(App& app) {
  if (app.st.fast.running && app.st.fast.engine) {
    app.st.fast.stop_asked = true;  // and the repetition ends with it
    app.st.fast.engine->stop_fast();
  }
}

// A finished fast capture (done, stopped or failed) ends its lists: the
// feed's subscribers journal it whole, with its step, and draw it.
void on_fast_capture_finished(App& app, FeedEnd why) { app.st.feed.end(why); }

int fast_time_decimals(const ProgramState& st) {
  const FastRunState& f = st.fast;
  const PointList& p = st.lists[LIST_P];
  if (f.lists_size == 0 || p.size() != f.lists_size || p.front().t != f.lists_first_t ||
      p.back().t != f.lists_last_t)
    return 3;  // the lists are not (or no longer) a fast capture's
  if (!(f.lists_step_s > 0) || f.lists_step_s >= 0.001 * (1 - 1e-9)) return 3;
  // Microseconds, or nanoseconds for a step that is not whole microseconds.
  const double us = f.lists_step_s * 1e6;
  return std::fabs(us - std::round(us)) < 1e-6 ? 6 : 9;
}

void fast_capture_frame(App& app) {
  if (app.st.fast.running) fast_capture_tick(app);
}

bool fast_capture_tick(App& app) {
  ProgramState& st = app.st;
  FastRunState& f = st.fast;
  if (!f.running) return false;
  Engine& engine = *f.engine;
  std::vector<FastSample> samples;
  FastStatus status;
  engine.take_fast(app.clock.monotonic_ms(), samples, status);

  RunState& r = st.run;
  const bool in_a = st.slots[SLOT_A].in_use(), in_s = st.slots[SLOT_S].in_use();
  const bool finished = status.phase == FastPhase::done || status.phase == FastPhase::failed;
  st.feed.reserve(size_t(f.count));
  // The samples of this tick through the formulas, as one batch.
  std::vector<Point> pts[3];
  for (std::vector<Point>& l : pts) l.reserve(samples.size());
  // The formulas of the slots in use, in slot order, over all the samples
  // as one batch of the evaluator.
  const SlotQuantities& q = st.quantities;
  const size_t n = samples.size();
  SlotFormula* forms[3];
  int list_of[3];
  size_t count = 0;
  for (int slot : {SLOT_P, SLOT_A, SLOT_S}) {
    if ((slot == SLOT_A && !in_a) || (slot == SLOT_S && !in_s)) continue;
    forms[count] = &st.slot_formulas.of(slot, q[size_t(slot)].formula);
    list_of[count++] = slot;  // slot P, A, S feed list P, A, S
  }
  std::vector<std::array<float, 4>> values(n);
  for (size_t i = 0; i < n; ++i) {
    const FastSample& s = samples[i];
    values[i] = {float(s.x[LIST_P]), float(s.x[LIST_A]), float(s.x[LIST_S]), float(s.t)};
  }
  std::vector<float> y[3];
  float* out[3];
  for (size_t j = 0; j < count; ++j) {
    y[j].resize(n);
    out[j] = y[j].data();
  }
  st.evaluator.evaluate_slot_formulas(forms, count, values.data(), n, out);
  for (size_t j = 0; j < count; ++j)
    for (size_t i = 0; i < n; ++i) pts[list_of[j]].push_back({samples[i].t, double(y[j][i])});
  for (const Point& p : pts[LIST_P]) st.scale.widen(p);
  if (n > 0) {
    const FastSample& s = samples.back();
    r.xp = s.x[LIST_P];
    r.xa = s.x[LIST_A];
    r.xs = s.x[LIST_S];
    r.xt = s.t;
    r.yp = pts[LIST_P].back().y;
    if (in_a) r.ya = pts[LIST_A].back().y;
    if (in_s) r.ys = pts[LIST_S].back().y;
  }
  // The last batch comes with the capture no longer running: the graph
  // draws the whole capture once, at its end.
  Engine* const was = f.engine;
  if (finished) {
    f.running = false;
    f.engine = nullptr;
  } else {
    set_title(app, status_title(st.texts, status));
  }
  if (f.deferred_begin && !samples.empty()) {
    // A repetition's first samples replace the last capture.
    f.deferred_begin = false;
    f.unjournaled = false;
    st.feed.begin(feed_begin(app, FeedOrigin::fast_capture, RunKind::fast_capture, f.interval_s));
    f.lists_size = 0;
  }
  if (f.deferred_begin) {
    if (!finished) return true;
    // Stopped before the repetition took a sample: the last capture stays,
    // and is journaled now that the chain ends on it.
    f.deferred_begin = false;
    f.repeat_request.reset();
    f.last_title.clear();
    r.title_refresh_ms = RunState::kTitleNotShown;
    if (f.unjournaled) journal_capture_finished(app, f.interval_s);
    f.unjournaled = false;
    return true;
  }
  st.feed.append({{pts[0].data(), pts[1].data(), pts[2].data()}},
                 {{pts[0].size(), pts[1].size(), pts[2].size()}});
  if (!finished) return true;

  const PointList& p = st.lists[LIST_P];
  f.lists_size = p.size();
  if (!p.empty()) {
    f.lists_first_t = p.front().t;
    f.lists_last_t = p.back().t;
  }
  // The step of the times as sampled (a board may round the interval).
  f.lists_step_s = p.size() > 1 ? (p.back().t - p.front().t) / double(p.size() - 1) : f.interval_s;
  f.last_title.clear();
  r.title_refresh_ms = RunState::kTitleNotShown;  // the usual title at the next sweep
  // "Répéter": the next capture, unless "stop" ended this one, it failed,
  // or the time-out started it (said below, and the repetition ends).
  const bool again = f.repeat_request && was && !f.stop_asked &&
                     status.phase == FastPhase::done && !status.timed_out && !p.empty();
  f.skip_journal = again;
  on_fast_capture_finished(app, status.phase == FastPhase::failed ? FeedEnd::lost
                                                                 : FeedEnd::complete);
  f.skip_journal = false;
  if (again) {
    f.unjournaled = true;
    FastRequest req = *f.repeat_request;
    if (was->start_fast(req) == DV_ACQ_OK) {
      capture_started(app, req, *was, true);
      return true;
    }
    // The driver refused it this time: the chain ends on the capture shown.
    journal_capture_finished(app, f.interval_s);
    f.unjournaled = false;
  }
  f.repeat_request.reset();
  if (status.timed_out)
    app.dialogs.message_box(fast_title(st.texts),
                            say(st.texts, "ch_rapide_delai_atteint$", {{"s", shown(f.timeout_s)}}));
  if (status.phase == FastPhase::failed) {
    app.dialogs.error_box(fast_title(st.texts), st.texts.get(p.empty() ? "ch_rapide_echec_vide$"
                                                                         : "ch_rapide_echec_garde$"));
  } else if (!f.board) {
    app.dialogs.message_box(
        fast_title(st.texts),
        say(st.texts, "ch_rapide_cadence$",
            {{"obtenues", std::to_string(int64_t(std::lround(status.achieved_rate)))},
             {"demandees", std::to_string(int64_t(std::lround(status.requested_rate)))}}));
  } else if (!status.report.empty()) {
    // What the board's driver says of its capture (points lost on the
    // way, read as missing values), in the driver's own words.
    app.dialogs.message_box(fast_title(st.texts), status.report);
  }
  return true;
}

}  // namespace dravilo
