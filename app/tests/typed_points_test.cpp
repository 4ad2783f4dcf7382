// Typed points ("Saisie au clavier…") through the scripted dialogs: a pH
// titration with the volumes typed and the pH read from the slot at each
// Entrée, a table typed wholly by hand, corrections and removals in the
// table, and what the saved table, the lesson file and the workbook words
// keep of the typed quantity. With no typed points, files are as before.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/analysis_view.h"
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/points_table_commands.h"
#include "app/tests/fake_driver_run.h"
#include "store/journal.h"
#include "store/lesson.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

// The pH of 20 mL of 0.1 mol/L acid titrated by 0.1 mol/L base, v in mL.
double ph_at(double v) {
  const double acid = 0.1 * 20, base = 0.1 * v, total = 20 + v;
  const double excess = (acid - base) / total;
  if (std::fabs(excess) < 1e-9) return 7.0;
  return excess > 0 ? -std::log10(excess) : 14 + std::log10(-excess / 1.0);
}

class TypedPoints : public test::FakeDriverRun {
 protected:
  test::TempDir dir;
  double poured = 0;  // what the beaker holds now: the driver reads its pH
  void SetUp() override {
    test::FakeDriverRun::SetUp();
    driver->read = [this](int32_t) { return ph_at(poured); };
    acquisition_tick(app);
  }
};

// The scripted dialogs answer in order; this one also pours the volume the
// user is about to type, as a class does between two Entrée presses.
class PouringDialogs : public test::ScriptedDialogs {
 public:
  std::vector<double>* pours = nullptr;
  double* beaker = nullptr;
  std::string input_box(const std::string& title, const std::string& prompt,
                        const std::string& preset) override {
    const std::string a = test::ScriptedDialogs::input_box(title, prompt, preset);
    if (pours && beaker && !pours->empty() && prompt.find("Entrée") != std::string::npos) {
      *beaker = pours->front();
      pours->erase(pours->begin());
    }
    return a;
  }
};

TEST_F(TypedPoints, ATitrationOfTwentyPointsFollowsTheProposedSteps) {
  PouringDialogs pd;
  App a{st, pd, window, host, clock};
  std::vector<double> pours;
  for (int i = 0; i < 20; ++i) pours.push_back(i < 18 ? i * 1.25 : 22.5 + (i - 18) * 2.5);
  pd.pours = &pours;
  pd.beaker = &poured;
  pd.answer("V");
  pd.answer("mL");
  // The first volume typed, the second typed, then the proposals accepted
  // (the preset is what OK gives) up to 21.25, then two larger steps typed.
  pd.answer("0");
  pd.answer("1,25");
  for (int i = 2; i < 18; ++i) pd.answer(std::to_string(i * 1.25));
  pd.answer("22.5");
  pd.answer("25");
  pd.answer("");
  table.run(a, CMD_TYPED_POINTS);

  const std::vector<test::DialogCall> inputs = pd.of_kind("input");
  ASSERT_EQ(inputs.size(), 2u + 21u);
  EXPECT_EQ(inputs[0].text, st.texts.get("ch_saisie_nom$"));
  EXPECT_EQ(inputs[1].text, "Unité de V (ex : mL), vide pour aucune :");
  EXPECT_EQ(inputs[2].preset, "");     // nothing to follow yet
  EXPECT_EQ(inputs[3].preset, "0");    // one value: no step yet, the same again
  EXPECT_EQ(inputs[4].preset, "2.5");  // 1.25 + 1.25
  EXPECT_EQ(inputs[19].preset, "21.25");
  EXPECT_EQ(inputs[21].preset, "23.75");  // after 22.5 the step was 1.25
  EXPECT_EQ(inputs[22].preset, "27.5");   // after 25 it is 2.5

  ASSERT_EQ(st.lists[LIST_P].size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    const double v = i < 18 ? i * 1.25 : 22.5 + (i - 18) * 2.5;
    EXPECT_DOUBLE_EQ(st.lists[LIST_P][i].t, v) << i;
    // The pH the slot read when that volume was typed.
    EXPECT_NEAR(st.lists[LIST_P][i].y, ph_at(v), 1e-5) << i;
  }
  EXPECT_EQ(st.feed.current().origin, FeedOrigin::typed);
  EXPECT_TRUE(st.typed.active());
  EXPECT_FALSE(st.typed.by_hand);
  EXPECT_EQ(typed_header(st), "V (mL)");
  graph::Layers L;
  add_points_table_layers(st, L);
  EXPECT_EQ(L.x_title, "V (mL)");

  // The table: the typed column first, editable; the pH measured.
  const PointsTable t = points_table_of(st);
  ASSERT_EQ(t.column_count(), 2u);
  EXPECT_EQ(t.columns()[0].header(), "V (mL)");
  EXPECT_TRUE(t.columns()[0].editable);
  EXPECT_FALSE(t.columns()[1].editable);

  // Entrée over the graph asks the next one (the lists go on).
  pours = {30};
  pd.answer("30");
  pd.answer("");
  graph_key(a, KeyEvent{0xff0d, 0});
  ASSERT_EQ(st.lists[LIST_P].size(), 21u);
  EXPECT_EQ(st.lists[LIST_P][20].t, 30);
  EXPECT_NEAR(st.lists[LIST_P][20].y, ph_at(30), 1e-5);
}

