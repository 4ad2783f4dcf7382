// The journal wired into the runs and the tables, "Mesures récentes…",
// lesson files and workbooks through their handlers, with scripted dialogs,
// in-memory drivers and a journal in a temporary folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/tests/fake_driver_run.h"
#include "app/tests/fake_host.h"
#include "store/journal.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

using test::TempDir;

bool same(const PointList& a, const PointList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i].t, &b[i].t, sizeof(double)) != 0) return false;
    if (std::isnan(a[i].y) != std::isnan(b[i].y)) return false;
    if (!std::isnan(a[i].y) && std::memcmp(&a[i].y, &b[i].y, sizeof(double)) != 0) return false;
  }
  return true;
}

class JournalCommands : public test::FakeDriverRun {
 protected:
  TempDir dir;
  std::unique_ptr<Journal> journal;

  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    open_journal();
    driver = &host.add("fake.so");
    driver->inputs = {"EA0 (V)", "EA1 (V)"};
    driver->read = [this](int32_t ch) {
      return double(clock.monotonic_ms() % 7000) / 1000.0 + ch;
    };
    use(SLOT_P, 0);
    use(SLOT_A, 1);
  }
  void TearDown() override {
    if (journal) journal->close(5000);
  }
  void open_journal() {
    journal = std::make_unique<Journal>(dir.file("journal"));
    st.journal = journal.get();
  }
  std::vector<JournalRunInfo> runs() {
    EXPECT_TRUE(journal->flush(5000));
    return journal->list_runs();
  }
  RunData run_of(const JournalRunInfo& info) {
    RunData r;
    EXPECT_TRUE(journal->load_run(info.id, r));
    return r;
  }
  // A run of `n` points, stopped.
  void measure(int n) {
    table.run(app, CMD_START_RUN);
    ticks(4 * n);
    table.run(app, CMD_STOP_RUN);
  }
};

// Every point a run stores reaches the journal with the run's set-up; a
// new run, and stop, end the one before.
TEST_F(JournalCommands, RunsAreJournaledPointByPoint) {
  st.quantities[SLOT_P].formula = "xp*2";
  measure(5);
  const PointList first_p = st.lists[LIST_P], first_a = st.lists[LIST_A];
  ASSERT_EQ(first_p.size(), 5u);
  table.run(app, CMD_START_RUN);
  ticks(4 * 3);
  // While the second run measures, the first is whole in the journal.
  std::vector<JournalRunInfo> list = runs();
  ASSERT_EQ(list.size(), 2u);
  const RunData first = run_of(list[1]);
  EXPECT_TRUE(same(first.lists[LIST_P], first_p));
  EXPECT_TRUE(same(first.lists[LIST_A], first_a));
  EXPECT_TRUE(first.lists[LIST_S].empty()) << "slot S is not in use";
  EXPECT_EQ(first.setup.kind, RunKind::run);
  EXPECT_EQ(first.setup.interval_s, 1.0);
  EXPECT_EQ(first.setup.slot[SLOT_P].driver_file, "fake.so");
  EXPECT_EQ(first.setup.slot[SLOT_P].channel_name, "EA0 (V)");
  EXPECT_EQ(first.setup.slot[SLOT_A].channel_name, "EA1 (V)");
  EXPECT_EQ(first.setup.slot[SLOT_P].formula, "xp*2");
  EXPECT_EQ(list[1].p_channel, "EA0 (V)");
  EXPECT_FALSE(list[1].recovered);
  const RunData second = run_of(list[0]);
  EXPECT_TRUE(same(second.lists[LIST_P], st.lists[LIST_P]));
  EXPECT_EQ(second.lists[LIST_P].size(), 3u);
}

TEST_F(JournalCommands, TablesReadAndFastCapturesAreRecordedWhole) {
  test::write_bytes(dir.file("t.txt"), "t;P\n0;1,5\n1;2,5\n2;3,5\n");
  dialogs.answer(dir.file("t.txt"));
  table.run(app, CMD_READ_TABLE);
  ASSERT_EQ(st.lists[LIST_P].size(), 3u);
  dialogs.answer(dir.file("missing.txt"));
  table.run(app, CMD_READ_TABLE);  // nothing read: nothing recorded

  st.lists[LIST_P] = {{0, 1}, {0.001, 2}, {0.002, 3}, {0.003, 4}};
  journal_capture_finished(app);
  const std::vector<JournalRunInfo> list = runs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].kind, RunKind::table_file);
  EXPECT_TRUE(same(run_of(list[1]).lists[LIST_P], PointList{{0, 1.5}, {1, 2.5}, {2, 3.5}}));
  EXPECT_EQ(list[0].kind, RunKind::fast_capture);
  const RunData capture = run_of(list[0]);
  EXPECT_TRUE(same(capture.lists[LIST_P], st.lists[LIST_P]));
  EXPECT_NEAR(capture.setup.interval_s, 0.001, 1e-12);
}

