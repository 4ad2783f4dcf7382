// The PC-system driver's block capture of its synthetic inputs, both Linux
// builds, through the loader and the exported names. Every sample is
// checked exactly against the signals as the documentation defines them:
// a capture lies on the grid of its interval on the driver's clock, so the
// samples are the signal at (trigger time + sample time), and the trigger
// time is found by trying every grid phase within the signal's period.
#include <math.h>
#include <stdlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "dravilo_driver.h"
#include "builds.h"
#include "capture_api.h"
#include "loaded_driver.h"

namespace {

using drvtest::LoadedDriver;
using namespace systempc_test;

// The signals of the synthetic inputs 4 to 7, at a time in nanoseconds.
constexpr int64_t kPeriod[4] = {20000000, 1000000, 100000000, 10000000000};

int64_t wrap(int64_t t, int64_t p) { return ((t % p) + p) % p; }

double signal(int ch, int64_t t) {
  const double two_pi = 6.283185307179586476925286766559;
  const int64_t p = wrap(t, kPeriod[ch - 4]);
  switch (ch) {
    case 4: return sin(two_pi * (double)p / 20000000.0);
    case 5: return p < 500000 ? 1.0 : -1.0;
    case 6: {
      // RC in its steady state: charging for 50 ms, discharging for 50 ms.
      const double a = exp(-50000000.0 / 10000000.0);
      const double high = 1.0 / (1.0 + a), low = a * high;
      if (p < 50000000) return 1.0 - (1.0 - low) * exp(-(double)p / 10000000.0);
      return high * exp(-(double)(p - 50000000) / 10000000.0);
    }
    case 7: return exp(-(double)p / 2000000000.0) * cos(two_pi * (double)p / 500000000.0);
  }
  return NAN;
}

// The grid phase T (a multiple of dt in [0, period)) for which every
// sample i is the signal at T + (i - pre) dt, or -1 when there is none.
int64_t phase(const Block& b, int ch, int64_t dt, int32_t pre) {
  for (int64_t T = 0; T < kPeriod[ch - 4]; T += dt) {
    int32_t i = 0;
    while (i < b.n && b.v[i] == stored(signal(ch, T + (i - pre) * dt))) ++i;
    if (i == b.n) return T;
  }
  return -1;
}

using systempc_test::Build;

class SystemPcCapture : public systempc_test::LoadedBuild {
 protected:
  void SetUp() override {
    LoadedBuild::SetUp();
    if (HasFatalFailure()) return;
    c_ = api(*drv_, "c");
    ASSERT_TRUE(c_.lim && c_.debut && c_.etat && c_.lire && c_.arret);
  }
  const Api& c() const { return c_; }

