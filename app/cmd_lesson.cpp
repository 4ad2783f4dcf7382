// Lesson files ("Enregistrer la séance…", "Ouvrir une séance…") and the
// workbook ("Sauve (classeur .xlsx)"): the whole lesson through the store's
// formats.
//
// What a lesson keeps of the program state: the settings (the text of
// "Sauver réglages"), the current lists, the kept runs with their names,
// the results on the graph, the zoom steps and the display choices. A
// result's curve is kept among its numbers, as "courbe.t"/"courbe.y"
// pairs after the result's own numbers, so that the graph shows it again
// as it was.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/analysis_view.h"
#include "app/cmd_derived.h"
#include "app/cmd_journal.h"
#include "app/points_table_commands.h"
#include "app/cmd_spectrum.h"
#include "app/messages.h"
#include "app/quantity_names.h"
#include "store/journal.h"
#include "store/lesson.h"
#include "store/workbook.h"

namespace dravilo {

// A workbook, or a large lesson, being written or read by a thread of its
// own: a million rows take seconds, and the window keeps answering
// meanwhile, its title saying what goes on (`note`). Once done, `finish`
// (when set) runs on the GUI thread; a failure is told in a box titled
// `title`.
struct PendingSave {
  std::thread worker;
  std::atomic<bool> done{false};
  bool ok = false;
  std::string path;
  StoreError error;
  std::string title, note;
  // A lesson's: how far it has gone, shown in the title with the note
  // given by `progress_key` ({pct}); empty for a workbook.
  std::shared_ptr<LessonProgress> progress;
  const char* progress_key = nullptr;
  // The text key of the box that a second job's command shows meanwhile.
  const char* busy_key = "ch_seance_en_cours$";
  std::function<void(App&)> finish;
  ~PendingSave() {
    if (worker.joinable()) worker.join();
  }
};

namespace {

std::string lesson_filter(const UiTexts& t) { return t.get("ch_filtre_seance$") + "|*.dravilo"; }
std::string workbook_filter(const UiTexts& t) { return t.get("ch_filtre_classeur$") + "|*.xlsx"; }
constexpr const char* kCurveT = "courbe.t";
constexpr const char* kCurveY = "courbe.y";
// Lessons of more bytes than this (about half a million points) are opened
// and saved by a thread of their own: the window would freeze for longer
// than a frame otherwise.
constexpr int64_t kLessonInBackgroundBytes = int64_t(8) << 20;

// Starts `work` on a thread of its own as the program's one background job.
void start_background(App& app, std::shared_ptr<PendingSave> job, std::function<bool(PendingSave&)> work) {
  PendingSave* j = job.get();
  job->worker = std::thread([j, work = std::move(work)] {
    j->ok = work(*j);
    j->done = true;
  });
  app.st.workbook_save = job;
  app.window.set_title(app.st.title + "   " + background_note(app.st));
}

// True, after saying so, when a background job is still running.
bool background_busy(App& app, const std::string& title) {
  finish_background_saves(app);
  if (!app.st.workbook_save) return false;
  app.dialogs.message_box(title, app.st.texts.get(app.st.workbook_save->busy_key));
  return true;
}

std::string with_extension(std::string path, const std::string& ext) {
  if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
    path += ext;
  return path;
}

// The display key of the unit of slot `s` of kept run `k`: "unite.garde.1.P".
std::string kept_unit_key(size_t k, int s) {
  static const char* const kSlot[kRunSlots] = {"P", "A", "S", "SA"};
  return "unite.garde." + std::to_string(k + 1) + "." + kSlot[s];
}

std::vector<KeptRun> kept_runs_of(const ProgramState& st) {
  std::vector<KeptRun> out;
  for (const analysis::KeptRun& k : st.analysis.kept.runs()) {
    KeptRun r;
    r.name = k.name;
    r.run.setup = kept_setup(st, out.size());
    for (int l = 0; l < 3; ++l) r.run.lists[l] = k.lists[size_t(l)];
    out.push_back(r);
  }
  return out;
}

AnalysisResult result_of(const ResultBox& box) {
  AnalysisResult r;
  r.kind = box.kind;
  r.params = box.params;
  for (const Point& p : box.curve) {
    r.params.emplace_back(kCurveT, p.t);
    r.params.emplace_back(kCurveY, p.y);
  }
  for (size_t i = 0; i < box.lines.size(); ++i) r.text += (i ? "\n" : "") + box.lines[i];
  return r;
}

ResultBox box_of(const AnalysisResult& r) {
  ResultBox box;
  box.kind = r.kind;
  for (size_t i = 0; i < r.params.size(); ++i) {
    if (r.params[i].first == kCurveT && i + 1 < r.params.size() &&
        r.params[i + 1].first == kCurveY) {
      box.curve.push_back({r.params[i].second, r.params[i + 1].second});
      ++i;
    } else {
      box.params.push_back(r.params[i]);
    }
  }
  if (!r.text.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t nl = r.text.find('\n', start);
      box.lines.push_back(r.text.substr(start, nl == std::string::npos ? nl : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  return box;
}

KeyValues display_of(const AnalysisView& v) {
  std::string y;
  for (bool b : v.xy_y) y += b ? '1' : '0';
  return {{"lisible", v.readable ? "1" : "0"},
          {"xy", v.x.is_time() ? "0" : "1"},
          {"xy_x", std::to_string(v.x.is_time() ? v.last_x_list : v.x.list)},
          {"xy_y", y}};
}

// The x axis from its two keys, in either order: "xy" (against a list or
// time) and "xy_x" (which list).
void apply_display(const KeyValues& display, AnalysisView& v) {
  bool xy = !v.x.is_time();
  if (xy) v.last_x_list = v.x.list;
  for (const auto& kv : display) {
    if (kv.first == "lisible") v.readable = kv.second == "1";
    else if (kv.first == "xy") xy = kv.second == "1";
    else if (kv.first == "xy_x" && kv.second.size() == 1 && kv.second[0] >= '0' &&
             kv.second[0] <= '2')
      v.last_x_list = kv.second[0] - '0';
    else if (kv.first == "xy_y" && kv.second.size() == 3)
      for (int i = 0; i < 3; ++i) v.xy_y[i] = kv.second[size_t(i)] == '1';
  }
  v.x = xy ? XAxis::of_list(v.last_x_list) : XAxis::time();
}

// The zoom steps, oldest first (the stack gives them back newest first).
std::vector<UserScale> zoom_steps(analysis::ZoomStack stack) {
  std::vector<UserScale> steps;
  UserScale s;
  while (stack.back(&s)) steps.insert(steps.begin(), s);
  return steps;
}

Lesson lesson_of(App& app) {
  ProgramState& st = app.st;
  Lesson lesson;
  lesson.settings = settings_key_values(current_settings_text(app));
  lesson.current = current_run_data(app, RunKind::run, st.experiment.interval);
  lesson.current.setup = lists_setup(app);  // what the lists were measured with
  lesson.kept = kept_runs_of(st);
  for (const ResultBox& box : st.analysis.results) lesson.results.push_back(result_of(box));
  lesson.zoom = zoom_steps(st.analysis.zoom);
  lesson.display = display_of(st.analysis);
  // The units of the kept runs' slots, among the display choices (the
  // current lists' are in the settings): one key a unit set.
  for (size_t k = 0; k < lesson.kept.size(); ++k)
    for (int s = 0; s < kRunSlots; ++s)
      if (!lesson.kept[k].run.setup.slot[s].unit.empty())
        lesson.display.push_back({kept_unit_key(k, s), lesson.kept[k].run.setup.slot[s].unit});
  // Typed points: their quantity
  if (st.typed.active())
    lesson.typed = {st.typed.quantity.name, st.typed.quantity.unit, st.typed.by_hand};
  add_derived_keys(st, lesson.display);  // derived quantities, when there are some
  return lesson;
}


void save_lesson_command(App& app) {
  leave_spectrum(app);  // a spectrum shown: the lesson is that of the lists, their scale and results
  const std::string title = command_title(app.window, CMD_SAVE_LESSON);
  if (background_busy(app, title)) return;
  std::string path = app.dialogs.save_file(title, lesson_filter(app.st.texts));
  if (path.empty()) return;
  path = with_extension(path, ".dravilo");
  Lesson lesson = lesson_of(app);
  // 16 bytes a point: a large lesson is written in the background.
  if (int64_t(lesson_points(lesson)) * 16 > kLessonInBackgroundBytes) {
    auto job = std::make_shared<PendingSave>();
    job->path = path;
    job->title = title;
    job->note = app.st.texts.get("ch_seance_note_enregistrement$");
    job->progress = std::make_shared<LessonProgress>();
    job->progress_key = "ch_seance_note_enregistrement_pct$";
    auto held = std::make_shared<Lesson>(std::move(lesson));
    start_background(app, job, [held](PendingSave& j) {
      return save_lesson(j.path, *held, &j.error, j.progress.get());
    });
    return;
  }
  StoreError error;
  if (!save_lesson(path, lesson, &error))
    app.dialogs.error_box(title, describe(app.st.texts, error));
}

void apply_lesson(App& app, Lesson& lesson, const std::string& path,
                  const std::string& title);

// The settings keys of the set-up: what measures, and how often.
bool setup_key(const std::string& key) {
  static const char* const kKeys[] = {
      "nomfichpilotep$", "nomfichpilotea$", "nomfichpilotes$", "nomfichpilotesa$", "numvoiep",
      "numvoiea",        "numvoies",        "numvoiesa",       "fonc_transfo_p$", "fonc_transfo_a$",
      "fonc_transfo_s$", "fonc_transfo_sa$", "unite_p$",       "unite_a$",        "unite_s$",
      "unite_sa$",       "intervalle"};
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

// The lesson's settings, or, when their set-up differs from the current one
// (drivers loaded) and the user keeps the current one, the lesson's settings
// without its set-up.
KeyValues lesson_settings_to_apply(App& app, const KeyValues& lesson, const std::string& title) {
  const KeyValues now = settings_key_values(current_settings_text(app));
  KeyValues lesson_setup, now_setup;
  for (const auto& kv : lesson)
    if (setup_key(kv.first)) lesson_setup.push_back(kv);
  for (const auto& kv : now)
    if (setup_key(kv.first)) now_setup.push_back(kv);
  // A program with no driver loaded has no set-up of its own to keep.
  bool any_loaded = false;
  for (int s = 0; s < kSlotCount; ++s) any_loaded = any_loaded || app.st.slots[SlotId(s)].loaded;
  if (lesson_setup == now_setup || !any_loaded ||
      !app.dialogs.confirm(title, app.st.texts.get("ch_seance_reglages$"),
                           app.st.texts.get("ch_reprendre_reglages_non$"),
                           app.st.texts.get("ch_seance_reglages_prendre$")))
    return lesson;
  // The slots are left as they are: no driver is loaded again.
  KeyValues rest;
  for (const auto& kv : lesson)
    if (!setup_key(kv.first)) rest.push_back(kv);
  return rest;
}

// Opening replaces the lesson whole; a file that cannot be opened changes
// nothing. A large file is read by a thread of its own and replaces the
// lesson once it is read.
void open_lesson_command(App& app) {
  const std::string title = command_title(app.window, CMD_OPEN_LESSON);
  if (background_busy(app, title)) return;
  const std::string path = app.dialogs.open_file(title, lesson_filter(app.st.texts));
  if (path.empty()) return;
  struct stat sb;
  if (stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > kLessonInBackgroundBytes) {
    auto job = std::make_shared<PendingSave>();
    job->path = path;
    job->title = title;
    job->note = app.st.texts.get("ch_seance_note_ouverture$");
    job->progress = std::make_shared<LessonProgress>();
    job->progress_key = "ch_seance_note_ouverture_pct$";
    auto held = std::make_shared<Lesson>();
    job->finish = [held, path, title](App& a) { apply_lesson(a, *held, path, title); };
    start_background(app, job, [held](PendingSave& j) {
      return load_lesson(j.path, *held, &j.error, j.progress.get());
    });
    return;
  }
  Lesson lesson;
  StoreError error;
  if (!load_lesson(path, lesson, &error)) {
    app.dialogs.error_box(title, describe(app.st.texts, error));
    return;
  }
  apply_lesson(app, lesson, path, title);
}

// The lesson read from `path` becomes the program's.
void apply_lesson(App& app, Lesson& lesson, const std::string& path,
                  const std::string& title) {
  ProgramState& st = app.st;
  // The run being measured ends, and the lesson's lists replace the
  // current ones through the feed (journaled whole, with their set-up).
  st.run.running = false;
  st.feed.replace(feed_begin(app, FeedOrigin::lesson, lesson.current.setup), lesson.current.lists);
  // Typed points: the lists' t are the typed quantity's values again.
  if (!lesson.typed.name.empty()) {
    st.typed.quantity.name = st.typed.quantity.symbol = lesson.typed.name;
    st.typed.quantity.unit = lesson.typed.unit;
    st.typed.quantity.source = QuantitySource::typed;
    st.typed.by_hand = lesson.typed.by_hand;
  }
  AnalysisView& v = st.analysis;
  // The restored results belong to the restored lists: let the graph tools
  // see these lists now, so that the next redraw does not take them for a
  // change of the curves and drop the results.
  note_lists(v, st.lists);
  v.kept.clear();
  forget_kept_setups(st);
  for (size_t i = 0; i < lesson.kept.size(); ++i) {
    const KeptRun& k = lesson.kept[i];
    RunSetup setup = k.run.setup;
    for (const auto& kv : lesson.display)
      for (int s = 0; s < kRunSlots; ++s)
        if (kv.first == kept_unit_key(i, s)) setup.slot[s].unit = kv.second;
    v.kept.keep(k.run.lists, k.name);
    note_kept(st, setup);
  }
  v.results.clear();
  for (const AnalysisResult& r : lesson.results) v.results.push_back(box_of(r));
  v.zoom.clear();
  for (const UserScale& s : lesson.zoom) v.zoom.push(s);
  v.mode = PointerMode::none;
  apply_display(lesson.display, v);
  read_derived_keys(st, lesson.display);  // derived quantities
  st.feed.set_x(v.x);
  // The settings last: their scale is the lesson's, and a driver that does
  // not load says so over the restored graph. The lesson's set-up (drivers,
  // channels, formulas, units, interval) replaces the slots' unless the
  // user, asked when the two differ, keeps the current one.
  apply_settings_of(app, settings_text_of(lesson_settings_to_apply(app, lesson.settings, title)),
                    path, title);
  st.feed.view_changed();  // the kept runs, the results and the scale of the lesson
}

void save_workbook_command(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_SAVE_WORKBOOK);
  if (background_busy(app, title)) return;
  // What is saved is the table as it is when the command starts.
  RunData current = current_run_data(app, RunKind::run, st.experiment.interval);
  current.setup = lists_setup(app);  // what the lists were measured with
  std::vector<KeptRun> kept = kept_runs_of(st);
  std::string path = app.dialogs.save_file(title, workbook_filter(st.texts));
  if (path.empty()) return;
  path = with_extension(path, ".xlsx");
  auto job = std::make_shared<PendingSave>();
  job->path = path;
  job->title = title;
  job->note = st.texts.get("ch_classeur_note$");
  job->busy_key = "ch_classeur_en_cours$";
  auto rows = std::make_shared<std::pair<RunData, std::vector<KeptRun>>>(std::move(current),
                                                                         std::move(kept));
  // Derived quantities: copied as the table is, saved after the lists.
  auto extra = std::make_shared<std::vector<WorkbookColumn>>();
  for (const analysis::DerivedQuantity& q : st.derived.columns())
    extra->push_back({derived_title(q), q.values});
  WorkbookWords words = workbook_words(st.texts);
  words.current_first_header = typed_header(st);  // typed points head their column
  start_background(app, job, [rows, extra, words](PendingSave& j) {
    return save_workbook(j.path, rows->first, rows->second, &j.error, words, *extra);
  });
}

}  // namespace

void finish_background_saves(App& app, bool wait) {
  ProgramState& st = app.st;
  if (!st.workbook_save || (!wait && !st.workbook_save->done)) return;
  std::shared_ptr<PendingSave> job = std::move(st.workbook_save);
  st.workbook_save.reset();
  job->worker.join();
  app.window.set_title(st.title);
  if (wait) return;
  if (!job->ok)
    app.dialogs.error_box(job->title, describe(st.texts, job->error));
  else if (job->finish)
    job->finish(app);
}

std::string background_note(const ProgramState& st) {
  if (!st.workbook_save) return std::string();
  const PendingSave& job = *st.workbook_save;
  if (!job.progress || !job.progress_key) return job.note;
  return say(st.texts, job.progress_key, {{"pct", std::to_string(job.progress->percent())}});
}

void register_lesson_commands(CommandTable& table) {
  table.add(CMD_SAVE_LESSON, save_lesson_command);
  table.add(CMD_OPEN_LESSON, open_lesson_command);
  table.add(CMD_SAVE_WORKBOOK, save_workbook_command);
}

}  // namespace dravilo
