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
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/analysis_view.h"
#include "app/cmd_journal.h"
#include "app/messages.h"
#include "store/journal.h"
#include "store/lesson.h"
#include "store/workbook.h"

namespace dravilo {

// A workbook being written by a thread of its own: a million rows take
// seconds, and the window keeps answering meanwhile.
struct PendingSave {
  std::thread worker;
  std::atomic<bool> done{false};
  bool ok = false;
  std::string path;
  StoreError error;
  ~PendingSave() {
    if (worker.joinable()) worker.join();
  }
};

namespace {

std::string lesson_filter(const UiTexts& t) { return t.get("ch_filtre_seance$") + "|*.dravilo"; }
std::string workbook_filter(const UiTexts& t) { return t.get("ch_filtre_classeur$") + "|*.xlsx"; }
constexpr const char* kCurveT = "courbe.t";
constexpr const char* kCurveY = "courbe.y";

std::string with_extension(std::string path, const std::string& ext) {
  if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
    path += ext;
  return path;
}

std::vector<KeptRun> kept_runs_of(const ProgramState& st) {
  std::vector<KeptRun> out;
  for (const analysis::KeptRun& k : st.analysis.kept.runs()) {
    KeptRun r;
    r.name = k.name;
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
  lesson.kept = kept_runs_of(st);
  for (const ResultBox& box : st.analysis.results) lesson.results.push_back(result_of(box));
  lesson.zoom = zoom_steps(st.analysis.zoom);
  lesson.display = display_of(st.analysis);
  return lesson;
}

void save_lesson_command(App& app) {
  const std::string title = command_title(app.window, CMD_SAVE_LESSON);
  std::string path = app.dialogs.save_file(title, lesson_filter(app.st.texts));
  if (path.empty()) return;
  path = with_extension(path, ".dravilo");
  StoreError error;
  if (!save_lesson(path, lesson_of(app), &error))
    app.dialogs.message_box(title, describe(app.st.texts, error));
}

// Opening replaces the lesson whole; a file that cannot be opened changes
// nothing.
void open_lesson_command(App& app) {
  const std::string title = command_title(app.window, CMD_OPEN_LESSON);
  const std::string path = app.dialogs.open_file(title, lesson_filter(app.st.texts));
  if (path.empty()) return;
  Lesson lesson;
  StoreError error;
  if (!load_lesson(path, lesson, &error)) {
    app.dialogs.message_box(title, describe(app.st.texts, error));
    return;
  }
  ProgramState& st = app.st;
  // The run being measured ends, and the lesson's lists replace the
  // current ones through the feed (journaled whole, with their set-up).
  st.run.running = false;
  st.feed.replace(feed_begin(app, FeedOrigin::lesson, lesson.current.setup), lesson.current.lists);
  AnalysisView& v = st.analysis;
  // The restored results belong to the restored lists: let the graph tools
  // see these lists now, so that the next redraw does not take them for a
  // change of the curves and drop the results.
  note_lists(v, st.lists);
  v.kept.clear();
  for (const KeptRun& k : lesson.kept) v.kept.keep(k.run.lists, k.name);
  v.results.clear();
  for (const AnalysisResult& r : lesson.results) v.results.push_back(box_of(r));
  v.zoom.clear();
  for (const UserScale& s : lesson.zoom) v.zoom.push(s);
  v.mode = PointerMode::none;
  apply_display(lesson.display, v);
  st.feed.set_x(v.x);
  // The settings last: their scale is the lesson's, and a driver that does
  // not load says so over the restored graph.
  apply_settings_of(app, settings_text_of(lesson.settings), path, title);
  st.feed.view_changed();  // the kept runs, the results and the scale of the lesson
}

void save_workbook_command(App& app) {
  ProgramState& st = app.st;
  const std::string title = command_title(app.window, CMD_SAVE_WORKBOOK);
  finish_background_saves(app);
  if (st.workbook_save) {
    app.dialogs.message_box(title, st.texts.get("ch_classeur_en_cours$"));
    return;
  }
  // What is saved is the table as it is when the command starts.
  RunData current = current_run_data(app, RunKind::run, st.experiment.interval);
  std::vector<KeptRun> kept = kept_runs_of(st);
  std::string path = app.dialogs.save_file(title, workbook_filter(st.texts));
  if (path.empty()) return;
  path = with_extension(path, ".xlsx");
  auto job = std::make_shared<PendingSave>();
  job->path = path;
  PendingSave* j = job.get();
  job->worker = std::thread([j, current = std::move(current), kept = std::move(kept),
                             words = workbook_words(st.texts)] {
    j->ok = save_workbook(j->path, current, kept, &j->error, words);
    j->done = true;
  });
  st.workbook_save = job;
  app.window.set_title(st.title + "   " + st.texts.get("ch_classeur_note$"));
}

}  // namespace

void finish_background_saves(App& app, bool wait) {
  ProgramState& st = app.st;
  if (!st.workbook_save || (!wait && !st.workbook_save->done)) return;
  std::shared_ptr<PendingSave> job = std::move(st.workbook_save);
  st.workbook_save.reset();
  job->worker.join();
  app.window.set_title(st.title);
  if (!job->ok && !wait)
    app.dialogs.message_box(command_title(app.window, CMD_SAVE_WORKBOOK),
                            describe(st.texts, job->error));
}

void register_lesson_commands(CommandTable& table) {
  table.add(CMD_SAVE_LESSON, save_lesson_command);
  table.add(CMD_OPEN_LESSON, open_lesson_command);
  table.add(CMD_SAVE_WORKBOOK, save_workbook_command);
}

}  // namespace dravilo
