// The acquisition run with a fake clock: every test drives ticks of 250 ms
// by hand, so a run of minutes takes microseconds.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/fit.h"
#include "app/commands.h"
#include "app/tests/fake_driver_run.h"
#include "app/tests/fake_host.h"
#include "base/numtext.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

using Acquisition = test::FakeDriverRun;

TEST_F(Acquisition, TimeBaseFollowsTheInterval) {
  // Four ticks of 250 ms make a second. The 5 s row runs 44 ticks, or 11 s, so points fall at 5
  // and 10 and the last second stores nothing.
  struct Row { int16_t interval; int ticks; std::vector<double> want; } rows[] = {
      {1, 4 * 4, {1, 2, 3, 4}},
      {5, 4 * 11, {5, 10}},
      {2, 4 * 6, {2, 4, 6}},
  };
  for (const Row& r : rows) {
    st.experiment.interval = r.interval;
    table.run(app, CMD_START_RUN);
    ticks(r.ticks);
    EXPECT_EQ(times(LIST_P), r.want) << "interval " << r.interval;
  }
}

// Every point is the mean of one whole interval, the first one too, so a
// ramp and an exponential measured at 1, 5 and 10 s fit to their own
// parameters: the slope, and the time constant and the final value (an
// interval's mean of an exponential is the exponential at its end times a
// constant factor, so only the amplitude takes that factor).
TEST_F(Acquisition, EveryPointAveragesAWholeIntervalSoFitsFindTheTrueParameters) {
  // Must agree with the 10000 ms the clock is set to below: subtracting it puts t = 0 of each
  // signal at the start of its run.
  const double start = 10.0;  // the fixture's clock, in seconds
  for (int16_t interval : {1, 5, 10}) {
    SCOPED_TRACE(interval);
    st.experiment.interval = interval;
    // Ten minutes at interval 1 give 600 points, which the default maximum of 100 would cut short.
    st.experiment.max_points = 1000;
    struct Signal {
      double (*y)(double);
      analysis::Model model;
      // An index into the fit's values. The affine intercept is left out because averaging shifts
      // it: at interval 1 the ticks of the first point fall at 0.25 to 1 s, mean 0.625 s, so the
      // point at t = 1 holds 3.156 and not 3.25. The slope is untouched.
      int param;     // the parameter checked
      double want;
    };
    const Signal signals[] = {
        {[](double t) { return 0.25 * t + 3.0; }, analysis::Model::affine, 0, 0.25},
        {[](double t) { return 60.0 * std::exp(-t / 120.0) + 20.0; },
         analysis::Model::exp_decroissante, 1, 120.0},
        {[](double t) { return 60.0 * std::exp(-t / 120.0) + 20.0; },
         analysis::Model::exp_decroissante, 2, 20.0},
    };
    for (const Signal& sig : signals) {
      double (*f)(double) = sig.y;
      // The function pointer is captured by value, since the driver keeps this lambda after the
      // loop's local variable is gone.
      driver->read = [&, f](int32_t) { return f(double(clock.monotonic_ms()) / 1000.0 - start); };
      clock.set(10000);
      table.run(app, CMD_START_RUN);
      // Five time constants of 120 s: the exponential is down to about 20.4, close enough to its
      // final value of 20 for the fit to find it. At interval 10 the fit has 60 points.
      ticks(4 * 600);  // ten minutes
      const analysis::FitResult r = analysis::fit(st.lists[LIST_P], sig.model);
      ASSERT_TRUE(r.ok);
      EXPECT_NEAR(r.value[size_t(sig.param)], sig.want, 0.01 * sig.want);
      table.run(app, CMD_STOP_RUN);
    }
  }
}

TEST_F(Acquisition, FirstPointComesWithTheNextWholeSecond) {
  clock.set(10750);  // start 0.75 s into a second
  table.run(app, CMD_START_RUN);
  // Just 250 ms have passed, yet the point is at t = 1: the clock went from second 10 to second
  // 11, and it is that boundary which counts.
  ticks(1);  // 11.000 s: one whole second elapsed
  ASSERT_EQ(times(LIST_P), std::vector<double>{1});
}

