// "Acquisition rapide…": the dialog's checks and remembered values, its
// settings keys, a program-timed capture on a fake driver and a fake clock
// (the App has no engine, so the handler runs its own SyncEngine),
// board-timed captures on the real demonstration driver, and the output
// set at the trigger through a test driver that keeps a journal of its
// capture calls.
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/tests/fake_host.h"
#include "tests/support/app_fixture.h"
#include "tests/support/engines.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

constexpr double kPi = 3.14159265358979323846;

FastDialogValues values(const std::string& interval, const std::string& count, int trigger = 0,
                        const std::string& level = "0", const std::string& pre = "10") {
  FastDialogValues v;
  v.interval = interval;
  v.count = count;
  v.trigger = trigger;
  v.level = level;
  v.pretrigger = pre;
  return v;
}

FastDialogValues with_output(FastDialogValues v, int output, int level) {
  v.output = output;
  v.output_level = level;
  return v;
}

// A fake driver in slot P whose reads follow `read` (one call per sample).
struct FastFake : test::AppTest<test::FakeHost> {
  void SetUp() override {
    host.add("fake.so").read = [this](int32_t) { return signal(samples_read++); };
    host.load(st.slots, SLOT_P, "fake.so");
    st.slots[SLOT_P].channel = 0;
    clock.set(10000);
  }
  // Ticks every 250 ms until the capture ends (at most `ticks`).
  void run_ticks(int ticks) {
    for (int i = 0; i < ticks && st.fast.running; ++i) {
      clock.advance(250);
      acquisition_tick(app);
    }
  }
  std::function<double(int)> signal = [](int n) { return double(n); };
  int samples_read = 0;
};

TEST_F(FastFake, DialogRefusesBadValuesWithAMessageAndOpensAgainWithThem) {
  const struct {
    FastDialogValues typed;
    const char* message_start;
  } cases[] = {
      {values("0,5", "100"), "L'intervalle doit être d'au moins 1 ms."},
      {values("abc", "100"), "L'intervalle doit être un nombre"},
      {values("10", "1"), "Le nombre de points doit être un nombre entier de 2 à 1000000."},
      {values("10", "2000000"), "Le nombre de points doit être un nombre entier de 2 à 1000000."},
      {values("10", "12,5"), "Le nombre de points"},
      {values("10", "100", 1, "x"), "Le seuil doit être un nombre."},
      {values("10", "100", 1, "0", "100"), "La part avant le déclenchement"},
  };
  for (const auto& c : cases) {
    test::ScriptedDialogs d;
    App a{st, d, window, host, clock};
    d.answer_fast(c.typed);  // then the second opening is cancelled
    table.run(a, CMD_FAST_ACQUISITION);
    ASSERT_EQ(d.calls.size(), 3u) << c.message_start;
    EXPECT_EQ(d.calls[0].kind, "fast");
    EXPECT_EQ(d.calls[0].title, "Acquisition rapide");
    EXPECT_EQ(d.calls[0].text,
              "Mesures cadencées par le programme : intervalle d'au moins 1 ms, au plus 1000000 "
              "points.");
    EXPECT_EQ(d.calls[1].kind, "message");
    EXPECT_EQ(d.calls[1].text.rfind(c.message_start, 0), 0u) << d.calls[1].text;
    // Opened again with what was typed.
    const FastDialogValues& t = c.typed;
    EXPECT_EQ(d.calls[2].preset, t.interval + "|" + t.count + "|" + std::to_string(t.trigger) +
                                     "|" + t.level + "|" + t.pretrigger);
    EXPECT_FALSE(st.fast.running);
  }
  // Nothing was kept of the refused values.
  EXPECT_EQ(st.fast_settings.interval_ms, 10.0);
}

// A driver stuck in a read that does not return is told about before the
// dialog: a capture through it could never start.
TEST_F(FastFake, AStuckDriverIsToldAboutBeforeTheDialog) {
  test::BacklogEngine engine(host, clock);
  engine.stuck_in = {st.slots[SLOT_P].handle};
  app.engine = &engine;
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "message");
  EXPECT_EQ(dialogs.calls[0].text,
            "Le pilote ne répond pas : sa dernière mesure ne s'est pas terminée.");
  EXPECT_FALSE(st.fast.running);
  app.engine = nullptr;
}