// A table whose times read as 1e400 once gave a NaN duration that broke
// the journal for the rest of the session ("erreur d'écriture : not an
// error"). It is journaled as it is, nothing is told, and the next table
// is journaled too.
TEST_F(JournalCommands, ATableOfNonFiniteTimesDoesNotStopTheJournal) {
  test::write_bytes(dir.file("inf.txt"), "t;P\n1e400;1\n1e400;2\n");
  test::write_bytes(dir.file("ok.txt"), "t;P\n0;1\n1;2\n");
  dialogs.answer(dir.file("inf.txt"));
  table.run(app, CMD_READ_TABLE);
  ASSERT_EQ(st.lists[LIST_P].size(), 2u);
  ASSERT_TRUE(std::isinf(st.lists[LIST_P][0].t));
  dialogs.answer(dir.file("ok.txt"));
  table.run(app, CMD_READ_TABLE);
  const std::vector<JournalRunInfo> list = runs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(std::isnan(list[1].duration_s));
  EXPECT_EQ(list[1].points, 2);
  EXPECT_TRUE(std::isinf(run_of(list[1]).lists[LIST_P][1].t));
  EXPECT_EQ(list[0].points, 2);
  EXPECT_TRUE(st.journal->available());
  show_journal_notices(app);
  EXPECT_TRUE(dialogs.of_kind("message").empty());
}

// A lesson of millions of points once froze the window for seconds while
// it opened. A large lesson is saved and opened by a thread of its own:
// the command returns at once with a note in the title, and the lesson
// replaces the program's when the timer finds it read. The title's note
// says how far it has gone, in per cent.
TEST_F(JournalCommands, LargeLessonsAreSavedAndOpenedInTheBackground) {
  const size_t n = 700000;  // 11 MB of points
  for (size_t i = 0; i < n; ++i) st.lists[LIST_P].push_back({double(i), double(i % 97)});
  auto wait_done = [](App& a, const std::string& note) {
    int last = 0;
    for (int i = 0; i < 6000 && a.st.workbook_save; ++i) {
      const std::string now = background_note(a.st);
      if (!now.empty()) {
        int pct = -1;
        EXPECT_EQ(now.rfind(note + " ", 0), 0u) << now;
        EXPECT_EQ(std::sscanf(now.c_str() + note.size(), " %d %%)", &pct), 1) << now;
        EXPECT_GE(pct, last) << now;
        EXPECT_LE(pct, 99) << now;
        last = pct;
      }
      usleep(5000);
      finish_background_saves(a);
    }
    return !a.st.workbook_save;
  };
  dialogs.answer(dir.file("grande"));
  table.run(app, CMD_SAVE_LESSON);
  EXPECT_NE(window.title.find("(enregistrement de la séance… "), std::string::npos)
      << window.title;
  ASSERT_TRUE(wait_done(app, "(enregistrement de la séance…"));
  EXPECT_TRUE(dialogs.of_kind("message").empty());

  test::AppParts<test::FakeHost> other;
  other.dialogs.answer(dir.file("grande.dravilo"));
  other.table.run(other.app, CMD_OPEN_LESSON);
  EXPECT_TRUE(other.st.lists[LIST_P].empty()) << "read in the background, applied by the timer";
  EXPECT_NE(other.window.title.find("(ouverture de la séance… "), std::string::npos)
      << other.window.title;
  // Another lesson command meanwhile is told to wait.
  other.table.run(other.app, CMD_OPEN_LESSON);
  ASSERT_TRUE(wait_done(other.app, "(ouverture de la séance…"));
  // (Then the lesson's driver, which this host does not have, is told.)
  const auto said = other.dialogs.of_kind("message");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].text, "Une séance est encore en cours d'ouverture ou d'enregistrement.");
  EXPECT_EQ(said[1].text.rfind("Pilote non chargé", 0), 0u) << said[1].text;
  ASSERT_EQ(other.st.lists[LIST_P].size(), n);
  EXPECT_EQ(other.st.lists[LIST_P][n - 1].y, double((n - 1) % 97));
  EXPECT_EQ(other.window.title.find("(ouverture"), std::string::npos);
}

