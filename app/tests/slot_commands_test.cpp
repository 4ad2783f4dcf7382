// The slot and experiment commands with scripted dialogs and in-memory
// drivers.
#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/tests/fake_host.h"
#include "tests/support/app_fixture.h"
#include "tests/support/engines.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

// Runs commands by number through the command table and checks what they leave in the slots, the
// quantities, the experiment settings and the graph scale. A test registers fake drivers in host,
// queues the dialog answers, calls table.run, then reads dialogs.calls and st. The answers have to
// be queued before the run, because the command takes them while it executes; a dialog with no
// answer queued counts as closed or cancelled. What closing a box means differs between commands:
// a formula is emptied and a scale bound becomes 0, while an interval keeps its value.
class SlotCommands : public test::AppTest<test::FakeHost> {
 protected:

  // Fills the slot without going through a dialog, so dialogs.calls holds nothing but what the
  // command under test opens. The path has to be registered with host.add beforehand.
  void loaded(SlotId id, const std::string& path = "fake.so") { host.load(st.slots, id, path); }
};

// One command opens two dialogs, the file box and then the channel list, so both answers are
// queued in that order. Row 0 is "(rien)", which shifts the inputs by one: row 2 is V1, stored as
// channel 1.
TEST_F(SlotCommands, ChoosingADriverGoesStraightToItsChannelList) {
  host.add("/x/drv.so").inputs = {"V0", "V1", "T", "V3"};
  dialogs.answer("/x/drv.so");
  dialogs.answer_list(2);  // the row of V1
  table.run(app, CMD_DRIVER_P);
  ASSERT_EQ(dialogs.calls.size(), 2u);
  EXPECT_EQ(dialogs.calls[0].kind, "open");
  EXPECT_EQ(dialogs.calls[0].title, "Choix du pilote");
  EXPECT_EQ(dialogs.calls[0].text, "pilote bib. dyn|*.so");
  EXPECT_EQ(dialogs.calls[1].kind, "list");
  EXPECT_EQ(dialogs.calls[1].title, "fake");
  EXPECT_EQ(dialogs.calls[1].text, "(rien)|V0|V1") << "T is too short and ends the list";
  EXPECT_EQ(dialogs.calls[1].preset, "0") << "channel -1 preselects (rien)";
  EXPECT_EQ(st.slots[SLOT_P].driver_file, "/x/drv.so");
  EXPECT_EQ(st.slots[SLOT_P].channel, 1);
}

TEST_F(SlotCommands, CancellingTheDriverDialogLeavesNoDriverAndSaysSo) {
  host.add("fake.so");
  loaded(SLOT_A);
  st.slots[SLOT_A].channel = 1;
  table.run(app, CMD_DRIVER_A);  // no answer: the dialog is cancelled
  // The slot held fake.so before the command, so cancelling does not bring the previous driver
  // back.
  EXPECT_FALSE(st.slots[SLOT_A].loaded);
  EXPECT_EQ(st.slots[SLOT_A].driver_file, "");
  EXPECT_EQ(st.slots[SLOT_A].channel, 1) << "the channel number is not touched";
  ASSERT_EQ(dialogs.calls.size(), 2u);
  EXPECT_EQ(dialogs.calls[1].kind, "message");
  EXPECT_EQ(dialogs.calls[1].title, "Pas de pilote chargé !");
  EXPECT_EQ(dialogs.calls[1].text, "Il faut en charger un");
}

// A row number becomes a channel by subtracting 1. The three ways of leaving the list without a
// row have their own negative codes, so they stay distinct from "(rien)", which gives -1.
TEST_F(SlotCommands, ChannelListResults) {
  host.add("fake.so").inputs = {"V0", "V1"};
  struct Row { int16_t answer; int32_t want; } rows[] = {
      {0, -1},              // "(rien)"
      {1, 0},               // the first input
      {kListNone, -2},      // OK with nothing selected
      {kListCancel, -3},    // the cancel button
      {kListClosed, -4},    // the window's close button
  };
  for (const Row& r : rows) {
    loaded(SLOT_S);
    dialogs.answer_list(r.answer);
    table.run(app, CMD_CHANNEL_S);
    EXPECT_EQ(st.slots[SLOT_S].channel, r.want) << "answer " << r.answer;
    // With a negative channel the slot must not count as in use, even though its driver is loaded.
    // The check has no effect for the row that wants channel 0.
    EXPECT_FALSE(st.slots[SLOT_S].in_use() && r.want < 0);
  }
}