TEST_F(TypedPoints, ATableTypedByHandAsksBothValues) {
  host.load(st.slots, SLOT_P, "none.so");  // no driver: no sensor
  ASSERT_FALSE(st.slots[SLOT_P].in_use());
  for (const char* a : {"m", "g", "0", "0.5", "10", "12.5", "oops", "20", "", ""}) dialogs.answer(a);
  table.run(app, CMD_TYPED_POINTS);
  ASSERT_EQ(st.lists[LIST_P].size(), 2u);
  EXPECT_EQ(st.lists[LIST_P][0].t, 0);
  EXPECT_EQ(st.lists[LIST_P][0].y, 0.5);
  EXPECT_EQ(st.lists[LIST_P][1].t, 10);
  EXPECT_EQ(st.lists[LIST_P][1].y, 12.5);
  // "oops" is refused with a message, and the same question comes again.
  const std::vector<test::DialogCall> msgs = dialogs.of_kind("message");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].text, "« oops » n'est pas un nombre.");
  EXPECT_TRUE(st.typed.by_hand);
  const std::vector<test::DialogCall> inputs = dialogs.of_kind("input");
  EXPECT_EQ(inputs[5].text, "Valeur de P pour m = 10 :");
  EXPECT_EQ(inputs[5].preset, "0.5");  // the last value of P
  // Typed by hand, P's column is typed too: it can be corrected.
  const PointsTable t = points_table_of(st);
  EXPECT_TRUE(t.columns()[1].editable);
}

