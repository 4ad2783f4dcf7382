// The sigrok bridge on the demo device: its analog channels A0..A4 give a
// square (A0), a sine (A1), a triangle (A2) and a sawtooth (A3) whose
// samples are fixed by the sample's index, so a capture can be checked
// sample by sample: the sawtooth rises by 1 V a sample and wraps every 20.
#include "drivers/sigrok/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace dravilo::sigrok {
namespace {

using namespace std::chrono_literals;

constexpr int kA1 = 1, kA3 = 3;

// Waits (at most `limit`) for the capture to leave waiting and capturing.
CaptureState wait_done(Bridge& b, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  CaptureState s;
  while ((s = b.capture_state(nullptr)) == CaptureState::waiting ||
         s == CaptureState::capturing) {
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(5ms);
  }
  return s;
}

struct Samples {
  std::vector<double> t, v;
};
Samples read(Bridge& b, int channel) {
  Samples s;
  const int32_t n = b.capture_read(channel, nullptr, nullptr, 0);
  if (n <= 0) return s;
  s.t.resize(size_t(n));
  s.v.resize(size_t(n));
  EXPECT_EQ(b.capture_read(channel, s.t.data(), s.v.data(), n), n);
  return s;
}

// Every step of the sawtooth is +1 V or its wrap: no sample lost, none twice.
void expect_sawtooth(const std::vector<double>& v) {
  for (size_t i = 1; i < v.size(); ++i) {
    const double step = v[i] - v[i - 1];
    const bool rise = std::fabs(step - 1.0) < 1e-3;
    const bool wrap = step < -18.5 && step > -20.5;
    ASSERT_TRUE(rise || wrap) << "sample " << i << ": " << v[i - 1] << " then " << v[i];
  }
}

class DemoBridge : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(b.open("demo")); }
  Bridge b;
};

TEST_F(DemoBridge, AnalogChannelsWithTheirUnitsAndLiveValues) {
  const auto chans = b.channels();
  ASSERT_EQ(chans.size(), 5u);
  for (size_t i = 0; i < chans.size(); ++i) {
    EXPECT_EQ(chans[i].name, "A" + std::to_string(i));
    EXPECT_EQ(chans[i].unit, "V DC");
  }
  EXPECT_TRUE(b.rate_settable());
  for (size_t i = 0; i < 4; ++i) {
    const double v = b.latest(i);
    EXPECT_TRUE(std::isfinite(v)) << i;
    EXPECT_LE(std::fabs(v), 10.0 + 1e-6) << i;
  }
  EXPECT_TRUE(std::isnan(b.latest(99)));
  EXPECT_LT(b.ms_since_last_value(), 1000);
}

TEST_F(DemoBridge, UntriggeredCaptureHasEverySampleAtTheDevicesInterval) {
  ASSERT_EQ(b.capture_start({kA3, kA1}, 500, 0.001, kA3, 0, 0, 0, 0), 0);
  ASSERT_EQ(wait_done(b), CaptureState::done);
  const Samples saw = read(b, kA3), sine = read(b, kA1);
  ASSERT_EQ(saw.v.size(), 500u);
  ASSERT_EQ(sine.v.size(), 500u);
  for (size_t i = 0; i < saw.t.size(); ++i) ASSERT_DOUBLE_EQ(saw.t[i], double(i) * 0.001);
  expect_sawtooth(saw.v);
  // The sine's 20-sample period: sample i and i + 20 agree.
  for (size_t i = 20; i < sine.v.size(); ++i) ASSERT_NEAR(sine.v[i], sine.v[i - 20], 1e-3);
  EXPECT_EQ(b.capture_read(kA1 + 1, nullptr, nullptr, 0), -1);  // not captured
  // The live values come back after the capture.
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(b.ms_since_last_value(), 150);
}

TEST_F(DemoBridge, TriggerFoundOnTheComputerWithItsPretriggerSamples) {
  struct Case {
    int32_t edge;
    double level;
  };
  for (const Case c : {Case{1, 0.5}, Case{2, 4.5}}) {
    SCOPED_TRACE(c.edge);
    ASSERT_EQ(b.capture_start({kA1, kA3}, 100, 0.0005, kA1, c.edge, c.level, 10, 0), 0);
    ASSERT_EQ(wait_done(b), CaptureState::done);
    const Samples sine = read(b, kA1), saw = read(b, kA3);
    ASSERT_EQ(sine.v.size(), 100u);
    EXPECT_DOUBLE_EQ(sine.t[10], 0.0);
    EXPECT_DOUBLE_EQ(sine.t[0], -10 * 0.0005);
    if (c.edge == 1) {
      EXPECT_LT(sine.v[9], c.level);
      EXPECT_GE(sine.v[10], c.level);
    } else {
      EXPECT_GT(sine.v[9], c.level);
      EXPECT_LE(sine.v[10], c.level);
    }
    expect_sawtooth(saw.v);
    EXPECT_EQ(saw.t, sine.t);
  }
}

TEST_F(DemoBridge, TimeoutAndStop) {
  // A level the signal never reaches: the time-out starts the capture.
  ASSERT_EQ(b.capture_start({kA1}, 50, 0.001, kA1, 1, 100.0, 5, 0.2), 0);
  EXPECT_EQ(wait_done(b), CaptureState::done_timeout);
  EXPECT_EQ(read(b, kA1).v.size(), 50u);

  // Stopped while waiting: nothing kept.
  ASSERT_EQ(b.capture_start({kA1}, 50, 0.001, kA1, 1, 100.0, 5, 0), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(b.capture_state(nullptr), CaptureState::waiting);
  EXPECT_EQ(b.capture_stop(), CaptureState::idle);
  EXPECT_EQ(b.capture_read(kA1, nullptr, nullptr, 0), -1);

  // Stopped while sampling: what was taken is kept, whole.
  ASSERT_EQ(b.capture_start({kA3}, 100000, 0.001, kA3, 0, 0, 0, 0), 0);
  std::this_thread::sleep_for(300ms);
  int32_t progress = 0;
  EXPECT_EQ(b.capture_state(&progress), CaptureState::capturing);
  EXPECT_GT(progress, 0);
  EXPECT_EQ(b.capture_stop(), CaptureState::done);
  const Samples saw = read(b, kA3);
  EXPECT_GE(saw.v.size(), size_t(progress));
  EXPECT_LT(saw.v.size(), 100000u);
  expect_sawtooth(saw.v);
}

TEST(Bridge, NoDeviceNoValues) {
  Bridge b;
  for (const char* device : {"", "no-such-driver", "demo:analog_channels=0:logic_channels=4"}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(b.open(device, 100));
    EXPECT_FALSE(b.is_open());
    EXPECT_TRUE(b.channels().empty());
    EXPECT_TRUE(std::isnan(b.latest(0)));
    EXPECT_EQ(b.capture_start({0}, 10, 0.001, 0, 0, 0, 0, 0), -6);
  }
}

TEST(Scan, FindsTheDemoDevice) {
  const auto names = driver_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "demo"), names.end());
  const auto found = scan("demo");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device, "demo");
  EXPECT_NE(found[0].description.find("Demo"), std::string::npos) << found[0].description;
}

}  // namespace
}  // namespace dravilo::sigrok