TEST_F(FastFake, ValuesAreRememberedAndDecimalsReadInBothForms) {
  dialogs.answer_fast(values("2,5", "40", 2, "-1.5", "25"));
  table.run(app, CMD_FAST_ACQUISITION);
  EXPECT_EQ(st.fast_settings.interval_ms, 2.5);
  EXPECT_EQ(st.fast_settings.count, 40);
  EXPECT_EQ(st.fast_settings.trigger, 2);
  EXPECT_EQ(st.fast_settings.level, -1.5);
  EXPECT_EQ(st.fast_settings.pretrigger_percent, 25.0);
  ASSERT_TRUE(st.fast.running);
  table.run(app, CMD_STOP_RUN);
  run_ticks(2);
  ASSERT_FALSE(st.fast.running);
  table.run(app, CMD_FAST_ACQUISITION);  // cancelled
  const auto fasts = dialogs.of_kind("fast");
  ASSERT_EQ(fasts.size(), 2u);
  EXPECT_EQ(fasts[0].preset, "10|500|0|0|10");  // the start values
  EXPECT_EQ(fasts[1].preset, "2,5|40|2|-1,5|25");
}

TEST_F(FastFake, SettingsKeysOnlyWhenChangedAndReadBack) {
  test::TempDir dir;
  const std::string plain = dir.file("plain.cfg"), changed = dir.file("changed.cfg");
  dialogs.answer(plain);
  table.run(app, CMD_SAVE_SETTINGS);
  const std::string before = test::slurp(plain);
  EXPECT_EQ(before.find("acqrapide"), std::string::npos) << before;

  st.fast_settings.interval_ms = 0.1;
  st.fast_settings.trigger = 1;
  st.fast_settings.pretrigger_percent = 12.5;
  dialogs.answer(changed);
  table.run(app, CMD_SAVE_SETTINGS);
  const std::string after = test::slurp(changed);
  // The eighteen lines are the same; the changed keys follow them.
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.substr(before.size()),
            "acqrapide_intervalle=0.1\nacqrapide_declenchement=1\nacqrapide_avant=12.5\n");

  test::AppParts<test::FakeHost> other;
  other.dialogs.answer(changed);
  other.table.run(other.app, CMD_LOAD_SETTINGS);
  EXPECT_EQ(other.st.fast_settings.interval_ms, 0.1);
  EXPECT_EQ(other.st.fast_settings.count, 500);
  EXPECT_EQ(other.st.fast_settings.trigger, 1);
  EXPECT_EQ(other.st.fast_settings.pretrigger_percent, 12.5);
  // Saved again from there: the same bytes.
  other.dialogs.answer(dir.file("again.cfg"));
  other.table.run(other.app, CMD_SAVE_SETTINGS);
  EXPECT_EQ(test::slurp(dir.file("again.cfg")).substr(before.size()), after.substr(before.size()));
}

TEST_F(FastFake, ProgramTimedCaptureRunsFormulasDrawsLiveAndSaysTheRate) {
  st.quantities[SLOT_P].formula = "xp*2";
  st.lists[LIST_P].push_back({1.0, 1.0});  // replaced by the capture
  dialogs.answer_fast(values("10", "100"));
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  EXPECT_TRUE(st.lists[LIST_P].empty());
  EXPECT_EQ(window.title, "Acquisition rapide : 0 %");

  clock.advance(250);
  acquisition_tick(app);
  // Deadlines at 0, 10 ... 250 ms: 26 samples.
  ASSERT_EQ(st.lists[LIST_P].size(), 26u);
  EXPECT_EQ(window.title, "Acquisition rapide : 26 %");
  EXPECT_EQ(window.images_shown, 1);  // drawn as it comes
  run_ticks(10);
  ASSERT_FALSE(st.fast.running);
  const PointList& p = st.lists[LIST_P];
  ASSERT_EQ(p.size(), 100u);
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(p[i].t, 0.01 * double(i), 1e-12) << i;
    EXPECT_EQ(p[i].y, 2.0 * double(i)) << i;
  }
  EXPECT_EQ(samples_read, 100);
  EXPECT_GE(window.images_shown, 4);
  const auto messages = dialogs.of_kind("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "100 mesures/s obtenues sur 100 demandées");
  // Steps of 1 ms or more keep the three decimals of every table.
  EXPECT_EQ(fast_time_decimals(st), 3);
}