TEST_F(Acquisition, StopsStoringAtTheMaximumButKeepsRunning) {
  st.experiment.max_points = 3;
  table.run(app, CMD_START_RUN);
  ticks(4 * 10);
  EXPECT_EQ(times(LIST_P), (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(st.run.running);
  // Of the 40 ticks, 12 went into the three stored points, whose sums restart each time; the other
  // 28 pile up because no further point empties them.
  EXPECT_GT(st.run.tick_count, 20) << "the accumulators keep adding";
  const size_t titles = window.title_history.size();
  ticks(8);
  EXPECT_GT(window.title_history.size(), titles) << "the title still refreshes";
}

TEST_F(Acquisition, DefaultRunStoresOneHundredPoints) {
  table.run(app, CMD_START_RUN);
  // Twenty seconds more than the 100 points need, so it is the maximum that ends the list, not the
  // end of the ticks.
  ticks(4 * 120);
  ASSERT_EQ(st.lists[LIST_P].size(), 100u);
  EXPECT_EQ(st.lists[LIST_P].front().t, 1);
  EXPECT_EQ(st.lists[LIST_P].back().t, 100);
}

// Interval 0 or less: one point per tick, at the elapsed time in
// milliseconds, never a repeated whole second.
TEST_F(Acquisition, IntervalZeroOrNegativeStoresEveryTickAtItsTime) {
  for (int16_t interval : {int16_t(0), int16_t(-3)}) {
    st.experiment.interval = interval;
    table.run(app, CMD_START_RUN);
    ticks(5);
    EXPECT_EQ(times(LIST_P), (std::vector<double>{0.25, 0.5, 0.75, 1, 1.25})) << interval;
  }
}

TEST_F(Acquisition, MaximumZeroOrNegativeStoresNothing) {
  for (int16_t max : {int16_t(0), int16_t(-1)}) {
    st.experiment.max_points = max;
    table.run(app, CMD_START_RUN);
    // Five point times go by at the default interval of 1 s. A maximum of 0 means no points, not
    // an unlimited run.
    ticks(4 * 5);
    EXPECT_TRUE(st.lists[LIST_P].empty()) << max;
    EXPECT_TRUE(st.run.running);
  }
}

TEST_F(Acquisition, EachPointIsTheMeanOfItsTicks) {
  double next = 0;
  // Only slot P is in use, so each tick takes one reading and the values number the ticks.
  driver->read = [&](int32_t) { return next += 1.0; };  // 1, 2, 3, ...
  table.run(app, CMD_START_RUN);
  ticks(8);
  // Ticks 1..4 fall in the first second, 5..8 in the second.
  EXPECT_EQ(values(LIST_P), (std::vector<double>{2.5, 6.5}));
}

TEST_F(Acquisition, FormulaSeesTheTimeOfThePreviousPoint) {
  // The formula is evaluated before the tick's own point moves xt on. The four ticks up to t = 1
  // all see 0, the next four see 1, so each value lags its point's time by one interval.
  st.quantities[SLOT_P].formula = "xt";
  table.run(app, CMD_START_RUN);
  ticks(4 * 3);
  EXPECT_EQ(values(LIST_P), (std::vector<double>{0, 1, 2}));
}

TEST_F(Acquisition, ANanTickMakesItsWholePointNan) {
  int n = 0;
  // Only the second reading is negative. The first sum is 2 + NaN + 2 + 2, which stays NaN; the
  // sums restart after the point, so the second mean is 2.
  driver->read = [&](int32_t) { return ++n == 2 ? -1.0 : 4.0; };
  st.quantities[SLOT_P].formula = "sqr(xp)";  // the square root of -1 is NaN
  table.run(app, CMD_START_RUN);
  ticks(8);
  ASSERT_EQ(st.lists[LIST_P].size(), 2u);
  EXPECT_TRUE(std::isnan(st.lists[LIST_P][0].y));
  EXPECT_DOUBLE_EQ(st.lists[LIST_P][1].y, 2.0) << "the next point is clean again";
}

TEST_F(Acquisition, ANanReadingReachesTheFormulaAsTheVariableNan) {
  driver->read = [](int32_t) { return std::numeric_limits<double>::quiet_NaN(); };
  table.run(app, CMD_START_RUN);
  ticks(4);
  ASSERT_EQ(st.lists[LIST_P].size(), 1u);
  // Unlike a NaN the formula makes, which spoils its point, a NaN reading ends here as a stored 0.
  EXPECT_EQ(st.lists[LIST_P][0].y, 0.0);
}

TEST_F(Acquisition, ARunAfterARunStartsAfresh) {
  // Makes a leftover xt visible: if the second run kept the 3 of the first, its first value would
  // be 3 and not 0.
  st.quantities[SLOT_P].formula = "xt";
  table.run(app, CMD_START_RUN);
  ticks(4 * 3);
  table.run(app, CMD_STOP_RUN);
  ticks(4 * 2);
  EXPECT_EQ(st.lists[LIST_P].size(), 3u) << "nothing stored after stop";
  table.run(app, CMD_START_RUN);
  // Checked before any tick, so the start command itself must do the clearing.
  EXPECT_TRUE(st.lists[LIST_P].empty());
  EXPECT_EQ(st.run.xt, 0);
  EXPECT_EQ(st.run.tick_count, 0);
  ticks(4 * 2);
  EXPECT_EQ(times(LIST_P), (std::vector<double>{1, 2}));
  EXPECT_EQ(values(LIST_P), (std::vector<double>{0, 1}));
}

TEST_F(Acquisition, SlotsNotInUseReadZeroAndGetNoPoints) {
  driver->read = [](int32_t ch) { return 10.0 + ch; };
  st.quantities[SLOT_A].formula = "xa+1";
  table.run(app, CMD_START_RUN);
  ticks(4);
  EXPECT_EQ(st.run.xa, 0.0);
  EXPECT_EQ(st.run.ya, 1.0) << "the A formula runs even without slot A";
  EXPECT_TRUE(st.lists[LIST_A].empty());
  // Slot A comes into use during the run: its list is shorter than P's.
  use(SLOT_A, 1);
  // Channel 1 reads 11 and the formula adds 1. The A sums of 1 per tick from the first second were
  // dropped at the t = 1 point, so they do not pull the mean at t = 2 below 12. From here on,
  // index i of list A is index i + 1 of list P: match them by time, not by index.
  ticks(4 * 2);
  EXPECT_EQ(st.lists[LIST_P].size(), 3u);
  EXPECT_EQ(times(LIST_A), (std::vector<double>{2, 3}));
  EXPECT_EQ(values(LIST_A), (std::vector<double>{12, 12}));
}

TEST_F(Acquisition, SlotPLosingItsDriverStopsTicksButNotTheRun) {
  table.run(app, CMD_START_RUN);
  ticks(4);
  // The load fails and leaves slot P without a driver. Ticks then stop before any slot is read,
  // which the unchanged read count shows.
  host.load(st.slots, SLOT_P, "missing.so");
  const int reads = host.reads;
  ticks(4 * 3);
  EXPECT_EQ(host.reads, reads);
  EXPECT_EQ(st.lists[LIST_P].size(), 1u);
  EXPECT_TRUE(st.run.running);
}

TEST_F(Acquisition, WithoutSlotPInUseTheRunDoesNotStart) {
  // Old points are put in first to show that a refused start still empties the lists.
  st.lists[LIST_P].push_back({1, 1});
  st.lists[LIST_S].push_back({1, 1});
  // The driver stays loaded; having no channel is enough for the slot not to be in use.
  st.slots[SLOT_P].channel = -1;
  table.run(app, CMD_START_RUN);
  EXPECT_FALSE(st.run.running);
  EXPECT_TRUE(st.lists[LIST_P].empty());
  EXPECT_TRUE(st.lists[LIST_S].empty());
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].title, "Pour faire les mesures, il faut d'abord charger un pilote");
  EXPECT_EQ(dialogs.calls[0].text, "et choisir une voie de mesure (menu Réglages)");
}

