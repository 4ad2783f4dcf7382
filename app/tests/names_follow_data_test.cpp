// Names and units that follow the data: the readable display's titles and
// legend, the saved table's header, the set-up kept with the current lists
// and with each kept run, "Reprendre"'s offer of a run's set-up, and the
// formula boxes' check.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/analysis_view.h"
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/quantity_names.h"
#include "app/tests/fake_driver_run.h"
#include "store/journal.h"
#include "store/lesson.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

class NamesFollowData : public test::FakeDriverRun {
 protected:
  test::TempDir dir;
  void SetUp() override {
    test::FakeDriverRun::SetUp();
    driver->inputs = {"sinus 50 Hz", "carré 1 kHz"};
    driver->read = [](int32_t ch) { return ch == 0 ? 0.25 : 0.75; };
  }
  // One run of a few points on channel `channel` of P.
  void run_on(int32_t channel) {
    st.slots[SLOT_P].channel = channel;
    table.run(app, CMD_START_RUN);
    ticks(12);
    table.run(app, CMD_STOP_RUN);
  }
  std::string y_title() { return analysis_layers(app).y_title; }
  std::string legend(size_t i) {
    const graph::Layers L = analysis_layers(app);
    return i < L.legend.size() ? L.legend[i].text : "";
  }
  void redraw() { redraw_graph(app, 400, 300); }
  Lesson saved_lesson() {
    const std::string path = dir.file("s.dravilo");
    dialogs.answer(path);
    table.run(app, CMD_SAVE_LESSON);
    finish_background_saves(app, true);
    Lesson l;
    StoreError e;
    EXPECT_TRUE(load_lesson(path, l, &e)) << e.detail;
    return l;
  }
};

// Each run is named after its own channel, and a channel chosen once a run
// is over names the next run, not the one shown.
TEST_F(NamesFollowData, TheReadableTitlesNameEachRunsOwnChannel) {
  table.run(app, CMD_READABLE);
  run_on(0);
  redraw();
  EXPECT_EQ(y_title(), "P : sinus 50 Hz");
  st.slots[SLOT_P].channel = 1;  // chosen after the run
  redraw();
  EXPECT_EQ(y_title(), "P : sinus 50 Hz");
  EXPECT_EQ(legend(0), "P : sinus 50 Hz");
  run_on(1);
  redraw();
  EXPECT_EQ(y_title(), "P : carré 1 kHz");
  EXPECT_EQ(legend(0), "P : carré 1 kHz");
}

// A formula that makes values of its own names them, with the unit, in the
// titles and the text file; the channel's name does not.
TEST_F(NamesFollowData, AFormulasValuesAreNamedByTheFormula) {
  table.run(app, CMD_READABLE);
  st.quantities[SLOT_P].formula = "(xp-0.5)*100";
  st.quantities[SLOT_P].unit = "°C";
  run_on(0);
  redraw();
  EXPECT_EQ(y_title(), "P : (xp-0.5)*100 (°C)");
  dialogs.answer(dir.file("t.txt"));
  table.run(app, CMD_SAVE_COMMA);
  const std::string text = test::slurp(dir.file("t.txt"));
  EXPECT_EQ(text.substr(0, text.find('\r')), "t(s),P (°C)|(xp-0.5)*100");
  // Without a unit the header names the channel and the formula made of it.
  st.quantities[SLOT_P].unit = "";
  dialogs.answer(dir.file("v.txt"));
  table.run(app, CMD_SAVE_COMMA);
  const std::string no_unit = test::slurp(dir.file("v.txt"));
  EXPECT_EQ(no_unit.substr(0, no_unit.find('\r')), "t(s),sinus 50 Hz|(xp-0.5)*100");
  // The formula passing the raw value through: the channel names it, as always.
  st.quantities[SLOT_P].formula = "xp";
  st.quantities[SLOT_P].unit = "";
  run_on(0);
  redraw();
  EXPECT_EQ(y_title(), "P : sinus 50 Hz");
  dialogs.answer(dir.file("u.txt"));
  table.run(app, CMD_SAVE_COMMA);
  const std::string plain = test::slurp(dir.file("u.txt"));
  EXPECT_EQ(plain.substr(0, plain.find('\r')), "t(s),sinus 50 Hz|xp");
}