TEST_F(TypedPoints, CorrectionsAndRemovalsChangeTheTypedRows) {
  test::ScriptedDialogs& fresh = dialogs;
  App& a = app;
  for (const char* s : {"V", "mL", "0", "5", "10", "15", ""}) fresh.answer(s);
  table.run(a, CMD_TYPED_POINTS);
  ASSERT_EQ(st.lists[LIST_P].size(), 4u);
  const double ph10 = st.lists[LIST_P][2].y;

  // A volume misread: row 2 (third) was 11 mL; its pH stays.
  st.points_table.edit_row = 2;
  st.points_table.edit_col = 0;
  fresh.answer("11");
  table.run(a, CMD_TABLE_EDIT);
  EXPECT_EQ(fresh.of_kind("input").back().text, "Nouvelle valeur de V (mL), ligne 3 :");
  EXPECT_EQ(fresh.of_kind("input").back().preset, "10");
  EXPECT_EQ(st.lists[LIST_P][2].t, 11);
  EXPECT_EQ(st.lists[LIST_P][2].y, ph10);
  EXPECT_TRUE(st.typed.active()) << "a correction keeps the typed quantity";
  // The measured pH cannot be corrected.
  st.points_table.edit_col = 1;
  table.run(a, CMD_TABLE_EDIT);
  EXPECT_EQ(fresh.of_kind("message").back().text, st.texts.get("ch_tableau_non_modifiable$"));
  // Rows 0 and 3 removed.
  st.points_table.selection.select_only(0);
  st.points_table.selection.toggle(3);
  table.run(a, CMD_TABLE_REMOVE);
  ASSERT_EQ(st.lists[LIST_P].size(), 2u);
  EXPECT_EQ(st.lists[LIST_P][0].t, 5);
  EXPECT_EQ(st.lists[LIST_P][1].t, 11);
  // Typing goes on after the correction, from the last value typed.
  fresh.answer_confirm(true);
  fresh.answer("20");
  fresh.answer("");
  table.run(a, CMD_TYPED_POINTS);
  EXPECT_EQ(fresh.of_kind("confirm").back().text, "Continuer la saisie de V (mL) ?");
  ASSERT_EQ(st.lists[LIST_P].size(), 3u);
  EXPECT_EQ(st.lists[LIST_P][2].t, 20);
  // A new run ends the typed quantity.
  table.run(a, CMD_START_RUN);
  EXPECT_FALSE(st.typed.active());
  EXPECT_EQ(typed_header(st), "");
}