// Between ticks, the frames (every 40 ms) take the new samples and draw
// them; a tick just after a frame has nothing new to draw.
TEST_F(FastFake, FramesDrawAProgramTimedCaptureLive) {
  dialogs.answer_fast(values("10", "100"));
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  for (int frame = 1; frame <= 5; ++frame) {
    clock.advance(40);
    fast_capture_frame(app);
    // Deadlines at 0, 10 ... 40·frame ms.
    EXPECT_EQ(st.lists[LIST_P].size(), size_t(4 * frame + 1)) << frame;
    EXPECT_EQ(window.images_shown, frame) << frame;
  }
  clock.advance(10);
  acquisition_tick(app);
  EXPECT_EQ(st.lists[LIST_P].size(), 22u);
  EXPECT_EQ(window.images_shown, 5);  // 10 ms after the last frame
  run_ticks(10);
  EXPECT_FALSE(st.fast.running);
  const int shown = window.images_shown;
  fast_capture_frame(app);  // no capture: nothing
  EXPECT_EQ(window.images_shown, shown);
}

TEST_F(FastFake, TriggerOnTheFormulasValueKeepsTheShareBeforeIt) {
  // A sine of period 40 samples; P's formula maps it to 10 * xp.
  signal = [](int n) { return std::sin(2 * kPi * n / 40.0); };
  const struct {
    const char* formula;
    int trigger;
    const char* level;
    bool rises;  // what the formula's value does at the trigger
  } cases[] = {
      {"xp*10", 1, "5", true},
      {"xp*10", 2, "5", false},
      {"0-xp*10", 1, "-5", true},  // falling formula: the raw value falls
  };
  for (const auto& c : cases) {
    samples_read = 0;
    st.quantities[SLOT_P].formula = c.formula;
    dialogs.answer_fast(values("1", "100", c.trigger, c.level, "10"));
    table.run(app, CMD_FAST_ACQUISITION);
    ASSERT_TRUE(st.fast.running) << c.formula;
    run_ticks(10);
    ASSERT_FALSE(st.fast.running);
    const PointList& p = st.lists[LIST_P];
    ASSERT_EQ(p.size(), 100u) << c.formula;
    EXPECT_EQ(p[10].t, 0.0) << c.formula;
    EXPECT_NEAR(p[0].t, -0.010, 1e-12);
    const double level = std::stod(c.level);
    if (c.rises) {
      EXPECT_LT(p[9].y, level) << c.formula;
      EXPECT_GE(p[10].y, level) << c.formula;
    } else {
      EXPECT_GT(p[9].y, level) << c.formula;
      EXPECT_LE(p[10].y, level) << c.formula;
    }
  }
}

TEST_F(FastFake, UnreachableLevelIsRefused) {
  st.quantities[SLOT_P].formula = "xp*xp";
  dialogs.answer_fast(values("10", "100", 1, "-3"));
  table.run(app, CMD_FAST_ACQUISITION);
  EXPECT_FALSE(st.fast.running);
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text,
            "La fonction de transformation de P n'atteint jamais le seuil -3.");
}

TEST_F(FastFake, StopKeepsWhatWasSampled) {
  dialogs.answer_fast(values("10", "1000"));
  table.run(app, CMD_FAST_ACQUISITION);
  run_ticks(2);  // 0 .. 500 ms
  table.run(app, CMD_STOP_RUN);
  run_ticks(1);
  EXPECT_FALSE(st.fast.running);
  EXPECT_EQ(st.lists[LIST_P].size(), 51u);
  // While it ran, "Acquisition" did nothing; now it starts a run again.
  table.run(app, CMD_START_RUN);
  EXPECT_TRUE(st.run.running);
}

TEST_F(FastFake, OutputAtTheTriggerKeyOnlyWhenSetReadBackAndBadValuesIgnored) {
  test::TempDir dir;
  const std::string plain = dir.file("plain.cfg"), set = dir.file("set.cfg");
  st.fast_settings.output_level = 0;  // a level alone, with "aucune", is not saved
  dialogs.answer(plain);
  table.run(app, CMD_SAVE_SETTINGS);
  const std::string before = test::slurp(plain);
  EXPECT_EQ(before.find("acqrapide"), std::string::npos) << before;

  st.fast_settings.trigger_output = 2;
  dialogs.answer(set);
  table.run(app, CMD_SAVE_SETTINGS);
  const std::string after = test::slurp(set);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.substr(before.size()), "acqrapide_sortie=2,0\n");

  const struct {
    const char* line;  // after the eighteen lines of `plain`
    int32_t output, level;
  } cases[] = {
      {"acqrapide_sortie=2,0", 2, 0},
      {"acqrapide_sortie= 1 , 0 ", 1, 0},
      {"acqrapide_sortie=3", 3, 1},  // the level kept
      {"acqrapide_sortie=-1,0", -1, 0},
      // Bad values change nothing.
      {"acqrapide_sortie=abc", 5, 1},
      {"acqrapide_sortie=", 5, 1},
      {"acqrapide_sortie=1,2", 5, 1},
      {"acqrapide_sortie=1,", 5, 1},
      {"acqrapide_sortie=1x,0", 5, 1},
      {"acqrapide_sortie=-2,1", 5, 1},
      {"acqrapide_sortie=256,1", 5, 1},
      {"acqrapide_sortie=99999999999999,1", 5, 1},
      {"acqrapide_sortie=1,1,1", 5, 1},
      {"acqrapide_sortie=$2,0", 5, 1},
      {"acqrapide_sorties=1,0", 5, 1},  // a key it does not know
  };
  for (const auto& c : cases) {
    const std::string file = dir.file("case.cfg");
    std::ofstream(file, std::ios::binary) << before << c.line << "\n";
    test::AppParts<test::FakeHost> other;
    other.st.fast_settings.trigger_output = 5;
    other.dialogs.answer(file);
    other.table.run(other.app, CMD_LOAD_SETTINGS);
    EXPECT_EQ(other.st.fast_settings.trigger_output, c.output) << c.line;
    EXPECT_EQ(other.st.fast_settings.output_level, c.level) << c.line;
  }
}