// The lesson keeps the current lists' set-up as measured (a capture's kind
// and step, not the run's) and each kept run's own, with its start.
TEST_F(NamesFollowData, TheLessonKeepsTheSetUpOfEveryRun) {
  st.quantities[SLOT_P].unit = "V";
  run_on(0);
  const int64_t first_start = st.lists_start_ms;
  ASSERT_NE(first_start, 0);
  dialogs.answer("essai 1");
  table.run(app, CMD_KEEP_RUN);
  st.quantities[SLOT_P].unit = "";  // the next lists have none
  // A capture of 100 µs steps, as "Acquisition rapide" announces it.
  st.slots[SLOT_P].channel = 1;
  st.feed.begin(feed_begin(app, FeedOrigin::fast_capture, RunKind::fast_capture, 0.0001));
  st.feed.append_one(LIST_P, {0.0, 0.75});
  st.feed.append_one(LIST_P, {0.0001, 0.75});
  st.feed.end(FeedEnd::complete);

  const Lesson l = saved_lesson();
  EXPECT_EQ(l.current.setup.kind, RunKind::fast_capture);
  EXPECT_EQ(l.current.setup.interval_s, 0.0001);
  EXPECT_EQ(l.current.setup.slot[SLOT_P].channel_name, "carré 1 kHz");
  ASSERT_EQ(l.kept.size(), 1u);
  const RunSetup& k = l.kept[0].run.setup;
  EXPECT_EQ(k.start_ms, first_start);
  EXPECT_EQ(k.kind, RunKind::run);
  EXPECT_EQ(k.slot[SLOT_P].channel, 0);
  EXPECT_EQ(k.slot[SLOT_P].channel_name, "sinus 50 Hz");
  EXPECT_EQ(k.slot[SLOT_P].formula, "xp");
  EXPECT_EQ(k.slot[SLOT_P].driver_file, "fake.so");

  // Opened again, the names are the lesson's, also before a driver answers.
  table.run(app, CMD_FORGET_KEPT);
  st.slots[SLOT_P].channel = 0;
  dialogs.answer(dir.file("s.dravilo"));
  table.run(app, CMD_OPEN_LESSON);
  table.run(app, CMD_READABLE);
  EXPECT_EQ(kept_setup(st, 0).slot[SLOT_P].channel_name, "sinus 50 Hz");
  EXPECT_EQ(kept_setup(st, 0).slot[SLOT_P].unit, "V") << "the kept run keeps its unit";
  EXPECT_EQ(st.quantities[SLOT_P].unit, "");
  // The lesson's set-up differed (channel 1): asked, the default takes it.
  ASSERT_EQ(dialogs.of_kind("confirm").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("confirm")[0].preset,
            "Garder les réglages actuels|Prendre ceux de la séance");
  EXPECT_EQ(st.slots[SLOT_P].channel, 1);
  // Opened again over channel 0, keeping the current set-up: the slots stay,
  // the lists are the lesson's and named after it.
  // (the lesson's driver path is not a trusted one: it did not load)
  use(SLOT_P, 0);
  dialogs.answer(dir.file("s.dravilo"));
  dialogs.answer_confirm(true);
  table.run(app, CMD_OPEN_LESSON);
  EXPECT_EQ(dialogs.of_kind("confirm").size(), 2u);
  EXPECT_TRUE(st.slots[SLOT_P].loaded);
  EXPECT_EQ(st.slots[SLOT_P].channel, 0);
  table.run(app, CMD_READABLE);
  EXPECT_EQ(y_title(), "P : carré 1 kHz");
  EXPECT_EQ(st.lists[LIST_P].size(), 2u);
  EXPECT_EQ(y_title(), "P : carré 1 kHz");
}

// "Reprendre" offers a run's set-up when it differs from the slots', and
// takes it only when asked to.
TEST_F(NamesFollowData, ARunsSetUpIsTakenOnlyWhenTheUserSaysSo) {
  RunSetup same = current_run_setup(app, RunKind::run, st.experiment.interval);
  EXPECT_FALSE(offer_run_setup(app, "Mesures récentes…", same));
  EXPECT_TRUE(dialogs.of_kind("confirm").empty()) << "nothing to ask";

  RunSetup other = same;
  other.slot[SLOT_P].channel = 1;
  other.slot[SLOT_P].formula = "xp*3";
  other.slot[SLOT_P].unit = "mV";
  other.interval_s = 5;
  EXPECT_FALSE(offer_run_setup(app, "Mesures récentes…", other));  // the default: keep
  ASSERT_EQ(dialogs.of_kind("confirm").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("confirm")[0].preset,
            "Reprendre ses réglages|Garder les réglages actuels");
  EXPECT_EQ(st.slots[SLOT_P].channel, 0);
  EXPECT_EQ(st.quantities[SLOT_P].formula, "xp");

  dialogs.answer_confirm(true);
  EXPECT_TRUE(offer_run_setup(app, "Mesures récentes…", other));
  EXPECT_EQ(st.slots[SLOT_P].channel, 1);
  EXPECT_EQ(st.quantities[SLOT_P].formula, "xp*3");
  EXPECT_EQ(st.quantities[SLOT_P].unit, "mV");
  EXPECT_EQ(st.experiment.interval, 5);
}