TEST_F(TypedPoints, SavedTablesAndLessonsKeepTheTypedQuantity) {
  for (const char* s : {"V", "mL", "0", "2", "4", ""}) dialogs.answer(s);
  table.run(app, CMD_TYPED_POINTS);
  ASSERT_EQ(st.lists[LIST_P].size(), 3u);
  // The text table: the typed column first, headed by its quantity.
  dialogs.answer(dir.file("titration.txt"));
  table.run(app, CMD_SAVE_COMMA);
  const std::string text = test::slurp(dir.file("titration.txt"));
  EXPECT_EQ(text.substr(0, 7), "V (mL),") << text;
  EXPECT_NE(text.find("\r\n2.000,"), std::string::npos) << text;

  // The lesson keeps it; opened again, the table and the x title are back.
  dialogs.answer(dir.file("titration.dravilo"));
  table.run(app, CMD_SAVE_LESSON);
  Lesson saved;
  ASSERT_TRUE(load_lesson(dir.file("titration.dravilo"), saved, nullptr));
  EXPECT_EQ(saved.typed.name, "V");
  EXPECT_EQ(saved.typed.unit, "mL");
  const PointList before = st.lists[LIST_P];
  table.run(app, CMD_START_RUN);
  table.run(app, CMD_STOP_RUN);
  ASSERT_FALSE(st.typed.active());
  dialogs.answer(dir.file("titration.dravilo"));
  table.run(app, CMD_OPEN_LESSON);
  ASSERT_TRUE(st.typed.active());
  EXPECT_EQ(typed_header(st), "V (mL)");
  ASSERT_EQ(st.lists[LIST_P].size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(st.lists[LIST_P][i].t, before[i].t);
  EXPECT_EQ(points_table_of(st).columns()[0].header(), "V (mL)");
  // Typing goes on from the lesson's last point and step.
  dialogs.answer_confirm(true);
  dialogs.answer("");
  table.run(app, CMD_TYPED_POINTS);
  EXPECT_EQ(dialogs.of_kind("input").back().preset, "6");
  dialogs.answer(dir.file("again.txt"));
  table.run(app, CMD_SAVE_COMMA);
  const std::string again = test::slurp(dir.file("again.txt"));
  EXPECT_EQ(again.substr(again.find('\n')), text.substr(text.find('\n')));
}

TEST_F(TypedPoints, WithoutTypedPointsFilesAreAsBefore) {
  ticks(1);
  // A run's table starts with the time, and its lesson is a version 1 file
  // without the typed points' table.
  EXPECT_EQ(typed_header(st), "");
  dialogs.answer(dir.file("run.txt"));
  table.run(app, CMD_SAVE_COMMA);
  EXPECT_EQ(test::slurp(dir.file("run.txt")).substr(0, 5), "t(s),");
  dialogs.answer(dir.file("run.dravilo"));
  table.run(app, CMD_SAVE_LESSON);
  const std::string bytes = test::slurp(dir.file("run.dravilo"));
  ASSERT_GT(bytes.size(), 100u);
  // user_version, big-endian at offset 60 of the database header.
  EXPECT_EQ(bytes.substr(60, 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(bytes.find("CREATE TABLE typed"), std::string::npos);
  // Cancelling the name starts nothing.
  table.run(app, CMD_TYPED_POINTS);
  EXPECT_FALSE(st.typed.active());
  EXPECT_NE(st.feed.current().origin, FeedOrigin::typed);
}

// The table follows the feed: each point of a run going on draws it again,
// a new run empties its selection, and the command shows the window.
struct RecordingView : TableView {
  int shows = 0, refreshes = 0;
  std::vector<size_t> rows_seen;
  const ProgramState* st = nullptr;
  void show() override { ++shows; }
  void refresh() override {
    ++refreshes;
    rows_seen.push_back(points_table_of(*st).rows());
  }
  void scroll_to(size_t) override {}
};

TEST_F(TypedPoints, TheTableFollowsARunAsItGoes) {
  RecordingView view;
  view.st = &st;
  st.points_table.view = &view;
  table.run(app, CMD_POINTS_TABLE);
  EXPECT_EQ(view.shows, 1);
  st.lists[LIST_P] = {{0, 1}, {1, 2}};
  st.points_table.selection.select_only(1);
  table.run(app, CMD_START_RUN);
  EXPECT_TRUE(st.points_table.selection.empty());
  view.rows_seen.clear();
  ticks(12);  // a point a second
  ASSERT_EQ(st.lists[LIST_P].size(), 3u);
  EXPECT_EQ(view.rows_seen, (std::vector<size_t>{1, 2, 3})) << "one drawing per point, as it comes";
  st.points_table.view = nullptr;
}

// Typed points are journaled as a run: with "stop" the run holds every
// point typed; a correction journals the corrected table whole.
TEST_F(TypedPoints, TheJournalKeepsTheTypedRuns) {
  Journal journal(dir.file("journal"));
  st.journal = &journal;
  for (const char* a : {"V", "mL", "0", "5", "10", ""}) dialogs.answer(a);
  table.run(app, CMD_TYPED_POINTS);
  table.run(app, CMD_STOP_RUN);
  st.points_table.edit_row = 1;
  st.points_table.edit_col = 0;
  dialogs.answer("6");
  table.run(app, CMD_TABLE_EDIT);
  ASSERT_TRUE(journal.flush(5000));
  const std::vector<JournalRunInfo> runs = journal.list_runs();  // newest first
  ASSERT_EQ(runs.size(), 2u);
  RunData corrected, typed;
  ASSERT_TRUE(journal.load_run(runs[0].id, corrected));
  ASSERT_TRUE(journal.load_run(runs[1].id, typed));
  auto times = [](const RunData& r) {
    std::vector<double> t;
    for (const Point& p : r.lists[LIST_P]) t.push_back(p.t);
    return t;
  };
  EXPECT_EQ(times(typed), (std::vector<double>{0, 5, 10}));
  EXPECT_EQ(times(corrected), (std::vector<double>{0, 6, 10}));
  st.journal = nullptr;
  journal.close(5000);
}

}  // namespace
}  // namespace dravilo
