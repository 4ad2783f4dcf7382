// The journal wired into the program (see app/cmd_journal.h) and "Mesures
// récentes…", which brings a run of the journal back as the current lists
// or as a kept run.
#include "app/cmd_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/quantity_names.h"
#include "store/journal.h"

namespace dravilo {

namespace {

// A run is measuring while it is running and list P is not full: notices
// wait until then.
bool measuring(const ProgramState& st) {
  return st.run.running && int32_t(st.lists[LIST_P].size()) < st.experiment.max_points;
}

// "Mesures récentes…": the runs of the journal, newest first; "Reprendre"
// makes the chosen one the current lists, "Garder à côté" keeps it beside
// them (as "Garder la mesure" would).
void recent_runs_command(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_RECENT_RUNS);
  if (!st.journal || !st.journal->available()) {
    app.dialogs.message_box(title, st.texts.get("ch_journal_indisponible$"));
    return;
  }
  st.journal->flush(1000);  // the points of the last second are counted too
  std::string error;
  const std::vector<JournalRunInfo> runs = st.journal->list_runs(&error);
  if (runs.empty()) {
    app.dialogs.message_box(title, error.empty() ? st.texts.get("ch_journal_vide$") : error);
    return;
  }
  std::string rows;
  for (const JournalRunInfo& run : runs) {
    std::string label = journal_run_label(run);
    for (char& c : label)
      if (c == '|') c = '/';  // the row separator of the list dialog
    rows += (rows.empty() ? "" : "|") + label;
  }
  int button = 0;
  const int16_t row = app.dialogs.list_choice2(title, rows, 0,
                                               st.texts.get("ch_reprendre$"),
                                               st.texts.get("ch_garder_a_cote$"), &button);
  if (row < 0 || size_t(row) >= runs.size() || button == 0) return;
  RunData data;
  if (!st.journal->load_run(runs[size_t(row)].id, data, &error)) {
    app.dialogs.message_box(title, error);
    return;
  }
  if (button == 2) {
    if (st.analysis.kept.keep(data.lists, "", st.texts.get("ch_mesure_gardee$")) ==
        analysis::KeptRuns::full) {
      app.dialogs.message_box(title, st.texts.get("ch_mesures_pleines$"));
      st.feed.view_changed();
    } else {
      note_kept(st, data.setup);
      st.feed.kept_added(st.analysis.kept.size() - 1);
    }
    return;
  }
  // The run being measured ends (the feed ends its lists) and the
  // journal's run takes their place, with its own set-up.
  st.run.running = false;
  for (const Point& p : data.lists[LIST_P]) st.scale.widen(p);
  st.feed.replace(feed_begin(app, FeedOrigin::journal, data.setup), data.lists);
  // The run's set-up too, when the user wants it in place of the slots'.
  offer_run_setup(app, title, data.setup);
}

}  // namespace

int64_t unix_time_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

FeedBegin feed_begin(App& app, FeedOrigin origin, RunKind kind, double interval_s) {
  RunSetup setup = current_run_setup(app, kind, interval_s);
  setup.start_ms = unix_time_ms();
  return feed_begin(app, origin, setup);
}

FeedBegin feed_begin(App& app, FeedOrigin origin, const RunSetup& setup) {
  FeedBegin b;
  b.origin = origin;
  b.setup = setup;
  for (int l = 0; l < 3; ++l) {
    Quantity& q = b.quantities[size_t(l)];
    q = app.st.quantities[size_t(l)];
    q.channel = app.st.slots[SlotId(l)].channel;
  }
  b.x = app.st.analysis.x;
  return b;
}

RunSetup current_run_setup(App& app, RunKind kind, double interval_s) {
  RunSetup setup;
  setup.start_ms = app.st.lists_start_ms ? app.st.lists_start_ms : unix_time_ms();
  setup.interval_s = interval_s;
  setup.kind = kind;
  // The channel names come from the texts the engine's worker keeps for the
  // title, so that a run's start never waits for a driver read in progress
  // (a silent board holds one for a whole second).
  SweepTexts texts;
  if (app.engine) {
    texts = app.engine->texts();
  } else {
    for (int s = 0; s < 3; ++s)
      if (app.st.slots[SlotId(s)].in_use())
        texts.input_name[s] = app.host.input_name(app.st.slots, SlotId(s), app.st.slots[SlotId(s)].channel);
    if (app.st.slots[SLOT_SA].in_use())
      texts.output_name = app.host.output_name(app.st.slots, app.st.slots[SLOT_SA].channel);
  }
  for (int s = 0; s < kRunSlots; ++s) {
    const SlotId id = SlotId(s);
    const Slot& slot = app.st.slots[id];
    RunSlot& out = setup.slot[s];
    out.driver_file = slot.driver_file;
    out.channel = slot.channel;
    out.formula = app.st.quantities[size_t(s)].formula;
    out.unit = app.st.quantities[size_t(s)].unit;
    out.in_use = slot.in_use();
    if (out.in_use) out.channel_name = id == SLOT_SA ? texts.output_name : texts.input_name[s];
  }
  return setup;
}

RunData current_run_data(App& app, RunKind kind, double interval_s) {
  RunData run;
  run.setup = current_run_setup(app, kind, interval_s);
  for (int l = 0; l < 3; ++l) run.lists[l] = app.st.lists[l];
  return run;
}

void journal_run_started(App& app) {
  if (!app.st.journal) return;
  app.st.journal->begin_run(current_run_setup(app, RunKind::run, app.st.experiment.interval));
}

void journal_points_stored(App& app, const FeedBatch& batch) {
  ProgramState& st = app.st;
  if (!st.journal) return;
  for (int l = 0; l < 3; ++l)
    if (batch.count[size_t(l)])
      st.journal->add_points(ListId(l), st.lists[l].data() + batch.first[size_t(l)],
                             batch.count[size_t(l)]);
}

void journal_run_ended(App& app) {
  if (!app.st.journal) return;
  app.st.journal->end_run();
  show_journal_notices(app);
}

void journal_table_read(App& app) {
  if (!app.st.journal) return;
  app.st.journal->record_run(current_run_data(app, RunKind::table_file, 0.0));
}

void journal_capture_finished(App& app, double step_s) {
  if (!app.st.journal) return;
  app.st.journal->record_run(current_run_data(app, RunKind::fast_capture, step_s));
}

void journal_lesson_opened(App& app, const RunSetup& setup) {
  if (!app.st.journal) return;
  RunData run;
  run.setup = setup;
  for (int l = 0; l < 3; ++l) run.lists[l] = app.st.lists[l];
  app.st.journal->record_run(run);
}

void journal_capture_finished(App& app) {
  // The step from the lists themselves: the mean time between points of P.
  const PointList& p = app.st.lists[LIST_P];
  const double step = p.size() >= 2 ? (p.back().t - p.front().t) / double(p.size() - 1) : 0.0;
  journal_capture_finished(app, step);
}

void show_journal_notices(App& app) {
  ProgramState& st = app.st;
  if (!st.journal || measuring(st)) return;
  for (const JournalNotice& n : st.journal->take_notices())
    app.dialogs.message_box("Dravilo", describe(st.texts, n.error));
}

void register_journal_commands(CommandTable& table) {
  table.add(CMD_RECENT_RUNS, recent_runs_command);
}

}  // namespace dravilo