TEST_F(SlotCommands, TheCurrentChannelIsPreselectedAndKeptByOk) {
  host.add("fake.so");
  loaded(SLOT_P);
  st.slots[SLOT_P].channel = 1;
  dialogs.answer_list(2);
  table.run(app, CMD_CHANNEL_P);
  // The preset is a row number written as text: channel 1 is on row 2, after "(rien)". Answering
  // that same row gives channel 1 back.
  EXPECT_EQ(dialogs.calls.back().preset, "2");
  EXPECT_EQ(st.slots[SLOT_P].channel, 1);
}

TEST_F(SlotCommands, ADriverWithoutNamesOffersOnlyNothing) {
  // An empty name ends the list just as a too short one does. Being the first input here, it
  // leaves "(rien)" alone.
  host.add("fake.so").inputs = {""};
  loaded(SLOT_P);
  dialogs.answer_list(0);
  table.run(app, CMD_CHANNEL_P);
  EXPECT_EQ(dialogs.calls.back().text, "(rien)");
  EXPECT_EQ(st.slots[SLOT_P].channel, -1);
}

TEST_F(SlotCommands, ChannelChoiceWithoutDriverShowsTheMessage) {
  // The ids are written as numbers, so renumbering the commands makes this test fail. The calls
  // are cleared on each pass so that the size of 1 counts that command's message alone.
  for (int id : {211, 221, 231, 261}) {
    dialogs.calls.clear();
    table.run(app, id);
    ASSERT_EQ(dialogs.calls.size(), 1u) << id;
    EXPECT_EQ(dialogs.calls[0].title, "Pas de pilote chargé !") << id;
  }
}

TEST_F(SlotCommands, OutputSlotIsSilentAndListsOutputsUnderAFixedFirstRow) {
  // The text is changed to show that the output slot's list does not use it: its first row is
  // still expected to read "(rien)".
  st.texts.set("ch_rien$", "(nothing)");
  host.add("fake.so").outputs = {"SA0", "SA1"};
  dialogs.answer("not-a-library.txt");
  table.run(app, CMD_DRIVER_SA);
  // The one call is the file box itself. The input slots show a message when they end up without a
  // driver; this command does not.
  ASSERT_EQ(dialogs.calls.size(), 1u) << "no message even for a failed load";
  EXPECT_EQ(dialogs.calls[0].title, "choix du pilote Sortie Analogique");
  EXPECT_FALSE(st.slots[SLOT_SA].loaded);
  dialogs.answer("fake.so");
  table.run(app, CMD_DRIVER_SA);
  // One file box per run of the command makes two. The channel has to be chosen with its own
  // command afterwards.
  ASSERT_EQ(dialogs.calls.size(), 2u) << "no channel list after the SA driver";
  dialogs.answer_list(2);
  table.run(app, CMD_CHANNEL_SA);
  EXPECT_EQ(dialogs.calls.back().text, "(rien)|SA0|SA1");
  EXPECT_EQ(st.slots[SLOT_SA].channel, 1);
}

TEST_F(SlotCommands, FormulaBoxesShowTheirTitlesPromptsAndCurrentFormula) {
  struct Row { int id; SlotId slot; const char* title; const char* prompt; } rows[] = {
      {212, SLOT_P, "Fonction de transformation P", "yp=f(xp,xa,xs,xt)  ex : xp+sin(xa)+5/xs"},
      {222, SLOT_A, "Fonction de transformation A", "ya=f(xp,xa,xs,xt)   ex : 1/xa"},
      {232, SLOT_S, "Fonction de transformation S", "yp=f(xp,xa,xs,xt)   ex : log10(xs)"},
      {262, SLOT_SA, "Fonction de transformation SA", "sa=f(xp,xa,xs,xt)  ex : 0.3*xt"},
  };
  for (const Row& r : rows) {
    // Copied before the run because the command overwrites the formula, and the preset has to
    // match the old one.
    const std::string before = st.quantities[r.slot].formula;
    // The parenthesis is left open on purpose: such a formula raises a question, and its default
    // answer stores the text unchanged.
    dialogs.answer("2*(xp");  // kept as typed: the question's default answer
    table.run(app, r.id);
    // Picked by kind and not as the last call, since the question about the unreadable formula can
    // come after the input box.
    const test::DialogCall c = dialogs.of_kind("input").back();
    EXPECT_EQ(c.title, r.title) << r.id;
    EXPECT_EQ(c.text, r.prompt) << r.id;
    EXPECT_EQ(c.preset, before) << r.id;
    EXPECT_EQ(st.quantities[r.slot].formula, "2*(xp") << r.id;
  }
  // Closing the box is not a cancel here: the "2*(xp" stored by the loop is replaced by an empty
  // formula.
  table.run(app, CMD_FORMULA_P);  // closed without confirming
  EXPECT_EQ(st.quantities[SLOT_P].formula, "");
}