TEST_F(Acquisition, UserScaleOnlyGrowsAndOnlyWithListP) {
  driver->read = [](int32_t ch) { return ch == 0 ? 50.0 : -500.0; };
  use(SLOT_A, 1);
  // The right edge starts at 3, inside the 5 s run, so it has to grow to the last point's t. The
  // left edge stays at -10, as no point lies beyond it.
  st.scale = {-10, 3, -10, 10};
  table.run(app, CMD_START_RUN);
  ticks(4 * 5);
  EXPECT_EQ(st.scale.minx, -10);
  EXPECT_EQ(st.scale.maxx, 5);
  EXPECT_EQ(st.scale.maxy, 50);
  EXPECT_EQ(st.scale.miny, -10) << "list A does not widen the scale";
}

TEST_F(Acquisition, OutputIsSetWithTheNewPointsTimeAndEachPointRedraws) {
  host.load(st.slots, SLOT_SA, "fake.so");
  st.slots[SLOT_SA].channel = 0;
  st.quantities[SLOT_SA].formula = "xt*2";
  table.run(app, CMD_START_RUN);
  // Taken after the start, so that a picture shown by the start command is not counted as a
  // point's redraw.
  const int shown = window.images_shown;
  ticks(4 * 3);
  ASSERT_EQ(host.outputs_set.size(), 3u);
  // The output formula sees xt already moved to the new point: 1 * 2 = 2 at the first one, where
  // the input formulas of that tick still saw 0.
  EXPECT_EQ(host.outputs_set[0], (std::pair<int32_t, double>{0, 2.0}));
  EXPECT_EQ(host.outputs_set[2], (std::pair<int32_t, double>{0, 6.0}));
  EXPECT_EQ(window.images_shown - shown, 3);
}