// Board-timed captures through host/testdrivers/drv_sortie.c (capture and
// the output at the trigger; its values show the output it set from the
// trigger row on) and drv_capture (the same without the output).
struct FastOutput : test::AppTest<> {
  void load(const char* file) {
    host.load(st.slots, SLOT_P, std::string(HOST_TESTDRIVER_DIR) + "/" + file);
    ASSERT_TRUE(st.slots[SLOT_P].loaded) << file;
    st.slots[SLOT_P].channel = 0;
    journal_fn = reinterpret_cast<const char* (*)()>(dlsym(st.slots[SLOT_P].handle, "essai_journal"));
    ASSERT_NE(journal_fn, nullptr);
    journal();  // what earlier tests left
  }
  // The driver's capture calls since the last look.
  std::string journal() { return journal_fn(); }
  void wait_done() {
    for (int i = 0; i < 20 && st.fast.running; ++i) {
      clock.advance(250);
      acquisition_tick(app);
    }
  }
  std::vector<double> values_p() const {
    std::vector<double> v;
    for (const Point& p : st.lists[LIST_P]) v.push_back(p.y);
    return v;
  }
  const char* (*journal_fn)() = nullptr;
};

TEST_F(FastOutput, ChosenOutputAndLevelReachTheDriverBeforeTheCaptureStarts) {
  load("drv_sortie.so");
  const struct {
    FastDialogValues typed;
    const char* shown;    // the preset's output fields
    const char* calls;    // the driver's journal
    int32_t row;          // the trigger row
    double value;         // from it on; 0 before
  } cases[] = {
      {with_output(values("0,1", "20"), 1, 0), "|-1|1", "sortie 1,0;debut 20 0 0;", 0, 110.0},
      {with_output(values("0,1", "20", 1, "0", "10"), 0, 1), "|1|0", "sortie 0,1;debut 20 1 2;", 2,
       101.0},
      // "aucune": nothing is asked of the driver.
      {with_output(values("0,1", "20"), -1, 1), "|0|1", "debut 20 0 0;", 0, 0.0},
  };
  for (const auto& c : cases) {
    dialogs.answer_fast(c.typed);
    table.run(app, CMD_FAST_ACQUISITION);
    ASSERT_TRUE(st.fast.running) << c.calls;
    EXPECT_TRUE(st.fast.board);
    wait_done();
    ASSERT_FALSE(st.fast.running);
    EXPECT_EQ(journal(), c.calls);
    const auto fasts = dialogs.of_kind("fast");
    const std::string& preset = fasts.back().preset;
    const std::string shown = c.shown;
    ASSERT_GT(preset.size(), shown.size());
    EXPECT_EQ(preset.substr(preset.size() - shown.size()), shown) << preset;
    EXPECT_EQ(dialogs.fast_outputs.back(), (std::vector<std::string>{"B0", "B1", "B2"}));
    std::vector<double> want(20, 0.0);
    for (int32_t i = c.row; i < 20; ++i) want[size_t(i)] = c.value;
    EXPECT_EQ(values_p(), want) << c.calls;
    EXPECT_EQ(st.lists[LIST_P][size_t(c.row)].t, 0.0);
    EXPECT_EQ(st.fast_settings.trigger_output, c.typed.output);
    EXPECT_EQ(st.fast_settings.output_level, c.typed.output_level);
  }
  EXPECT_TRUE(dialogs.of_kind("message").empty());
}