TEST_F(SlotCommands, CalibrationNeedsADriverThatHasIt) {
  table.run(app, CMD_CALIBRATION_P);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].title, "");
  EXPECT_EQ(dialogs.calls[0].text, "Pas de pilote, ou bien pilote sans fonction calibration");
  host.add("cal.so").calibration = true;
  loaded(SLOT_P, "cal.so");
  table.run(app, CMD_CALIBRATION_P);
  // The count is still the 1 of the first run, so a successful calibration shows no message.
  EXPECT_EQ(dialogs.calls.size(), 1u);
  ASSERT_EQ(host.calibrations.size(), 1u);
  EXPECT_EQ(host.calibrations[0], "");
}

// A driver the engine's worker is stuck in (a read that does not return)
// is not called: its channel list and its calibration say it does not
// answer, and another slot's driver is asked as usual.
TEST_F(SlotCommands, ADriverStuckInAMeasurementIsNotAsked) {
  host.add("stuck.so").calibration = true;
  host.add("free.so").inputs = {"V0", "V1"};
  loaded(SLOT_P, "stuck.so");
  loaded(SLOT_A, "free.so");
  test::BacklogEngine engine(host, clock);
  // The engine names a stuck driver by its handle, so the slots must be loaded before this line.
  engine.stuck_in = {st.slots[SLOT_P].handle};
  app.engine = &engine;
  const char* const kBusy = "Le pilote ne répond pas : sa dernière mesure ne s'est pas terminée.";

  for (int id : {CMD_CHANNEL_P, CMD_CALIBRATION_P}) {
    dialogs.calls.clear();
    table.run(app, id);
    ASSERT_EQ(dialogs.calls.size(), 1u) << id;
    EXPECT_EQ(dialogs.calls[0].kind, "message") << id;
    EXPECT_EQ(dialogs.calls[0].text, kBusy) << id;
  }
  EXPECT_TRUE(host.calibrations.empty());
  EXPECT_EQ(st.slots[SLOT_P].channel, -1) << "the channel is kept";

  dialogs.calls.clear();
  dialogs.answer_list(2);
  table.run(app, CMD_CHANNEL_A);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "list");
  EXPECT_EQ(dialogs.calls[0].text, "(rien)|V0|V1");
  EXPECT_EQ(st.slots[SLOT_A].channel, 1);
  // The engine is local to this test while app belongs to the fixture, so the pointer is cleared
  // before the engine is destroyed.
  app.engine = nullptr;
}

