// The emulator's input signals as functions of board time: the kinds the
// capture tests on the board do not play, and the edges of every kind.
#include "tools/boardemu/signals.h"

#include <gtest/gtest.h>

namespace {

using boardemu::Signal;

TEST(BoardSignals, ValuesAtChosenInstants) {
  Signal square;
  square.kind = Signal::kSquare;
  // The period is 10 ms and the high part its first 2.5 ms, so the rows at 2.4 and 2.6 ms sit just
  // either side of the falling edge.
  square.a = 100, square.b = 1000, square.c = 4000, square.d = 25;  // 100 Hz, high 25 %
  Signal table;
  table.kind = Signal::kTable;
  table.table = {{0.010, 1000}, {0.020, 3000}, {0.030, 3000}, {0.040, 0}};
  Signal sine;
  sine.kind = Signal::kSine;
  // Swings 2000 mV around 2500 mV, hence 4500 at the top and 500 at the bottom, 10 ms later at 50
  // Hz.
  sine.a = 50, sine.b = 2000, sine.c = 2500, sine.d = 90;
  Signal ramp;
  ramp.kind = Signal::kRamp;
  // Starts at c = 2 s and climbs 1000 mV per second: at 3.5 s, 100 + 1.5 * 1000 = 1600.
  ramp.a = 100, ramp.b = 1000, ramp.c = 2;
  const struct {
    const Signal* s;
    double t;
    double mv;
    const char* what;
  } rows[] = {
      {&square, 0.0, 4000, "square: high at the period's start"},
      {&square, 0.0024, 4000, "square: still high at 24 %"},
      {&square, 0.0026, 1000, "square: low at 26 %"},
      {&square, 0.0101, 4000, "square: high again in the next period"},
      {&table, 0.0, 1000, "table: held before the first point"},
      {&table, 0.015, 2000, "table: halfway between two points"},
      {&table, 0.025, 3000, "table: flat part"},
      {&table, 0.035, 1500, "table: falling part"},
      {&table, 1.0, 0, "table: held after the last point"},
      {&sine, 0.0, 4500, "sine: phase 90 degrees starts at the top"},
      {&sine, 0.010, 500, "sine: half a period later at the bottom"},
      {&ramp, 2.0, 100, "ramp: its value at t0"},
      {&ramp, 3.5, 1600, "ramp: 1.5 s later"},
  };
  for (const auto& row : rows) EXPECT_NEAR(row.s->at(row.t), row.mv, 1e-6) << row.what;
}

TEST(BoardSignals, RcFollowsItsPinFromWhereItWas) {
  Signal rc;
  rc.kind = Signal::kRc;
  rc.tau = 0.005;
  rc.low = 0, rc.high = 5000;
  rc.pin_changed(1.0, true);
  EXPECT_DOUBLE_EQ(rc.at(1.0), 0);
  // One tau after the rise, about 3161 mV.
  EXPECT_NEAR(rc.at(1.005), 5000 * (1 - std::exp(-1.0)), 1e-6);
  // Back low halfway through the charge: the discharge starts from there.
  double v = rc.at(1.002);
  // v, about 1648 mV, has to be read before this call, which starts a new curve at 1.002; one tau
  // later about 606 mV is left.
  rc.pin_changed(1.002, false);
  EXPECT_NEAR(rc.at(1.002), v, 1e-9);
  EXPECT_NEAR(rc.at(1.007), v * std::exp(-1.0), 1e-6);
}

TEST(BoardSignals, MillivoltsAreClampedAndRounded) {
  Signal s;
  s.a = -20;
  EXPECT_EQ(s.millivolts(0), 0);
  s.a = 5200;
  EXPECT_EQ(s.millivolts(0), 5000);
  // An exact half tells rounding up from truncation or half-to-even, which would both give 1234.
  s.a = 1234.5;
  EXPECT_EQ(s.millivolts(0), 1235);
  // NaN fails every ordered comparison, so limits tested by comparison alone need not catch it.
  s.a = NAN;
  EXPECT_EQ(s.millivolts(0), 0);
}

}  // namespace
