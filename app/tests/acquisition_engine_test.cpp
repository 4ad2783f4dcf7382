// The run as the engine feeds it: slots that stop answering, a backlog of
// sweeps after a dialog held the GUI thread, and a wall clock that steps.
// Fake clock throughout, so every time is exact.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/tests/fake_driver_run.h"
#include "app/tests/fake_host.h"
#include "base/missing.h"
#include "tests/support/engines.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

using EngineRun = test::FakeDriverRun;

// A read that takes longer than kSlowReadMs is no answer: the title says
// so instead of showing a number, and a point whose interval had no answer
// is missing (NaN), not the fake reading the driver gave.
TEST_F(EngineRun, ASlowSlotIsNoAnswerInTheTitleAndMissingInItsPoints) {
  use(SLOT_A, 1);
  bool slow_a = false;
  driver->read = [&](int32_t ch) {
    if (ch == 1 && slow_a) clock.advance(kSlowReadMs + 100);
    return 2.0;
  };
  table.run(app, CMD_START_RUN);
  ticks(4);  // t = 1: both answer
  slow_a = true;
  ticks(4);  // every read of A is slow from here on
  ASSERT_GE(st.lists[LIST_A].size(), 2u);
  EXPECT_EQ(st.lists[LIST_A][0].y, 2.0);
  EXPECT_TRUE(std::isnan(st.lists[LIST_A].back().y)) << "A had no answer in its interval";
  EXPECT_EQ(st.lists[LIST_P].back().y, 2.0) << "P answered and keeps its value";
  EXPECT_NE(window.title.find("\\A:V1:(pas de réponse)"), std::string::npos) << window.title;
  EXPECT_EQ(window.title.find("V0:(pas de réponse)"), std::string::npos) << window.title;

  slow_a = false;
  ticks(12);
  EXPECT_EQ(st.lists[LIST_A].back().y, 2.0) << "answers again";
  EXPECT_EQ(window.title.find("(pas de réponse)"), std::string::npos) << window.title;
}

// Missing points are written as empty fields; the other rows, and a NaN
// that a formula made, are written as before.
TEST_F(EngineRun, MissingPointsAreEmptyFieldsInTheTable) {
  use(SLOT_A, 1);
  int tick = 0;
  driver->read = [&](int32_t ch) {
    if (ch == 0) ++tick;
    if (ch == 1 && tick > 4 && tick <= 8) clock.advance(kSlowReadMs + 1);
    return 2.0;
  };
  st.quantities[SLOT_P].formula = "xp";
  table.run(app, CMD_START_RUN);
  ticks(4 * 3);
  ASSERT_GE(st.lists[LIST_A].size(), 3u);
  ASSERT_TRUE(is_missing(st.lists[LIST_A][1].y));
  table.run(app, CMD_COPY_TAB);
  const std::string& text = window.clipboard_text;
  EXPECT_NE(text.find("1.000\t2.000\t2.000\r\n"), std::string::npos) << text;
  // The slow reads moved the fake clock on, so the missing row's t is
  // whatever second it fell in; its A field is empty.
  EXPECT_NE(text.find("\t2.000\t\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
}

// A driver's own link state wins over the time its read took.
TEST_F(EngineRun, TheLinkStateOfTheDriverDecides) {
  struct StateHost : test::FakeHost {
    int32_t state = -1;
    int32_t link_state(const Slots&, SlotId id) override { return id == SLOT_P ? state : -1; }
  } h;
  h.add("fake.so").read = [](int32_t) { return 3.0; };
  App a{st, dialogs, window, h, clock};
  h.load(st.slots, SLOT_P, "fake.so");
  st.slots[SLOT_P].channel = 0;
  struct Row { int32_t state; bool missing; } rows[] = {
      {kLinkAnswers, false}, {kLinkNoAnswer, true}, {kLinkLost, true}, {-1, false}};
  for (const Row& r : rows) {
    h.state = r.state;
    table.run(a, CMD_START_RUN);
    for (int i = 0; i < 4; ++i) {
      clock.advance(250);
      acquisition_tick(a);
    }
    ASSERT_EQ(st.lists[LIST_P].size(), 1u) << r.state;
    EXPECT_EQ(std::isnan(st.lists[LIST_P][0].y), r.missing) << r.state;
    EXPECT_EQ(window.title.find("(pas de réponse)") != std::string::npos, r.missing)
        << r.state << " " << window.title;
  }
}

// A dialog held open 7 s: the worker went on sweeping every 250 ms; the
// tick after the dialog takes the whole backlog, each sweep at its time,
// so the points are evenly spaced, with no gap and no repeated time.
TEST_F(EngineRun, ADialogHeldSevenSecondsCostsNoMeasurement) {
  test::BacklogEngine engine(host, clock);
  app.engine = &engine;
  double reading = 0;
  driver->read = [&](int32_t) { return reading += 1; };
  engine.set_plan(SweepPlan{st.slots});  // as the last tick before the run left it
  table.run(app, CMD_START_RUN);
  auto period = [&](bool tick) {
    clock.advance(250);
    engine.sweep();
    if (tick) acquisition_tick(app);
  };
  for (int i = 0; i < 4 * 3; ++i) period(true);
  for (int i = 0; i < 4 * 7; ++i) period(false);  // the dialog
  for (int i = 0; i < 4 * 3; ++i) period(true);
  std::vector<double> want;
  for (int k = 1; k <= 13; ++k) want.push_back(k);
  EXPECT_EQ(times(LIST_P), want);
  // Each point is the mean of its own four readings: 2.5, 6.5, 10.5 ...
  for (size_t k = 0; k < st.lists[LIST_P].size(); ++k)
    EXPECT_EQ(st.lists[LIST_P][k].y, 2.5 + 4.0 * double(k)) << k;
}

// The run is timed on the monotonic clock: steps of the wall clock, back
// or forward, change no time.
TEST_F(EngineRun, WallClockStepsChangeNothing) {
  for (int32_t step : {-120000, 600000}) {
    table.run(app, CMD_START_RUN);
    ticks(4 * 2);
    clock.step_wall(step);
    ticks(4 * 3);
    EXPECT_EQ(times(LIST_P), (std::vector<double>{1, 2, 3, 4, 5})) << step;
  }
}

// Interval 0 stores one point per tick at millisecond times, also across
// a start that is not on a whole second.
TEST_F(EngineRun, IntervalZeroTimesAreMilliseconds) {
  st.experiment.interval = 0;
  clock.set(10130);
  table.run(app, CMD_START_RUN);
  ticks(6);
  EXPECT_EQ(times(LIST_P), (std::vector<double>{0.25, 0.5, 0.75, 1, 1.25, 1.5}));
}

// The slot commands that call drivers on the GUI thread keep the engine
// out of them.
TEST_F(EngineRun, DriverLoadsAndListingsPauseTheEngine) {
  test::BacklogEngine engine(host, clock);
  app.engine = &engine;
  dialogs.answer("fake.so");
  dialogs.answer_list(1);
  table.run(app, CMD_DRIVER_A);  // load A, then its channel list
  EXPECT_GE(engine.pauses, 2);
  EXPECT_TRUE(st.slots[SLOT_A].loaded);
}

}  // namespace
}  // namespace dravilo