// A board's driver that has something to say of its capture (points lost
// on the way, read as missing values) is shown once the capture is in the
// lists; one with nothing to say shows nothing.
// The output at the trigger is found by its name: in another place of the
// list it is still the one chosen, with no output of that name it is
// "aucune" and nothing is set; a setting from a file without names is
// taken by its number. The name is saved beside the number.
TEST_F(FastOutput, TheOutputIsKeptByItsName) {
  load("drv_sortie.so");
  const struct {
    int32_t output;
    const char* name;
    int shown;
  } cases[] = {{1, "B0", 0}, {0, "SB9 circuit RC", -1}, {1, "", 1}, {-1, "B1", -1}};
  for (const auto& c : cases) {
    st.fast_settings.trigger_output = c.output;
    st.fast_settings.trigger_output_name = c.name;
    dialogs.answer_fast(with_output(values("0,1", "20"), c.shown, 1));  // what it shows
    table.run(app, CMD_FAST_ACQUISITION);
    ASSERT_TRUE(st.fast.running) << c.name;
    wait_done();
    EXPECT_EQ(dialogs.fast_presets.back().output, c.shown) << c.name;
    EXPECT_EQ(journal(), c.shown < 0 ? std::string("debut 20 0 0;")
                                     : "sortie " + std::to_string(c.shown) + ",1;debut 20 0 0;")
        << c.name;
    EXPECT_EQ(st.fast_settings.trigger_output, c.shown) << c.name;
    EXPECT_EQ(st.fast_settings.trigger_output_name,
              c.shown < 0 ? "" : "B" + std::to_string(c.shown));
  }
  test::TempDir dir;
  st.fast_settings.trigger_output = 2;
  st.fast_settings.trigger_output_name = "B2";
  dialogs.answer(dir.file("o.cfg"));
  table.run(app, CMD_SAVE_SETTINGS);
  const std::string text = test::slurp(dir.file("o.cfg"));
  EXPECT_NE(text.find("\nacqrapide_sortie=2,1\nacqrapide_sortie_nom$=B2\n"), std::string::npos)
      << text;
  st.fast_settings.trigger_output_name = "autre";
  dialogs.answer(dir.file("o.cfg"));
  table.run(app, CMD_LOAD_SETTINGS);
  EXPECT_EQ(st.fast_settings.trigger_output_name, "B2");
}

// A count for which the board keeps fewer bits is told before the capture
// starts: "Modifier" opens the dialog again with what was typed,
// "Continuer" starts it. A count at full resolution asks nothing.
TEST_F(FastOutput, FewerBitsAreToldBeforeTheCapture) {
  load("drv_sortie.so");
  dialogs.answer_fast(values("0,1", "100"));
  dialogs.answer_confirm(false);  // "Modifier"
  dialogs.answer_fast(values("0,1", "100"));
  dialogs.answer_confirm(true);   // "Continuer"
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  wait_done();
  const auto asked = dialogs.of_kind("confirm");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text,
            "Avec 100 points à 0,1 ms d'intervalle, la carte mesure sur 8 bits au lieu de 10 : des "
            "valeurs 4 fois moins fines.");
  EXPECT_EQ(asked[0].preset, "Continuer|Modifier");
  // The dialog's limits say from which count, beforehand.
  const std::string limits = dialogs.of_kind("fast")[0].text;
  EXPECT_NE(limits.find("\nAu-delà de 64 points (à "), std::string::npos) << limits;
  EXPECT_NE(limits.find("la carte mesure sur 8 bits au lieu de 10."), std::string::npos) << limits;
  EXPECT_EQ(dialogs.of_kind("fast").size(), 2u);
  EXPECT_EQ(dialogs.fast_presets[1].count, "100") << "again with what was typed";
  EXPECT_EQ(st.lists[LIST_P].size(), 100u);

  dialogs.calls.clear();
  dialogs.answer_fast(values("0,1", "64"));
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  wait_done();
  EXPECT_TRUE(dialogs.of_kind("confirm").empty());
}