 private:
  Api c_{};
};

TEST_P(SystemPcCapture, Limits) {
  for (int32_t n = 1; n <= 4; ++n) {
    double shortest = 0.0;
    int32_t most = 0;
    EXPECT_EQ(c().lim(n, &shortest, &most), DV_ACQ_OK) << n;
    EXPECT_EQ(shortest, 1e-5) << n;
    EXPECT_EQ(most, 100000) << n;
  }
  EXPECT_EQ(c().lim(2, nullptr, nullptr), DV_ACQ_OK) << "null pointers are not written";
  for (int32_t n : {0, 5, -1}) {
    double shortest = 7.0;
    int32_t most = 7;
    EXPECT_EQ(c().lim(n, &shortest, &most), DV_ACQ_ERR_CANAL) << n;
    EXPECT_EQ(shortest, 7.0) << "nothing written for " << n;
    EXPECT_EQ(most, 7);
  }
}

// Each refused start leaves the driver idle, with nothing readable.
TEST_P(SystemPcCapture, RefusedStarts) {
  struct Row {
    const char* what;
    std::vector<int32_t> channels;
    int32_t nch, count;
    double interval;
    int32_t trig, edge, pre, want;
  };
  const Row rows[] = {
      {"clock channel", {1}, 1, 100, 1e-4, 1, 0, 0, DV_ACQ_ERR_CANAL},
      {"memory channel", {3}, 1, 100, 1e-4, 3, 0, 0, DV_ACQ_ERR_CANAL},
      {"absent channel", {9}, 1, 100, 1e-4, 9, 0, 0, DV_ACQ_ERR_CANAL},
      {"repeated channel", {4, 4}, 2, 100, 1e-4, 4, 0, 0, DV_ACQ_ERR_CANAL},
      {"no channel", {4}, 0, 100, 1e-4, 4, 0, 0, DV_ACQ_ERR_CANAL},
      {"five channels", {4, 5, 6, 7, 4}, 5, 100, 1e-4, 4, 0, 0, DV_ACQ_ERR_CANAL},
      {"no sample", {4}, 1, 0, 1e-4, 4, 0, 0, DV_ACQ_ERR_NOMBRE},
      {"too many samples", {4}, 1, 100001, 1e-4, 4, 0, 0, DV_ACQ_ERR_NOMBRE},
      {"too short", {4}, 1, 100, 9e-6, 4, 0, 0, DV_ACQ_ERR_INTERVALLE},
      {"not a number", {4}, 1, 100, NAN, 4, 0, 0, DV_ACQ_ERR_INTERVALLE},
      {"negative", {4}, 1, 100, -1e-3, 4, 0, 0, DV_ACQ_ERR_INTERVALLE},
      {"unknown edge", {4}, 1, 100, 1e-4, 4, 3, 0, DV_ACQ_ERR_DECLENCHEMENT},
      {"trigger not captured", {4}, 1, 100, 1e-4, 5, DV_FRONT_MONTANT, 0, DV_ACQ_ERR_DECLENCHEMENT},
      {"pre-trigger = count", {4}, 1, 100, 1e-4, 4, DV_FRONT_MONTANT, 100,
       DV_ACQ_ERR_DECLENCHEMENT},
      {"negative pre-trigger", {4}, 1, 100, 1e-4, 4, DV_FRONT_DESCENDANT, -1,
       DV_ACQ_ERR_DECLENCHEMENT},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(c().debut(r.nch, r.channels.data(), r.count, r.interval, r.trig, r.edge, 0.0, r.pre,
                        1.0),
              r.want)
        << r.what;
    int32_t progress = -1;
    EXPECT_EQ(c().etat(&progress), DV_ACQ_REPOS) << r.what;
    EXPECT_EQ(progress, 0) << r.what;
    EXPECT_EQ(read(c(), 4, 10).n, -1) << r.what;
  }
  EXPECT_EQ(c().debut(1, nullptr, 100, 1e-4, 4, 0, 0.0, 0, 1.0), DV_ACQ_ERR_CANAL);
  // The shortest interval and the most samples themselves are accepted.
  const int32_t ch = 4;
  EXPECT_EQ(c().debut(1, &ch, 100000, 1e-5, 4, 0, 0.0, 0, 0.0), DV_ACQ_OK);
  EXPECT_EQ(c().debut(1, &ch, 10, 1e-3, 4, 0, 0.0, 0, 0.0), DV_ACQ_ERR_OCCUPE)
      << "one capture at a time";
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a few samples taken
  EXPECT_EQ(c().arret(), DV_ACQ_FINI);
  EXPECT_EQ(c().debut(1, &ch, 10, 1e-3, 4, 0, 0.0, 0, 0.0), DV_ACQ_OK) << "stopped: free again";
}

// Without a trigger, under each naming variant: four channels sampled at
// the same instants, the first sample at time 0.
TEST_P(SystemPcCapture, FreeRunningCaptureOfEveryChannel) {
  for (const char* v : {"", "std", "c"}) {
    const Api a = api(d(), v);
    const int32_t channels[4] = {4, 5, 6, 7};
    const int32_t count = 300;
    const int64_t dt = 100000;  // 100 µs
    ASSERT_EQ(a.debut(4, channels, count, 1e-4, 0, DV_FRONT_AUCUN, 0.0, 50, 0.0), DV_ACQ_OK) << v;
    int32_t progress = -1;
    EXPECT_EQ(wait_end(a, &progress), DV_ACQ_FINI) << v;
    EXPECT_EQ(progress, count) << v;
    int64_t T[4];
    for (int i = 0; i < 4; ++i) {
      const Block b = read(a, channels[i], count);
      ASSERT_EQ(b.n, count) << v << " channel " << channels[i];
      EXPECT_TRUE(times_on_grid(b, dt, 0)) << v << " pre-trigger is ignored without a trigger";
      T[i] = phase(b, channels[i], dt, 0);
      EXPECT_GE(T[i], 0) << v << " channel " << channels[i] << " is not its signal";
    }
    // One instant for all: each phase is the sine's modulo the period.
    EXPECT_EQ(T[1], T[0] % kPeriod[1]) << v;
    EXPECT_EQ(T[2] % kPeriod[0], T[0]) << v;
    EXPECT_EQ(T[3] % kPeriod[0], T[0]) << v;
    EXPECT_EQ(read(a, 3, count).n, -1) << v << " channel 3 was not captured";
  }
}

// The trigger: the sample at index `pre` is the first to cross the level,
// at time 0, and every sample is the signal at its time.
TEST_P(SystemPcCapture, TriggeredCaptures) {
  struct Row {
    int32_t trig;
    std::vector<int32_t> channels;
    int32_t edge;
    double level;
    int32_t count, pre;
    int64_t dt;
    int64_t want_phase;  // of the trigger channel, -1: not known in advance
  };
  const Row rows[] = {
      // 50 Hz sine, 0.1 ms, 2000 samples, rising at 0, 10 % before: the
      // trigger falls on the zero of the period.
      {4, {4}, DV_FRONT_MONTANT, 0.0, 2000, 200, 100000, 0},
      {4, {4, 6}, DV_FRONT_DESCENDANT, 0.5, 500, 250, 100000, -1},
      // The most samples at the shortest interval; no sample before it.
      {5, {5}, DV_FRONT_MONTANT, 0.0, 100000, 0, 10000, 0},
      {5, {5, 4}, DV_FRONT_DESCENDANT, 0.0, 400, 399, 10000, 500000},
      {6, {6}, DV_FRONT_MONTANT, 0.5, 1000, 500, 100000, -1},
      {7, {7, 5}, DV_FRONT_DESCENDANT, 0.0, 1000, 100, 1000000, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "trigger on " << r.trig << " level " << r.level
                                    << " edge " << r.edge << " count " << r.count);
    const double interval = (double)r.dt / 1e9;
    ASSERT_EQ(c().debut((int32_t)r.channels.size(), r.channels.data(), r.count, interval, r.trig,
                        r.edge, r.level, r.pre, 0.0),
              DV_ACQ_OK);
    ASSERT_EQ(wait_end(c()), DV_ACQ_FINI);
    const Block b = read(c(), r.trig, r.count);
    ASSERT_EQ(b.n, r.count);
    EXPECT_TRUE(times_on_grid(b, r.dt, r.pre));
    const double at = b.v[r.pre];
    const double before = r.pre > 0 ? b.v[r.pre - 1] : signal(r.trig, phase(b, r.trig, r.dt, r.pre) - r.dt);
    if (r.edge == DV_FRONT_MONTANT) {
      EXPECT_LT(before, r.level);
      EXPECT_GE(at, r.level);
    } else {
      EXPECT_GT(before, r.level);
      EXPECT_LE(at, r.level);
    }
    const int64_t T = phase(b, r.trig, r.dt, r.pre);
    EXPECT_GE(T, 0) << "not the signal";
    if (r.want_phase >= 0) {
      EXPECT_EQ(T, r.want_phase);
    }
    for (int32_t other : r.channels) {
      if (other == r.trig) continue;
      const Block o = read(c(), other, r.count);
      ASSERT_EQ(o.n, r.count);
      EXPECT_TRUE(times_on_grid(o, r.dt, r.pre));
      EXPECT_GE(phase(o, other, r.dt, r.pre), 0) << "channel " << other;
    }
  }
}

// A level never reached: the time-out starts the capture, which ends as
// such, its pre-trigger samples before the chosen sample.
TEST_P(SystemPcCapture, TimeOutStartsItAnyway) {
  const int32_t ch = 4, count = 500, pre = 100;
  ASSERT_EQ(c().debut(1, &ch, count, 1e-4, 4, DV_FRONT_MONTANT, 2.0, pre, 1.0), DV_ACQ_OK);
  int32_t progress = -1;
  EXPECT_EQ(c().etat(&progress), DV_ACQ_ATTENTE) << "it waits for the time-out first";
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(wait_end(c(), &progress), DV_ACQ_FINI_DELAI);
  EXPECT_EQ(progress, count);
  const Block b = read(c(), 4, count);
  ASSERT_EQ(b.n, count);
  EXPECT_TRUE(times_on_grid(b, 100000, pre));
  EXPECT_GE(phase(b, 4, 100000, pre), 0);
  EXPECT_EQ(c().arret(), DV_ACQ_FINI_DELAI) << "a finished capture stays as it is";
  EXPECT_EQ(read(c(), 4, count).n, count);
}

// Stopped while waiting, nothing is kept; stopped while sampling, what was
// sampled is kept and readable.
TEST_P(SystemPcCapture, Stop) {
  const int32_t ch[2] = {6, 5};
  ASSERT_EQ(c().debut(2, ch, 1000, 1e-4, 5, DV_FRONT_MONTANT, 5.0, 10, 0.0), DV_ACQ_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int32_t progress = -1;
  EXPECT_EQ(c().etat(&progress), DV_ACQ_ATTENTE) << "no time-out: it waits for ever";
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(read(c(), 6, 10).n, -1);
  EXPECT_EQ(c().arret(), DV_ACQ_REPOS);
  EXPECT_EQ(c().etat(&progress), DV_ACQ_REPOS);
  EXPECT_EQ(read(c(), 6, 10).n, -1);

  // 100 000 samples of 100 µs take 10 s; stop it after a few.
  ASSERT_EQ(c().debut(2, ch, 100000, 1e-4, 0, DV_FRONT_AUCUN, 0.0, 0, 0.0), DV_ACQ_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int32_t during = -1;
  EXPECT_EQ(c().etat(&during), DV_ACQ_CAPTURE);
  EXPECT_GT(during, 0);
  EXPECT_LT(during, 100000);
  EXPECT_EQ(c().arret(), DV_ACQ_FINI);
  int32_t kept = -1;
  EXPECT_EQ(c().etat(&kept), DV_ACQ_FINI);
  EXPECT_GE(kept, during);
  EXPECT_LT(kept, 100000);
  for (int32_t channel : ch) {
    const Block b = read(c(), channel, 100000);
    ASSERT_EQ(b.n, kept);
    EXPECT_TRUE(times_on_grid(b, 100000, 0));
    EXPECT_GE(phase(b, channel, 100000, 0), 0) << channel;
    EXPECT_TRUE(std::isnan(b.v[kept])) << "nothing written past the samples kept";
  }
}

// Reading back: at most `max` written, the count returned, null arrays,
// channel numbers at the build's width.
TEST_P(SystemPcCapture, ReadingBack) {
  const int32_t w = GetParam().width;
  const int32_t ch = w + 5;  // channel 5
  ASSERT_EQ(c().debut(1, &ch, 50, 1e-4, w + 5, DV_FRONT_MONTANT, 0.0, 5, 0.0), DV_ACQ_OK);
  EXPECT_EQ(wait_end(c()), DV_ACQ_FINI);
  const Block all = read(c(), 5, 50);
  ASSERT_EQ(all.n, 50);
  const Block part = read(c(), 5, 20);
  EXPECT_EQ(part.n, 50) << "the whole count, even when fewer are written";
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(part.t[i], all.t[i]);
    EXPECT_EQ(part.v[i], all.v[i]);
  }
  std::vector<double> values(50, NAN);
  EXPECT_EQ(c().lire(2 * w + 5, nullptr, values.data(), 50), 50);
  EXPECT_EQ(values, all.v);
  EXPECT_EQ(c().lire(5, nullptr, nullptr, 50), 50);
  EXPECT_EQ(all.t[5], 0.0);
  EXPECT_EQ(all.v[5], 1.0) << "the square's rising edge";
  EXPECT_EQ(all.v[4], -1.0);
}

// A program-timed read of a synthetic input gives its signal at the
// driver's clock: within the signal's range, and the square is +-1.
TEST_P(SystemPcCapture, ProgramTimedReads) {
  const double a = exp(-5.0), high = 1.0 / (1.0 + a), low = a * high;
  for (int i = 0; i < 50; ++i) {
    const double sine = d().call_d("cead", 4), square = d().call_d("cead", 5);
    const double rc = d().call_d("ead", 6), damped = d().call_d("stdead", 7);
    EXPECT_LE(fabs(sine), 1.0);
    EXPECT_TRUE(square == 1.0 || square == -1.0) << square;
    EXPECT_GE(rc, low - 1e-12);
    EXPECT_LE(rc, high + 1e-12);
    EXPECT_LE(fabs(damped), 1.0);
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  const double square = d().call_x("eadouble", 4.6);
  EXPECT_TRUE(square == 1.0 || square == -1.0) << "4.6 is channel 5: " << square;
}

INSTANTIATE_TEST_SUITE_P(Builds, SystemPcCapture, testing::ValuesIn(systempc_test::kBuilds),
                         systempc_test::build_name);

}  // namespace