// A run that reaches its maximum number of points says so in the title,
// and is closed in the journal then.
TEST_F(JournalCommands, AFullRunSaysSoInTheTitle) {
  st.experiment.max_points = 3;
  table.run(app, CMD_START_RUN);
  ticks(4 * 3 - 1);
  EXPECT_EQ(window.title.find("fin de la mesure"), std::string::npos) << window.title;
  ticks(8);
  EXPECT_NE(window.title.find("   fin de la mesure : 3 points   ||"), std::string::npos)
      << window.title;
  const std::vector<JournalRunInfo> list = runs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].points, 3);
  table.run(app, CMD_STOP_RUN);
  ticks(8);
  EXPECT_EQ(window.title.find("fin de la mesure"), std::string::npos) << "stopped";
}

// A journal left with an unclosed run (a program killed during a run)
// says once, at the next start, that the run was recovered; never while a
// run measures.
TEST_F(JournalCommands, ARecoveredRunIsToldOnceAndNotDuringARun) {
  journal->close(5000);
  journal.reset();
  st.journal = nullptr;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A program that dies in the middle of a run.
    Journal j(dir.file("journal"));
    RunSetup setup;
    setup.start_ms = 1700000000000;
    j.begin_run(setup);
    j.add_point(LIST_P, {1, 2});
    j.flush(5000);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  open_journal();

  table.run(app, CMD_START_RUN);
  std::vector<test::DialogCall> said;
  for (int i = 0; i < 40; ++i) {  // the notice comes once the writer opened the file
    ticks(1);
    show_journal_notices(app);
    usleep(20000);
  }
  EXPECT_TRUE(dialogs.of_kind("message").empty()) << "not while a run measures";
  table.run(app, CMD_STOP_RUN);
  said = dialogs.of_kind("message");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].text.find("a été récupérée"), std::string::npos) << said[0].text;
  show_journal_notices(app);
  table.run(app, CMD_STOP_RUN);
  EXPECT_EQ(dialogs.of_kind("message").size(), 1u) << "said once";
  const std::vector<JournalRunInfo> list = runs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].recovered);
  EXPECT_EQ(list[1].points, 1);
}

// A journal that cannot be made (here a file stands where its folder
// should be) is told once; the runs measure on without it.
TEST_F(JournalCommands, AJournalThatCannotBeWrittenIsToldOnce) {
  journal->close(5000);
  test::write_bytes(dir.file("blocker"), "x");
  journal = std::make_unique<Journal>(dir.file("blocker/journal"));
  st.journal = journal.get();
  for (int i = 0; i < 200 && journal->available(); ++i) usleep(5000);
  ASSERT_FALSE(journal->available());
  measure(3);
  EXPECT_EQ(st.lists[LIST_P].size(), 3u);
  show_journal_notices(app);
  table.run(app, CMD_STOP_RUN);
  const auto said = dialogs.of_kind("message");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].title, "Dravilo");
  EXPECT_NE(said[0].text.find("journal"), std::string::npos) << said[0].text;
  table.run(app, CMD_RECENT_RUNS);
  EXPECT_EQ(dialogs.of_kind("message").back().text, "Le journal des mesures n'est pas disponible.");
}

// "Mesures récentes…": the first button makes the chosen run the current
// lists, the second keeps it beside them; cancel and close change nothing.
TEST_F(JournalCommands, RecentRunsComeBackAsTheListsOrAsAKeptRun) {
  measure(4);
  const PointList older = st.lists[LIST_P];
  measure(2);
  const PointList newer = st.lists[LIST_P];
  for (PointList& l : st.lists) l.clear();

  dialogs.answer_list2(1, 1);  // the older run, "Reprendre"
  table.run(app, CMD_RECENT_RUNS);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  const test::DialogCall c = dialogs.calls[0];
  EXPECT_EQ(c.kind, "list2");
  EXPECT_EQ(c.title, "Mesures récentes…");
  EXPECT_EQ(c.preset, "0|Reprendre|Garder à côté");
  const std::vector<JournalRunInfo> list = journal->list_runs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(c.text, journal_run_label(list[0]) + "|" + journal_run_label(list[1]));
  EXPECT_NE(c.text.find("4 points  —  EA0 (V)"), std::string::npos) << c.text;
  EXPECT_TRUE(same(st.lists[LIST_P], older));
  EXPECT_EQ(st.lists[LIST_A].size(), 4u);
  EXPECT_GT(window.images_shown, 0);

  dialogs.answer_list2(0, 2);  // the newer run, "Garder à côté"
  table.run(app, CMD_RECENT_RUNS);
  ASSERT_EQ(st.analysis.kept.size(), 1u);
  EXPECT_EQ(st.analysis.kept[0].name, "mesure 1");
  EXPECT_TRUE(same(st.analysis.kept[0].lists[LIST_P], newer));
  EXPECT_TRUE(same(st.lists[LIST_P], older)) << "the current lists stay";

  dialogs.answer_list2(kListCancel, 0);
  table.run(app, CMD_RECENT_RUNS);
  table.run(app, CMD_RECENT_RUNS);  // closed
  dialogs.answer_list2(kListNone, 1);
  table.run(app, CMD_RECENT_RUNS);
  EXPECT_TRUE(same(st.lists[LIST_P], older));
  EXPECT_EQ(st.analysis.kept.size(), 1u);
  EXPECT_TRUE(dialogs.of_kind("message").empty());
}