TEST_F(FastOutput, TheDriversReportOfTheCaptureIsShownAtItsEnd) {
  load("drv_sortie.so");
  for (const char* count : {"13", "20"}) {
    SCOPED_TRACE(count);
    dialogs.calls.clear();
    dialogs.answer_fast(values("0,1", count));
    table.run(app, CMD_FAST_ACQUISITION);
    ASSERT_TRUE(st.fast.running);
    wait_done();
    ASSERT_FALSE(st.fast.running);
    const auto messages = dialogs.of_kind("message");
    if (std::string(count) == "13") {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, "2 mesures perdues sur 13");
      EXPECT_FALSE(messages[0].error) << "a report is no error";
      EXPECT_EQ(st.lists[LIST_P].size(), 13u);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST_F(FastOutput, NotOfferedNorCalledForADriverWithoutIt) {
  load("drv_capture.so");
  st.fast_settings.trigger_output = 1;  // chosen with another driver
  dialogs.answer_fast(values("0,1", "20"));
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  wait_done();
  EXPECT_EQ(journal(), "debut 20 0 0;");
  ASSERT_EQ(dialogs.of_kind("fast").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("fast")[0].preset, "10|500|0|0|10");  // the five fields only
  EXPECT_TRUE(dialogs.fast_outputs[0].empty());
  EXPECT_EQ(values_p(), std::vector<double>(20, 0.0));
  // The choice stays for a driver that has outputs to set.
  EXPECT_EQ(st.fast_settings.trigger_output, 1);
}

TEST_F(FastOutput, RefusalsStartNothingAndLeaveNoSettingBehind) {
  load("drv_sortie.so");
  const struct {
    int32_t channel, output;
    const char* calls;
    const char* message;
    bool error;  // the driver's refusal; a value to type again is no error
  } cases[] = {
      // An output it cannot set.
      {0, 2, "sortie 2,1;", "Le pilote refuse la sortie au déclenchement ou ces voies.", true},
      // A channel it cannot capture: found before the dialog, which then
      // holds the program's limits and offers no output.
      {1, 0, "debut refusé;", "L'intervalle doit être d'au moins 1 ms.", false},
  };
  for (const auto& c : cases) {
    st.slots[SLOT_P].channel = c.channel;
    dialogs.calls.clear();
    dialogs.answer_fast(with_output(values("0,1", "20"), c.output, 1));
    table.run(app, CMD_FAST_ACQUISITION);
    EXPECT_FALSE(st.fast.running) << c.calls;
    EXPECT_EQ(journal(), c.calls);
    ASSERT_EQ(dialogs.of_kind("message").size(), 1u) << c.calls;
    EXPECT_EQ(dialogs.of_kind("message")[0].text, c.message);
    EXPECT_EQ(dialogs.of_kind("message")[0].error, c.error) << c.calls;
  }
  // The next capture sets no output.
  st.slots[SLOT_P].channel = 0;
  dialogs.answer_fast(with_output(values("0,1", "20"), -1, 1));
  table.run(app, CMD_FAST_ACQUISITION);
  wait_done();
  EXPECT_EQ(journal(), "debut 20 0 0;");
  EXPECT_EQ(values_p(), std::vector<double>(20, 0.0));
}

// A level the signal never reaches: the capture waits the time-out the
// dialog shows (10 s unless changed), then starts anyway and says so; a
// bad time-out is refused like the other fields.
TEST_F(FastFake, TheTriggerWaitsAtMostItsTimeOutThenStartsAnyway) {
  signal = [](int) { return 0.0; };
  FastDialogValues v = values("10", "50", 1, "5", "10");
  v.timeout = "-1";
  dialogs.answer_fast(v);
  v.timeout = "2,5";
  dialogs.answer_fast(v);
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_EQ(dialogs.fast_presets.size(), 2u);
  EXPECT_EQ(dialogs.fast_presets[0].timeout, "10");
  ASSERT_GE(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text,
            "L'attente maximale doit être un nombre de secondes de 0 (sans limite) à 3600.");
  ASSERT_TRUE(st.fast.running);
  run_ticks(9);  // 2.25 s: still waiting
  EXPECT_TRUE(st.fast.running);
  EXPECT_EQ(window.title, "En attente du déclenchement");
  run_ticks(10);
  ASSERT_FALSE(st.fast.running);
  const PointList& p = st.lists[LIST_P];
  ASSERT_EQ(p.size(), 50u);
  EXPECT_EQ(p[5].t, 0.0);  // 10 % before the sample the time-out reached
  const auto messages = dialogs.of_kind("message");
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1].text,
            "Le seuil n'a pas été atteint en 2,5 s : la capture a commencé sans déclenchement, "
            "à la fin de l'attente.");
  EXPECT_EQ(st.fast_settings.trigger_timeout_s, 2.5);

  test::TempDir dir;
  dialogs.answer(dir.file("t.cfg"));
  table.run(app, CMD_SAVE_SETTINGS);
  EXPECT_NE(test::slurp(dir.file("t.cfg")).find("\nacqrapide_delai=2.5\n"), std::string::npos);
}

