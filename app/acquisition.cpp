// The acquisition: the tick that takes the readings of the slots in use from
// the engine and evaluates their formulas, the window title refreshed once
// a second, and the timed run that stores one averaged point per interval.
// Written against the App context (clock, window, driver host, engine,
// dialogs), so tests can run a whole run with a fake clock in microseconds.
// A slot that gave no answer during a point's interval gets a missing point
// (NaN), never a made-up reading.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/class_station.h"  // class mode, the station
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "base/missing.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

// A slot's formula with the latest raw values and time, narrowed to single
// precision for the evaluator and widened back.
double evaluate(App& app, const std::string& formula) {
  const RunState& r = app.st.run;
  return app.st.evaluator.evaluate_slot_formula(formula, "xp", "xa", "xs", "xt", float(r.xp),
                                                float(r.xa), float(r.xs), float(r.xt));
}

// A whole second count of a millisecond time, rounded down.
int64_t whole_seconds(int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

// A slot's value in the title: dec3, or the no-answer text.
std::string title_value(App& app, int list, double y) {
  return app.st.run.answering[list] ? dec3(y) : app.st.texts.get("ch_pas_de_reponse$");
}

// "<title>:<channel>:<yp>" for slot P, the A and S parts for the slots in
// use, the analog output's value, then the mouse read-out in world
// coordinates.
std::string compose_title(App& app, Engine& engine) {
  ProgramState& st = app.st;
  const Slots& s = st.slots;
  const SweepTexts texts = engine.texts();
  std::string t = texts.title_p + ":" + texts.input_name[SLOT_P] + ":" +
                  title_value(app, LIST_P, st.run.yp);
  if (s[SLOT_A].in_use())
    t += "\\A:" + texts.input_name[SLOT_A] + ":" + title_value(app, LIST_A, st.run.ya);
  if (s[SLOT_S].in_use())
    t += "\\S:" + texts.input_name[SLOT_S] + ":" + title_value(app, LIST_S, st.run.ys);
  if (s[SLOT_SA].in_use())
    t += "||" + texts.output_name + ":" + dec3(evaluate(app, st.quantities[SLOT_SA].formula));
  int column = -1, row = -1, w = 0, h = 0;
  app.window.pointer(column, row);
  app.window.content_size(w, h);
  if (st.run.running && int32_t(st.lists[LIST_P].size()) >= st.experiment.max_points)
    t += "   " + st.texts.get("ch_fin_mesure$") + " " + std::to_string(st.lists[LIST_P].size()) +
         " points";
  if (st.workbook_save) t += "   " + background_note(st);
  if (st.class_station) t += "   " + class_station_note(st);  // class mode, the station
  t += "   ||" + st.texts.get("ch_souris$") + dec3(graph::inverse_column(st.plot, w, column)) +
       "," + dec3(graph::inverse_row(st.plot, h, row));
  return t;
}

// The mean of a slot's answered ticks; a missing point (NaN) when the slot
// never answered during the interval.
double mean_of(const RunState& r, int list) {
  return r.answered[list] > 0 ? r.sum[list] / r.answered[list] : missing_value();
}

// Stores one point in each list of a slot in use when it is due at time
// `t_ms`, and list P is not full. With an interval of 1 s or more point k
// (from 0) is due when the elapsed whole seconds reach (k + 1) × interval,
// and its t is those whole seconds: every point, the first one included,
// is the mean of the readings of one whole interval, the one that ends at
// its t (1, 2, 3 … for an interval of 1; 5, 10, 15 … for 5). With an
// interval of 0 or less every tick stores one, at the elapsed time in
// milliseconds.
void store_point_if_due(App& app, Engine& engine, int64_t t_ms) {
  ProgramState& st = app.st;
  RunState& r = st.run;
  const int32_t count = int32_t(st.lists[LIST_P].size());
  if (count >= st.experiment.max_points) return;
  double t;
  if (st.experiment.interval > 0) {
    const int64_t elapsed = whole_seconds(t_ms) - whole_seconds(r.start_ms);
    if (!(elapsed >= (int64_t(count) + 1) * st.experiment.interval)) return;
    t = double(elapsed);
  } else {
    t = double(t_ms - r.start_ms) / 1000.0;
  }
  // One batch: a point in P, and in A and S when their slots are in use.
  const Point pts[3] = {{t, mean_of(r, LIST_P)}, {t, mean_of(r, LIST_A)}, {t, mean_of(r, LIST_S)}};
  r.xt = t;
  st.scale.widen(pts[LIST_P]);
  st.feed.append({{&pts[LIST_P], st.slots[SLOT_A].in_use() ? &pts[LIST_A] : nullptr,
                   st.slots[SLOT_S].in_use() ? &pts[LIST_S] : nullptr}},
                 {{1, 1, 1}});
  if (int32_t(st.lists[LIST_P].size()) >= st.experiment.max_points) st.feed.end(FeedEnd::full);
  if (st.slots[SLOT_SA].in_use())
    engine.set_output(st.slots, st.slots[SLOT_SA].channel,
                      evaluate(app, st.quantities[SLOT_SA].formula));
  r.sum[0] = r.sum[1] = r.sum[2] = 0.0;
  r.answered[0] = r.answered[1] = r.answered[2] = 0;
  r.tick_count = 0;
}

// One tick's work on one sweep of readings: formulas, sums, the title
// once a second, the point when due.
void run_tick_on(App& app, Engine& engine, const Sweep& sweep) {
  ProgramState& st = app.st;
  RunState& r = st.run;
  r.xp = sweep.x[LIST_P];
  r.xa = sweep.read[LIST_A] ? sweep.x[LIST_A] : 0.0;
  r.xs = sweep.read[LIST_S] ? sweep.x[LIST_S] : 0.0;
  for (int i = 0; i < 3; ++i) r.answering[i] = !sweep.read[i] || sweep.answered[i];

  // All three formulas run even for slots not in use: a formula may count
  // its own evaluations through a variable.
  const SlotQuantities& q = st.quantities;
  r.yp = evaluate(app, q[SLOT_P].formula);
  r.ya = evaluate(app, q[SLOT_A].formula);
  r.ys = evaluate(app, q[SLOT_S].formula);

  if (r.running) {
    ++r.tick_count;
    const double y[3] = {r.yp, r.ya, r.ys};
    for (int i = 0; i < 3; ++i) {
      if (!r.answering[i]) continue;
      r.sum[i] += y[i];
      ++r.answered[i];
    }
  }

  if (sweep.t_ms - r.title_refresh_ms > 1000) {
    st.title = compose_title(app, engine);
    app.window.set_title(st.title);
    r.title_refresh_ms = sweep.t_ms;
  }

  if (r.running) store_point_if_due(app, engine, sweep.t_ms);
}

// "Acquisition": a new run with empty lists, or the message when slot P
// has no driver or no channel.
void start_run(App& app) {
  ProgramState& st = app.st;
  if (st.fast.running) return;  // the slots are the fast capture's until "stop"
  RunState& r = st.run;
  r.start_ms = app.clock.monotonic_ms();
  r.sum[0] = r.sum[1] = r.sum[2] = 0.0;
  r.answered[0] = r.answered[1] = r.answered[2] = 0;
  r.tick_count = 0;
  r.xt = 0.0;
  // The lists begin again empty, as a new run when slot P can measure:
  // the feed ends the previous run first.
  r.running = st.slots[SLOT_P].in_use();
  if (r.running)
    st.feed.begin(feed_begin(app, FeedOrigin::run, RunKind::run, st.experiment.interval));
  else
    st.feed.clear();
  if (!r.running)
    app.dialogs.message_box(st.texts.get("ch_boite_pourmesure_chargerpilote$"),
                            st.texts.get("ch_boite_pourmesure_chargerpilote2$"));
}

// "stop": the lists and everything else stay as they are; a fast capture
// ends with what it has sampled.
void stop_run(App& app) {
  ProgramState& st = app.st;
  st.run.running = false;
  if (st.fast.running)
    stop_fast_capture(app);  // its lists end when its last samples are in
  else
    st.feed.end(FeedEnd::stopped);
}

}  // namespace

void register_run_commands(CommandTable& table) {
  table.add(CMD_START_RUN, start_run);
  table.add(CMD_STOP_RUN, stop_run);
  register_fast_commands(table);
}

void update_engine_plan(App& app) {
  if (app.engine) app.engine->set_plan(SweepPlan{app.st.slots});
}

void acquisition_tick(App& app) {
  ProgramState& st = app.st;
  update_engine_plan(app);
  if (fast_capture_tick(app)) return;
  if (!st.slots[SLOT_P].in_use()) return;
  SyncEngine direct(app.host, app.clock);
  Engine& engine = app.engine ? *app.engine : direct;
  direct.set_plan(SweepPlan{st.slots});
  // Every sweep completed since the last tick is a tick of its own, at its
  // own time: a dialog that held the GUI thread costs no measurement.
  std::vector<Sweep> sweeps;
  engine.take_sweeps(app.clock.monotonic_ms(), sweeps);
  for (const Sweep& sweep : sweeps) {
    if (!st.slots[SLOT_P].in_use()) break;  // a formula cannot change that, but be safe
    run_tick_on(app, engine, sweep);
  }
}

}  // namespace dravilo