TEST_F(Acquisition, TitleOnceASecondWithEverySlotInUse) {
  driver->title = "Système PC";
  driver->inputs = {"entrée 0", "entrée 1", "entrée 2"};
  driver->outputs = {"sortie"};
  driver->read = [](int32_t ch) { return ch * 1.5; };
  use(SLOT_A, 1);
  use(SLOT_S, 2);
  host.load(st.slots, SLOT_SA, "fake.so");
  st.slots[SLOT_SA].channel = 0;
  st.quantities[SLOT_SA].formula = "xs+1";
  window.pointer_column = 320;  // the centre of the default plot window
  window.pointer_row = 240;
  // The pointer is converted through the plot window, which holds 0 to 200 and 0 to 500 until a
  // redraw sets it; the centre would then not read 0,0.
  st.plot = graph::plot_window(st.scale);
  // No run was started: ticks read the slots and refresh the title without one.
  ticks(1);
  ASSERT_EQ(window.title_history.size(), 1u) << "the first tick refreshes";
  EXPECT_EQ(window.title,
            "Système PC:entrée 0:0.000\\A:entrée 1:1.500\\S:entrée 2:3.000||sortie:4.000"
            "   ||Souris:0.000,0.000");
  ticks(3);
  EXPECT_EQ(window.title_history.size(), 1u) << "not again within a second";
  // The fifth tick comes 1000 ms after the first and refreshes; the sixth, 250 ms later, does not.
  ticks(2);
  EXPECT_EQ(window.title_history.size(), 2u);
}

TEST_F(Acquisition, MouseOutsideTheWindowReadsColumnAndRowMinusOne) {
  st.plot = graph::plot_window(st.scale);  // -12 .. 12 on both axes
  window.pointer_column = window.pointer_row = -1;
  ticks(1);
  // One pixel is 24/640 = 0.0375 wide and 24/480 = 0.05 high. Rows count downwards, so row -1 lies
  // above the top edge, at 12.05, while column -1 lies left of it, at -12.0375.
  const std::string want =
      "   ||Souris:" + dec3(-12.0 - 24.0 / 640) + "," + dec3(12.0 + 24.0 / 480);
  EXPECT_NE(window.title.find(want), std::string::npos) << window.title;
}

}  // namespace
}  // namespace dravilo