// "Reprendre" through the journal: the run comes back under its own names,
// and its set-up, units included, replaces the slots' when asked to.
TEST_F(NamesFollowData, ReprendreBringsTheRunBackWithItsSetUp) {
  Journal journal(dir.file("journal"));
  st.journal = &journal;
  st.quantities[SLOT_P].formula = "xp*2";
  st.quantities[SLOT_P].unit = "V";
  run_on(0);
  st.slots[SLOT_P].channel = 1;
  st.quantities[SLOT_P].formula = "xp";
  st.quantities[SLOT_P].unit = "";
  table.run(app, CMD_READABLE);
  ASSERT_TRUE(journal.flush(5000));
  dialogs.answer_list2(0, 1);  // the newest run, "Reprendre"
  dialogs.answer_confirm(true);
  table.run(app, CMD_RECENT_RUNS);
  ASSERT_EQ(dialogs.of_kind("confirm").size(), 1u);
  EXPECT_EQ(st.slots[SLOT_P].channel, 0);
  EXPECT_EQ(st.quantities[SLOT_P].formula, "xp*2");
  EXPECT_EQ(st.quantities[SLOT_P].unit, "V");
  EXPECT_EQ(y_title(), "P : xp*2 (V)");
  EXPECT_FALSE(st.lists[LIST_P].empty());
  st.journal = nullptr;
  journal.close(5000);
}

// The formula boxes say what is wrong and where, then correct or keep.
TEST_F(NamesFollowData, TheFormulaBoxSaysWhatIsWrongAndWhere) {
  struct Row {
    const char* typed;
    bool correct;         // the answer to the question, when asked
    const char* then;     // typed the second time (when corrected)
    const char* said;     // a line of the question, "" when none is asked
    const char* stored;
  } rows[] = {
      {"sqrt(xp)", true, "sqr(xp)",
       "Caractère 1 : fonction inconnue : sqrt — voulez-vous dire sqr ?", "sqr(xp)"},
      {"xp*2)", false, "", "Caractère 5 : parenthèse fermante sans ouvrante", "xp*2)"},
      {"xq+1", false, "", "Caractère 1 : nom inconnu : xq (il vaut 0) — voulez-vous dire xp ?",
       "xq+1"},
      {"(xp-0.5)*100", false, "", "", "(xp-0.5)*100"},
      // Closed empty, then corrected: the box shows the formula as it was.
      {"", true, "xp/2", "La formule est vide : elle vaut 0.", "xp/2"},
  };
  for (const Row& r : rows) {
    dialogs.calls.clear();
    dialogs.answer(r.typed);
    if (*r.said) dialogs.answer_confirm(r.correct);
    if (r.correct) dialogs.answer(r.then);
    table.run(app, CMD_FORMULA_P);
    const std::vector<test::DialogCall> asked = dialogs.of_kind("confirm");
    if (!*r.said) {
      EXPECT_TRUE(asked.empty()) << r.typed;
    } else {
      ASSERT_FALSE(asked.empty()) << r.typed;
      EXPECT_NE(asked[0].text.find(r.said), std::string::npos) << asked[0].text;
      EXPECT_EQ(asked[0].title, "Fonction de transformation P");
      EXPECT_EQ(asked[0].preset, "Corriger|Garder telle quelle");
    }
    if (r.correct) {
      ASSERT_EQ(dialogs.of_kind("input").size(), 2u) << r.typed;
      EXPECT_EQ(dialogs.of_kind("input")[1].preset, *r.typed ? r.typed : "(xp-0.5)*100")
          << "the box shows what was typed";
    }
    EXPECT_EQ(st.quantities[SLOT_P].formula, r.stored) << r.typed;
  }
}

}  // namespace
}  // namespace dravilo