// "Répéter": each triggered capture is followed by the next until "stop";
// the lists hold the last whole capture until the next one's samples come,
// and no box interrupts the repetition.
TEST_F(FastFake, RepeatTakesTriggeredCapturesUntilStop) {
  signal = [](int n) { return std::sin(2 * kPi * n / 40.0); };
  FastDialogValues v = values("1", "100", 1, "0,5", "10");
  v.repeat = true;
  dialogs.answer_fast(v);
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  int whole = 0;
  for (int i = 0; i < 12; ++i) {
    clock.advance(250);
    acquisition_tick(app);
    ASSERT_TRUE(st.fast.running) << i;
    const PointList& p = st.lists[LIST_P];
    if (p.size() == 100u) {
      ++whole;
      EXPECT_EQ(p[10].t, 0.0) << i;
      EXPECT_LT(p[9].y, 0.5) << i;
      EXPECT_GE(p[10].y, 0.5) << i;
    }
  }
  EXPECT_GE(whole, 6);
  EXPECT_GT(samples_read, 1000);
  EXPECT_TRUE(dialogs.of_kind("message").empty());
  table.run(app, CMD_STOP_RUN);
  run_ticks(2);
  EXPECT_FALSE(st.fast.running);
  EXPECT_FALSE(st.lists[LIST_P].empty());
  // The next capture without "Répéter" is a single one again.
  dialogs.answer_fast(values("1", "100", 1, "0,5", "10"));
  table.run(app, CMD_FAST_ACQUISITION);
  EXPECT_TRUE(dialogs.fast_presets.back().repeat) << "the choice is remembered";
  run_ticks(4);
  EXPECT_FALSE(st.fast.running);
  EXPECT_EQ(st.lists[LIST_P].size(), 100u);
}

// The real demonstration driver: board-timed on its synthetic channels.
struct FastDemo : test::AppTest<> {
  void SetUp() override {
    const std::string path = std::string(DRAVILO_STAGE_DIR) + "/drv_systempc.so";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is not built";
    host.load(st.slots, SLOT_P, path);
    ASSERT_TRUE(st.slots[SLOT_P].loaded);
  }
  // The board captures on the real clock: ticks until it ends.
  void wait_done() {
    for (int i = 0; i < 400 && st.fast.running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      clock.advance(10);
      acquisition_tick(app);
    }
  }
};

TEST_F(FastDemo, BoardTimedSineWithTriggerSavesMicrosecondTimes) {
  st.slots[SLOT_P].channel = 4;  // "sinus 50 Hz"
  dialogs.answer_fast(values("0,1", "2000", 1, "0", "10"));
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  EXPECT_TRUE(st.fast.board);
  EXPECT_EQ(dialogs.of_kind("fast")[0].text,
            "Mesures cadencées par le pilote : intervalle d'au moins 0,01 ms, au plus 100000 "
            "points.");
  EXPECT_EQ(window.title, "En attente du déclenchement");
  wait_done();
  ASSERT_FALSE(st.fast.running);
  EXPECT_TRUE(dialogs.of_kind("message").empty());  // a board says no rate
  const PointList& p = st.lists[LIST_P];
  ASSERT_EQ(p.size(), 2000u);
  EXPECT_EQ(p[200].t, 0.0);
  EXPECT_NEAR(p[1].t - p[0].t, 0.0001, 1e-12);
  EXPECT_LT(p[199].y, 0.0);
  EXPECT_GE(p[200].y, 0.0);
  for (size_t i = 0; i < p.size(); i += 37)
    EXPECT_NEAR(p[i].y, std::sin(2 * kPi * 50 * p[i].t), 2 * kPi * 50 * 1e-4 + 1e-5) << i;
  EXPECT_EQ(fast_time_decimals(st), 6);

  test::TempDir dir;
  dialogs.answer(dir.file("sine.txt"));
  table.run(app, CMD_SAVE_TAB);
  const std::string text = test::slurp(dir.file("sine.txt"));
  EXPECT_NE(text.find("\r\n-0.020000\t"), std::string::npos);
  EXPECT_NE(text.find("\r\n-0.019900\t"), std::string::npos);
  EXPECT_NE(text.find("\r\n0.000000\t0.000\r\n0.000100\t0.031\r\n"), std::string::npos);
  table.run(app, CMD_COPY_SEMICOLON);
  EXPECT_EQ(window.clipboard_text.rfind("-0,020000;", 0), 0u) << window.clipboard_text.substr(0, 40);

  // Lists that are no longer the capture's are written as always.
  st.lists[LIST_P].pop_back();
  EXPECT_EQ(fast_time_decimals(st), 3);
  table.run(app, CMD_COPY_COMMA);
  EXPECT_EQ(window.clipboard_text.rfind("-0.020,", 0), 0u) << window.clipboard_text.substr(0, 40);
}

