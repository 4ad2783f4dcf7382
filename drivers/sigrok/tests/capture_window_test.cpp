// The capture window of the sigrok driver, fed by hand: channels whose
// packets arrive out of step, missing values, the time-out, stop, and the
// times of a device that keeps its own clock.
#include "drivers/sigrok/capture_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dravilo::sigrok {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> ramp(int from, int n) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(float(from + i));
  return v;
}

CaptureSettings rising(int channels, int32_t count, int32_t pre, double level) {
  CaptureSettings s;
  s.channels = channels;
  s.count = count;
  s.pretrigger = pre;
  s.edge = 1;
  s.level = level;
  s.dt = 0.5;
  return s;
}

TEST(CaptureWindow, ChannelsOutOfStepLineUpOnTheTriggerSample) {
  // Channel 1 runs 30 samples ahead of channel 0, the trigger channel.
  CaptureWindow w(rising(2, 10, 3, 20.5), 0);
  const auto a = ramp(0, 30), b = ramp(100, 60);
  EXPECT_FALSE(w.add(1, b.data(), 60, 1));
  EXPECT_EQ(w.state(), CaptureState::waiting);
  // 20 < 20.5 <= 21: sample 21; both channels then hold 18 .. 27.
  EXPECT_TRUE(w.add(0, a.data(), 30, 2));
  ASSERT_EQ(w.state(), CaptureState::done);
  ASSERT_EQ(w.values(0).size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(w.values(0)[size_t(i)], 18 + i);
    EXPECT_EQ(w.values(1)[size_t(i)], 118 + i);
    EXPECT_DOUBLE_EQ(w.times(0)[size_t(i)], (i - 3) * 0.5);
  }
}

TEST(CaptureWindow, MissingValuesAreKeptAndNeverTrigger) {
  CaptureWindow w(rising(1, 4, 1, 0.5), 0);
  const std::vector<float> v = {0, kNaN, 1, 0, 1, 2, kNaN};
  w.add(0, v.data(), v.size(), 0);
  ASSERT_EQ(w.state(), CaptureState::done);
  // NaN then 1 is no crossing; 0 then 1 at sample 4 is.
  const std::vector<double>& got = w.values(0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 1);
  EXPECT_EQ(got[2], 2);
  EXPECT_TRUE(std::isnan(got[3]));
}

TEST(CaptureWindow, TimeOutStartsTheCaptureAtTheSampleThenReached) {
  CaptureSettings s = rising(1, 5, 2, 1e9);
  s.deadline_ms = 100;
  CaptureWindow w(s, 0);
  const auto a = ramp(0, 10);
  w.add(0, a.data(), 10, 50);
  EXPECT_EQ(w.state(), CaptureState::waiting);
  w.add(0, a.data(), 10, 100);  // samples 10..19: 10 is taken as the trigger
  ASSERT_EQ(w.state(), CaptureState::done_timeout);
  EXPECT_EQ(w.values(0), (std::vector<double>{8, 9, 0, 1, 2}));
}

TEST(CaptureWindow, StopKeepsWhatWasTakenAndNothingBeforeTheTrigger) {
  const auto a = ramp(0, 10);
  {
    CaptureWindow w(rising(1, 50, 2, 1e9), 0);
    w.add(0, a.data(), 10, 0);
    EXPECT_EQ(w.stop(), CaptureState::idle);
    EXPECT_TRUE(w.values(0).empty());
  }
  {
    CaptureSettings s;
    s.count = 50;
    s.dt = 0.001;
    CaptureWindow w(s, 0);
    w.add(0, a.data(), 10, 0);
    EXPECT_EQ(w.taken(), 10);
    EXPECT_EQ(w.stop(), CaptureState::done);
    EXPECT_EQ(w.values(0).size(), 10u);
    EXPECT_EQ(w.stop(), CaptureState::done);  // a finished capture stays
  }
}

TEST(CaptureWindow, OwnClockSamplesAreStampedByArrival) {
  CaptureSettings s;
  s.count = 3;  // no trigger, no rate: a multimeter
  CaptureWindow w(s, 1000);
  const float one = 1.5f;
  w.add(0, &one, 1, 1200);
  w.add(0, &one, 1, 1450);
  w.add(0, &one, 1, 1700);
  ASSERT_EQ(w.state(), CaptureState::done);
  EXPECT_NEAR(w.times(0)[0], 0.2, 1e-9);
  EXPECT_NEAR(w.times(0)[2], 0.7, 1e-9);
}

}  // namespace
}  // namespace dravilo::sigrok