// A value the field cannot hold is refused with a message and the old
// value stays; an empty answer (the box closed) keeps it silently.
TEST_F(SlotCommands, IntervalAndPointsTakeOnlyWhatTheirFieldsHold) {
  enum { keep_silently, keep_and_say, store };
  // The want column is read only where a field says store. 0 is a valid interval but not a valid
  // number of points, hence the two separate columns. "$10" is read as hexadecimal, 16, and "2.5"
  // loses its fraction.
  struct Row { const char* answer; int interval; int points; int16_t want; } rows[] = {
      {"2.5", store, store, 2},
      {"$10", store, store, 16},
      {"70000", keep_and_say, keep_and_say, 0},  // once 4464
      {"32768", keep_and_say, keep_and_say, 0},
      {"32767", store, store, 32767},
      {"-3", keep_and_say, keep_and_say, 0},
      {"abc", keep_and_say, keep_and_say, 0},
      {"0", store, keep_and_say, 0},
      {"1", store, store, 1},
      {"", keep_silently, keep_silently, 0},     // also what a closed box gives
      {"  ", keep_silently, keep_silently, 0},
      {"99999999999999999999", keep_and_say, keep_and_say, 0},
  };
  for (const Row& r : rows) {
    // 7 and 50 appear in no want value, so a kept value cannot be mistaken for a stored one.
    st.experiment.interval = 7;
    st.experiment.max_points = 50;
    dialogs.calls.clear();
    dialogs.answer(r.answer);
    table.run(app, CMD_INTERVAL);
    EXPECT_EQ(st.experiment.interval, r.interval == store ? r.want : 7) << r.answer;
    const auto said = dialogs.of_kind("message");
    ASSERT_EQ(said.size(), r.interval == keep_and_say ? 1u : 0u) << r.answer;
    if (!said.empty()) {
      EXPECT_EQ(said[0].title, "Intervalle entre mesures");
      EXPECT_EQ(said[0].text, "L'intervalle va de 0 à 32767 s : la valeur précédente est gardée.");
    }
    // Cleared so that the message about the interval is not counted again for the number of
    // points.
    dialogs.calls.clear();
    dialogs.answer(r.answer);
    table.run(app, CMD_MAX_POINTS);
    EXPECT_EQ(st.experiment.max_points, r.points == store ? r.want : 50) << r.answer;
    const auto said2 = dialogs.of_kind("message");
    ASSERT_EQ(said2.size(), r.points == keep_and_say ? 1u : 0u) << r.answer;
    if (!said2.empty()) {
      EXPECT_EQ(said2[0].text,
                "Le nombre de points va de 1 à 32767 : la valeur précédente est gardée.");
    }
  }
  // A box closed without an answer (no scripted answer) keeps the values.
  dialogs.calls.clear();
  table.run(app, CMD_MAX_POINTS);
  EXPECT_EQ(st.experiment.max_points, 50);
  EXPECT_TRUE(dialogs.of_kind("message").empty());
  st.experiment.interval = 7;
  table.run(app, CMD_INTERVAL);
  // A reference into dialogs.calls, so it is read before the next command adds a call.
  const test::DialogCall& c = dialogs.calls.back();
  EXPECT_EQ(c.title, "Intervalle entre mesures");
  EXPECT_EQ(c.text, " (s)");
  EXPECT_EQ(c.preset, "7");
  table.run(app, CMD_MAX_POINTS);
  EXPECT_EQ(dialogs.calls.back().title, "Nombre max.de points");
  EXPECT_EQ(dialogs.calls.back().text, "");
}

TEST_F(SlotCommands, ScaleBoundsReadUnderTheUserLocaleAndRedraw) {
  // What "2,5" gives depends on the locale the test runs under: 2.5 where the comma is the decimal
  // sign, otherwise reading stops at the comma and gives 2.
  const bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
  struct Row { int id; const char* prompt; } rows[] = {
      {250, "x minimum"}, {251, "x maximum"}, {252, "y minimum"}, {253, "y maximum"},
  };
  // In the same order as rows, since both are indexed by i. Even indexes are the minima, starting
  // at -10, and odd ones the maxima, starting at 10.
  double* fields[] = {&st.scale.minx, &st.scale.maxx, &st.scale.miny, &st.scale.maxy};
  for (int i = 0; i < 4; ++i) {
    const int shown = window.images_shown;
    dialogs.answer("2,5");
    table.run(app, rows[i].id);
    const test::DialogCall& c = dialogs.calls.back();
    EXPECT_EQ(c.title, "Cadrages du graphique");
    EXPECT_EQ(c.text, rows[i].prompt);
    EXPECT_EQ(c.preset, i % 2 ? "10.000" : "-10.000");
    EXPECT_EQ(*fields[i], comma ? 2.5 : 2.0) << rows[i].id;
    EXPECT_GE(window.images_shown, shown + 1) << "the graph is redrawn";
    dialogs.answer("-2.5");
    table.run(app, rows[i].id);
    EXPECT_EQ(*fields[i], -2.5) << "a point works in every locale";
    table.run(app, rows[i].id);  // closed
    // A closed box stores 0 instead of keeping the -2.5 set just before.
    EXPECT_EQ(*fields[i], 0.0);
  }
}

}  // namespace
}  // namespace dravilo