TEST_F(JournalCommands, RecentRunsWithoutAJournalOrRunsSaySo) {
  table.run(app, CMD_RECENT_RUNS);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].text, "Le journal ne contient encore aucune mesure.");
  st.journal = nullptr;
  table.run(app, CMD_RECENT_RUNS);
  ASSERT_EQ(dialogs.calls.size(), 2u);
  EXPECT_EQ(dialogs.calls[1].text, "Le journal des mesures n'est pas disponible.");
}

// A lesson saved and opened through the handlers gives the same state:
// settings, lists, kept runs and their names, results with their curves,
// zoom steps, display choices.
TEST_F(JournalCommands, ALessonRoundTripsThroughTheHandlers) {
  st.experiment.interval = 3;
  st.quantities[SLOT_A].formula = "xa/2";
  measure(3);
  st.lists[LIST_P].push_back({9, std::nan("")});
  st.analysis.kept.keep(st.lists, "chute libre");
  st.analysis.kept.keep(st.lists);
  ResultBox box;
  box.kind = "modele";
  box.params = {{"a", 1.25}, {"b", -0.5}};
  box.lines = {"y = a*t + b", "a = 1,25"};
  box.curve = {{0, -0.5}, {4, 4.5}};
  st.analysis.results.push_back(box);
  ResultBox stats;
  stats.kind = "statistiques";
  stats.lines = {"moyenne = 2"};
  st.analysis.results.push_back(stats);
  st.analysis.zoom.push({-1, 1, -2, 2});
  st.analysis.zoom.push({0, 5, 0, 3});
  st.analysis.x = XAxis::of_list(LIST_A);
  st.analysis.xy_y[1] = false;
  st.analysis.readable = true;
  st.scale = {0, 12, -1, 7};

  dialogs.answer(dir.file("séance 1"));  // the extension is added
  table.run(app, CMD_SAVE_LESSON);
  EXPECT_EQ(dialogs.calls.back().kind, "save");
  EXPECT_EQ(dialogs.calls.back().text, "Séance Dravilo (*.dravilo)|*.dravilo");
  ASSERT_TRUE(dialogs.of_kind("message").empty());

  test::AppParts<test::FakeHost> other;
  // "fake.so" is found in no trusted folder: the host is handed "./fake.so",
  // which the system's library search cannot turn into another library.
  other.host.add("./fake.so");
  other.dialogs.answer(dir.file("séance 1.dravilo"));
  other.table.run(other.app, CMD_OPEN_LESSON);
  ASSERT_TRUE(other.dialogs.of_kind("message").empty())
      << other.dialogs.of_kind("message")[0].text;
  const ProgramState& o = other.st;
  EXPECT_TRUE(o.slots[SLOT_P].loaded);
  EXPECT_EQ(o.slots[SLOT_A].channel, 1);
  EXPECT_EQ(o.quantities[SLOT_A].formula, "xa/2");
  EXPECT_EQ(o.experiment.interval, 3);
  EXPECT_EQ(o.scale.maxx, 12);
  EXPECT_EQ(o.scale.miny, -1);
  for (int l = 0; l < 3; ++l) EXPECT_TRUE(same(o.lists[l], st.lists[l])) << l;
  ASSERT_EQ(o.analysis.kept.size(), 2u);
  EXPECT_EQ(o.analysis.kept[0].name, "chute libre");
  EXPECT_EQ(o.analysis.kept[1].name, st.analysis.kept[1].name);
  EXPECT_TRUE(same(o.analysis.kept[1].lists[LIST_A], st.analysis.kept[1].lists[LIST_A]));
  ASSERT_EQ(o.analysis.results.size(), 2u);
  EXPECT_EQ(o.analysis.results[0].kind, "modele");
  EXPECT_EQ(o.analysis.results[0].params, box.params);
  EXPECT_EQ(o.analysis.results[0].lines, box.lines);
  EXPECT_TRUE(same(o.analysis.results[0].curve, box.curve));
  EXPECT_EQ(o.analysis.results[1].lines, stats.lines);
  EXPECT_TRUE(o.analysis.results[1].curve.empty());
  analysis::ZoomStack zoom = o.analysis.zoom;
  UserScale s;
  ASSERT_TRUE(zoom.back(&s));
  EXPECT_EQ(s.maxx, 5);
  ASSERT_TRUE(zoom.back(&s));
  EXPECT_EQ(s.miny, -2);
  EXPECT_FALSE(zoom.back(&s));
  EXPECT_EQ(o.analysis.x, XAxis::of_list(LIST_A));
  EXPECT_FALSE(o.analysis.xy_y[1]);
  EXPECT_TRUE(o.analysis.xy_y[2]);
  EXPECT_TRUE(o.analysis.readable);
  EXPECT_GT(other.window.images_shown, 0);

  // Saved again from the opened state, the lesson holds the same bytes of
  // settings (same keys and values as "Sauver réglages").
  EXPECT_EQ(current_settings_text(other.app), current_settings_text(app));
}

