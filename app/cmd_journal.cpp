// The journal wired into the program (see app/cmd_journal.h) and "Mesures
// récentes…", which brings a run of the journal back as the current lists
// or as a kept run.
#include "app/cmd_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/journal.h"

namespace dravilo {

namespace {

int64_t unix_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A run is measuring while it is running and list P is not full: notices
// wait until then.
bool measuring(const ProgramState& st) {
  return st.run.running && int32_t(st.lists[LIST_P].size()) < st.experiment.max_points;
}

constexpr const char* kRecentTitle = "Mesures récentes…";

// "Mesures récentes…": the runs of the journal, newest first; "Reprendre"
// makes the chosen one the current lists, "Garder à côté" keeps it beside
// them (as "Garder la mesure" would).
void recent_runs_command(App& app) {
  ProgramState& st = app.st;
  if (!st.journal || !st.journal->available()) {
    app.dialogs.message_box(kRecentTitle, st.texts.get("ch_journal_indisponible$"));
    return;
  }
  st.journal->flush(1000);  // the points of the last second are counted too
  std::string error;
  const std::vector<JournalRunInfo> runs = st.journal->list_runs(&error);
  if (runs.empty()) {
    app.dialogs.message_box(kRecentTitle, error.empty() ? st.texts.get("ch_journal_vide$") : error);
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
  const int16_t row = app.dialogs.list_choice2(kRecentTitle, rows, 0,
                                               st.texts.get("ch_reprendre$"),
                                               st.texts.get("ch_garder_a_cote$"), &button);
  if (row < 0 || size_t(row) >= runs.size() || button == 0) return;
  RunData data;
  if (!st.journal->load_run(runs[size_t(row)].id, data, &error)) {
    app.dialogs.message_box(kRecentTitle, error);
    return;
  }
  if (button == 2) {
    if (st.analysis.kept.keep(data.lists, "", st.texts.get("ch_mesure_gardee$")) ==
        analysis::KeptRuns::full)
      app.dialogs.message_box(kRecentTitle, st.texts.get("ch_mesures_pleines$"));
    redraw_graph(app);
    return;
  }
  if (st.run.running) {
    st.run.running = false;
    journal_run_ended(app);
  }
  for (int l = 0; l < 3; ++l) st.lists[l] = data.lists[l];
  st.lists_start_ms = data.setup.start_ms;
  for (const Point& p : st.lists[LIST_P]) st.scale.widen(p);
  redraw_graph(app);
}

}  // namespace

RunSetup current_run_setup(App& app, RunKind kind, double interval_s) {
  RunSetup setup;
  setup.start_ms = app.st.lists_start_ms ? app.st.lists_start_ms : unix_now_ms();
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
    out.formula = slot.formula;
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
  app.st.lists_start_ms = unix_now_ms();
  if (!app.st.journal) return;
  app.st.journal->begin_run(current_run_setup(app, RunKind::run, app.st.experiment.interval));
}

void journal_points_stored(App& app) {
  ProgramState& st = app.st;
  if (!st.journal) return;
  st.journal->add_point(LIST_P, st.lists[LIST_P].back());
  if (st.slots[SLOT_A].in_use() && !st.lists[LIST_A].empty())
    st.journal->add_point(LIST_A, st.lists[LIST_A].back());
  if (st.slots[SLOT_S].in_use() && !st.lists[LIST_S].empty())
    st.journal->add_point(LIST_S, st.lists[LIST_S].back());
}

void journal_run_ended(App& app) {
  if (!app.st.journal) return;
  app.st.journal->end_run();
  show_journal_notices(app);
}

void journal_table_read(App& app) {
  app.st.lists_start_ms = unix_now_ms();
  if (!app.st.journal) return;
  app.st.journal->record_run(current_run_data(app, RunKind::table_file, 0.0));
}

void journal_capture_finished(App& app, double step_s) {
  app.st.lists_start_ms = unix_now_ms();
  if (!app.st.journal) return;
  app.st.journal->record_run(current_run_data(app, RunKind::fast_capture, step_s));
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
  for (const JournalNotice& n : st.journal->take_notices()) {
    std::string text = n.text;
    auto from_table = [&](const char* key, const char* field) {
      text = st.texts.get(key);
      const std::string mark = std::string("{") + field + "}";
      const size_t at = text.find(mark);
      if (at != std::string::npos) text.replace(at, mark.size(), n.detail);
    };
    if (n.kind == JournalNotice::failing) from_table("ch_journal_en_echec$", "raison");
    if (n.kind == JournalNotice::separate_file) from_table("ch_journal_separe$", "fichier");
    if (n.kind == JournalNotice::working_again) {
      text = st.texts.get("ch_journal_repris$");
      if (!n.detail.empty()) {
        const std::string lost = st.texts.get("ch_journal_points_perdus$");
        const size_t at = lost.find("{n}");
        text += " " + (at == std::string::npos ? lost : lost.substr(0, at) + n.detail + lost.substr(at + 3));
      }
    }
    app.dialogs.message_box("Dravilo", text);
  }
}

void register_journal_commands(CommandTable& table) {
  table.add(CMD_RECENT_RUNS, recent_runs_command);
}

}  // namespace dravilo