// A channel the driver's capture functions refuse is sampled by the
// program: the dialog says so and holds the program's limits (1 ms, up to
// 1 000 000 points), not the driver's (0,01 ms, up to 100 000).
TEST_F(FastDemo, AChannelTheDriverCannotCaptureIsSampledByTheProgram) {
  st.slots[SLOT_P].channel = 1;  // "millisecondes": read on demand only
  dialogs.answer_fast(values("0,1", "50"));
  table.run(app, CMD_FAST_ACQUISITION);
  EXPECT_FALSE(st.fast.running);
  ASSERT_EQ(dialogs.of_kind("fast").size(), 2u);  // again after the message, then cancelled
  EXPECT_EQ(dialogs.of_kind("fast")[0].text,
            "Mesures cadencées par le programme : intervalle d'au moins 1 ms, au plus 1000000 "
            "points.");
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text, "L'intervalle doit être d'au moins 1 ms.");

  dialogs.answer_fast(values("1", "200000"));  // more than the driver's captures hold
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  EXPECT_FALSE(st.fast.board);
  EXPECT_EQ(st.fast.count, 200000);
  table.run(app, CMD_STOP_RUN);
  clock.advance(100);
  acquisition_tick(app);
  EXPECT_FALSE(st.fast.running);

  dialogs.answer_fast(values("1", "50"));
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  EXPECT_FALSE(st.fast.board);
  clock.advance(100);
  acquisition_tick(app);
  EXPECT_FALSE(st.fast.running);
  EXPECT_EQ(st.lists[LIST_P].size(), 50u);
}

TEST_F(FastDemo, BoardCaptureStoppedWhileWaitingKeepsNothing) {
  st.slots[SLOT_P].channel = 4;
  dialogs.answer_fast(values("1", "100", 1, "5"));  // the sine never reaches 5
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  clock.advance(250);
  acquisition_tick(app);
  EXPECT_EQ(window.title, "En attente du déclenchement");
  table.run(app, CMD_STOP_RUN);
  wait_done();
  EXPECT_FALSE(st.fast.running);
  EXPECT_TRUE(st.lists[LIST_P].empty());
}

// The dialog offers the demonstration driver's binary outputs; "SB1
// circuit RC" at level 1 starts the charge of "RC commandé par SB1" at the
// first sample, so row 0 is 0 V at t = 0 and every row is 5 (1 - e^(-t/τ))
// with τ = 10 ms (as the formula's 32-bit floats hold it). "éjection CD"
// is refused and nothing starts.
TEST_F(FastDemo, OutputAtTheTriggerStartsTheRcStepAtRowZero) {
  st.slots[SLOT_P].channel = 8;  // "RC commandé par SB1"
  dialogs.answer_fast(with_output(values("0,1", "300"), 1, 1));
  table.run(app, CMD_FAST_ACQUISITION);
  ASSERT_TRUE(st.fast.running);
  EXPECT_TRUE(st.fast.board);
  ASSERT_EQ(dialogs.fast_outputs.size(), 1u);
  EXPECT_EQ(dialogs.fast_outputs[0], (std::vector<std::string>{"éjection CD", "SB1 circuit RC"}));
  wait_done();
  ASSERT_FALSE(st.fast.running);
  EXPECT_TRUE(dialogs.of_kind("message").empty());
  const PointList& p = st.lists[LIST_P];
  ASSERT_EQ(p.size(), 300u);
  EXPECT_EQ(p[0].t, 0.0);
  EXPECT_EQ(p[0].y, 0.0);
  for (size_t i = 1; i < p.size(); ++i) {
    EXPECT_NEAR(p[i].t, double(i) * 1e-4, 1e-12) << i;
    const double exact = 5.0 * (1.0 - std::exp(-double(i * 100000) / 1e7));
    EXPECT_EQ(p[i].y, double(float(exact))) << i;
  }
  EXPECT_EQ(st.fast_settings.trigger_output, 1);
  EXPECT_EQ(st.fast_settings.output_level, 1);

  dialogs.answer_fast(with_output(values("0,1", "300"), 0, 1));
  table.run(app, CMD_FAST_ACQUISITION);
  EXPECT_FALSE(st.fast.running);
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text,
            "Le pilote refuse la sortie au déclenchement ou ces voies.");
  EXPECT_EQ(p.size(), 300u) << "the last capture is kept";
}

}  // namespace
}  // namespace dravilo