// A damaged file, a cut lesson or another program's file gives the store's
// message and changes nothing.
TEST_F(JournalCommands, AFileThatIsNotALessonChangesNothing) {
  measure(2);
  st.analysis.kept.keep(st.lists, "gardée");
  dialogs.answer(dir.file("bonne.dravilo"));
  table.run(app, CMD_SAVE_LESSON);
  std::string good;
  {
    std::FILE* f = std::fopen(dir.file("bonne.dravilo").c_str(), "rb");
    ASSERT_TRUE(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) good.append(buf, n);
    std::fclose(f);
  }
  ASSERT_GT(good.size(), 1000u);
  test::write_bytes(dir.file("coupée.dravilo"), good.substr(0, good.size() / 2));
  test::write_bytes(dir.file("texte.dravilo"), "intervalle=5\nnbmaxpoints=3\n");
  std::string damaged = good;
  for (size_t i = 100; i < damaged.size(); i += 97) damaged[i] = char(damaged[i] ^ 0x5A);
  test::write_bytes(dir.file("abîmée.dravilo"), damaged);

  const PointList lists_before = st.lists[LIST_P];
  const std::string settings_before = current_settings_text(app);
  const size_t loads_before = host.drivers.size();
  for (const char* name : {"coupée.dravilo", "texte.dravilo", "abîmée.dravilo", "absente.dravilo"}) {
    dialogs.calls.clear();
    st.experiment.interval = 1;
    dialogs.answer(dir.file(name));
    table.run(app, CMD_OPEN_LESSON);
    const auto said = dialogs.of_kind("message");
    ASSERT_EQ(said.size(), 1u) << name;
    EXPECT_EQ(said[0].title, "Ouvrir une séance…");
    EXPECT_FALSE(said[0].text.empty());
    EXPECT_TRUE(same(st.lists[LIST_P], lists_before)) << name;
    EXPECT_EQ(st.analysis.kept.size(), 1u) << name;
    EXPECT_EQ(current_settings_text(app), settings_before) << name;
  }
  EXPECT_EQ(host.drivers.size(), loads_before);
}

// "Sauve (classeur .xlsx)" writes in the background and adds the
// extension; the title says a save is going on meanwhile.
TEST_F(JournalCommands, TheWorkbookIsSavedInTheBackground) {
  measure(3);
  dialogs.answer(dir.file("classeur"));
  table.run(app, CMD_SAVE_WORKBOOK);
  EXPECT_EQ(dialogs.calls.back().text, "Classeur (*.xlsx)|*.xlsx");
  EXPECT_NE(window.title.find("(enregistrement du classeur…)"), std::string::npos);
  finish_background_saves(app, true);
  EXPECT_EQ(window.title.find("(enregistrement du classeur…)"), std::string::npos);
  EXPECT_EQ(access(dir.file("classeur.xlsx").c_str(), R_OK), 0);
  // A folder that cannot be written: the failure is told at the next tick.
  dialogs.answer(dir.file("no/such/folder/c.xlsx"));
  table.run(app, CMD_SAVE_WORKBOOK);
  for (int i = 0; i < 200 && dialogs.of_kind("message").empty(); ++i) {
    usleep(5000);
    finish_background_saves(app);
  }
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].title, "Sauve (classeur .xlsx)");
}

}  // namespace
}  // namespace dravilo
