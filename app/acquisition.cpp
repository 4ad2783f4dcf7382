// The acquisition: the tick that reads the slots in use and evaluates their
// formulas, the window title refreshed once a second, and the timed run that
// stores one averaged point per interval. Written against the App context
// (clock, window, driver host, dialogs), so tests can run a whole run with a
// fake clock in microseconds.
#include <cstdint>
#include <string>

#include "app/commands.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

// Differences of clock readings wrap like the 32-bit integers they are.
int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// A slot's formula with the latest raw values and time, narrowed to single
// precision for the evaluator and widened back.
double evaluate(App& app, const std::string& formula) {
  const RunState& r = app.st.run;
  return app.st.evaluator.evaluate_slot_formula(formula, "xp", "xa", "xs", "xt", float(r.xp),
                                                float(r.xa), float(r.xs), float(r.xt));
}

// "<title>:<channel>:<yp>" for slot P, the A and S parts for the slots in
// use, the analog output's value, then the mouse read-out in world
// coordinates.
std::string compose_title(App& app) {
  ProgramState& st = app.st;
  const Slots& s = st.slots;
  DriverHost& host = app.host;
  std::string t = host.title(s, SLOT_P) + ":" + host.input_name(s, SLOT_P, s[SLOT_P].channel) +
                  ":" + dec3(st.run.yp);
  if (s[SLOT_A].in_use())
    t += "\\A:" + host.input_name(s, SLOT_A, s[SLOT_A].channel) + ":" + dec3(st.run.ya);
  if (s[SLOT_S].in_use())
    t += "\\S:" + host.input_name(s, SLOT_S, s[SLOT_S].channel) + ":" + dec3(st.run.ys);
  if (s[SLOT_SA].in_use())
    t += "||" + host.output_name(s, s[SLOT_SA].channel) + ":" +
         dec3(evaluate(app, s[SLOT_SA].formula));
  int column = -1, row = -1, w = 0, h = 0;
  app.window.pointer(column, row);
  app.window.content_size(w, h);
  t += "   ||" + st.texts.get("ch_souris$") + dec3(graph::inverse_column(st.plot, w, column)) +
       "," + dec3(graph::inverse_row(st.plot, h, row));
  return t;
}

// Stores one point in each list of a slot in use when the elapsed whole
// seconds have passed the next point's time, and list P is not full.
void store_point_if_due(App& app) {
  ProgramState& st = app.st;
  RunState& r = st.run;
  const int32_t now = app.clock.now_ms() / 1000;
  const int32_t elapsed = wrap_sub(now, r.start_second);
  const int32_t count = int32_t(st.lists[LIST_P].size());
  if (!(elapsed > wrap_mul(count, st.experiment.interval) && count < st.experiment.max_points))
    return;
  const double t = double(elapsed);
  const Point p{t, r.sum[LIST_P] / r.tick_count};
  st.lists[LIST_P].push_back(p);
  r.xt = t;
  st.scale.widen(p);
  if (st.slots[SLOT_A].in_use()) st.lists[LIST_A].push_back({t, r.sum[LIST_A] / r.tick_count});
  if (st.slots[SLOT_S].in_use()) st.lists[LIST_S].push_back({t, r.sum[LIST_S] / r.tick_count});
  if (st.slots[SLOT_SA].in_use())
    app.host.set_output(st.slots, st.slots[SLOT_SA].channel,
                        evaluate(app, st.slots[SLOT_SA].formula));
  redraw_graph(app);
  r.sum[0] = r.sum[1] = r.sum[2] = 0.0;
  r.tick_count = 0;
}

// "Acquisition": a new run with empty lists, or the message when slot P
// has no driver or no channel.
void start_run(App& app) {
  ProgramState& st = app.st;
  RunState& r = st.run;
  for (PointList& l : st.lists) l.clear();
  r.start_second = app.clock.now_ms() / 1000;
  r.sum[0] = r.sum[1] = r.sum[2] = 0.0;
  r.tick_count = 0;
  r.xt = 0.0;
  r.running = st.slots[SLOT_P].in_use();
  if (!r.running)
    app.dialogs.message_box(st.texts.get("ch_boite_pourmesure_chargerpilote$"),
                            st.texts.get("ch_boite_pourmesure_chargerpilote2$"));
}

// "stop": the lists and everything else stay as they are.
void stop_run(App& app) { app.st.run.running = false; }

}  // namespace

void register_run_commands(CommandTable& table) {
  table.add(40, start_run);
  table.add(41, stop_run);
}

void acquisition_tick(App& app) {
  ProgramState& st = app.st;
  Slots& s = st.slots;
  RunState& r = st.run;
  if (!s[SLOT_P].in_use()) return;

  r.xp = app.host.read_channel(s, SLOT_P, s[SLOT_P].channel);
  r.xa = s[SLOT_A].in_use() ? app.host.read_channel(s, SLOT_A, s[SLOT_A].channel) : 0.0;
  r.xs = s[SLOT_S].in_use() ? app.host.read_channel(s, SLOT_S, s[SLOT_S].channel) : 0.0;

  // All three formulas run even for slots not in use: a formula may count
  // its own evaluations through a variable.
  r.yp = evaluate(app, s[SLOT_P].formula);
  r.ya = evaluate(app, s[SLOT_A].formula);
  r.ys = evaluate(app, s[SLOT_S].formula);

  if (r.running) {
    ++r.tick_count;
    r.sum[LIST_P] += r.yp;
    r.sum[LIST_A] += r.ya;
    r.sum[LIST_S] += r.ys;
  }

  if (wrap_sub(app.clock.now_ms(), r.title_refresh_ms) > 1000) {
    st.title = compose_title(app);
    app.window.set_title(st.title);
    r.title_refresh_ms = app.clock.now_ms();
  }

  if (r.running) store_point_if_due(app);
}

}  // namespace dravilo
