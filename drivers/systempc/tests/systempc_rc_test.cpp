// The PC-system driver's binary output 1 and the RC circuit it drives
// (ead 8, 5 V, tau = 10 ms), both Linux builds, through the exported names:
// the output set and read back, the capacitor's voltage on the driver's
// clock, and the output switched at a capture's trigger sample
// (acqsortie), where every sample of the step is checked exactly against
// 5 (1 - e^(-t/tau)) and V e^(-t/tau).
#include <math.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builds.h"
#include "capture_api.h"
#include "dravilo_driver.h"
#include "loaded_driver.h"

namespace {

using namespace systempc_test;

constexpr int32_t kRc = 8;      // "RC commandé par SB1"
constexpr double kTau = 1e7;    // ns
constexpr double kVolts = 5.0;

// The driver's formulas, from the voltage v0 at a change of the output, at
// t_ns after it.
double rise(double v0, int64_t t_ns) {
  return stored(v0 + (kVolts - v0) * (1.0 - exp(-(double)t_ns / kTau)));
}
double fall(double v0, int64_t t_ns) { return stored(v0 * exp(-(double)t_ns / kTau)); }

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The rows of ead 8 from the trigger row `pre` on follow the step to
// `level` from the voltage at that row; every row before it is `before`
// (NAN: not checked).
::testing::AssertionResult step_at(const Block& b, int32_t pre, int64_t dt, int level,
                                   double before = NAN) {
  if (b.n <= pre) return ::testing::AssertionFailure() << b.n << " samples";
  if (!isnan(before))
    for (int32_t i = 0; i < pre; ++i)
      if (b.v[i] != before)
        return ::testing::AssertionFailure() << "row " << i << " before the trigger is " << b.v[i];
  const double v0 = b.v[pre];
  for (int32_t i = pre; i < b.n; ++i) {
    const int64_t t = (i - pre) * dt;
    const double want = level ? rise(v0, t) : fall(v0, t);
    if (b.v[i] != want)
      return ::testing::AssertionFailure()
             << "row " << i << " (t = " << t << " ns) is " << b.v[i] << ", want " << want;
  }
  return ::testing::AssertionSuccess();
}

class SystemPcRc : public LoadedBuild {
 protected:
  void SetUp() override {
    LoadedBuild::SetUp();
    if (HasFatalFailure()) return;
    bind();
  }
  // A fresh copy of the library: output 1 at 0 and the capacitor empty.
  void reload() {
    drv_ = std::make_unique<drvtest::LoadedDriver>(drvtest::stage_path(GetParam().file),
                                                   GetParam().ansi, true);
    ASSERT_TRUE(drv_->ok()) << drv_->error();
    bind();
  }
  void bind() {
    c_ = api(*drv_, "c");
    sortie_ = drv_->fn<dv_cacqsortie_fn>("cacqsortie");
    ASSERT_TRUE(c_.debut && c_.etat && c_.lire && c_.arret && sortie_);
  }
  const Api& c() const { return c_; }
  int32_t sortie(int32_t output, int32_t level) { return sortie_(output, level); }
  int32_t rsb1() { return d().call_i("crsb", 1); }
  // A capture with no trigger of `count` samples `dt` ns apart, to its end.
  Block free_capture(std::vector<int32_t> channels, int32_t count, int64_t dt) {
    Block b;
    const int32_t r = c().debut((int32_t)channels.size(), channels.data(), count, (double)dt / 1e9,
                                0, DV_FRONT_AUCUN, 0.0, 0, 0.0);
    EXPECT_EQ(r, DV_ACQ_OK);
    if (r != DV_ACQ_OK) return b;
    EXPECT_EQ(wait_end(c()), DV_ACQ_FINI);
    return read(c(), kRc, count);
  }

 private:
  Api c_{};
  drvtest::DriverFn<dv_cacqsortie_fn> sortie_;
};

// sb(1, v) under each of its names sets the output (any v but 0 is 1, v at
// the build's width, the channel wrapping at it); every rsb name reads it
// back. Output 0 and the SB0 analog output leave it alone.
TEST_P(SystemPcRc, OutputOneSetAndReadBack) {
  const int32_t w = GetParam().width;
  const bool ansi = GetParam().ansi;
  for (const char* v : {"", "std", "c"}) EXPECT_EQ(d().call_i(std::string(v) + "rsb", 1), 0) << v;
  struct Row {
    const char* what;
    const char* fn;
    double ch, value;
    int want;
  };
  const Row rows[] = {
      {"stdsb", "stdsb", 1, 1, 1},
      {"csb 0", "csb", 1, 0, 0},
      {"csb 7", "csb", 1, 7, 1},
      {"stdsb 0", "stdsb", 1, 0, 0},
      {"sb 256 (0 at 8 bits)", "csb", 1, 256, ansi ? 0 : 1},
      {"stdsb 0", "stdsb", 1, 0, 0},
      {"channel wraps", "csb", 1.0 + w, 1, 1},
      {"sb(0) is not output 1", "csb", 0, 0, 1},
      {"sbdouble 0", "sbdouble", 1, 0, 0},
      {"stdsbdouble 0.6", "stdsbdouble", 1.4, 0.6, 1},
      {"csbdouble 0.4", "csbdouble", 0.6, 0.4, 0},
      {"sbdouble 2", "sbdouble", 1, 2, 1},
  };
  for (const Row& r : rows) {
    const std::string f = r.fn;
    const bool dbl = f.find("double") != std::string::npos;
    const double ret = dbl ? d().call_xx(f, r.ch, r.value)
                           : (double)d().call_ii(f, (int32_t)r.ch, (int32_t)r.value);
    EXPECT_EQ(ret, 0.0) << r.what;
    for (const char* v : {"", "std", "c"}) {
      EXPECT_EQ(d().call_i(std::string(v) + "rsb", 1), r.want) << r.what << " " << v;
      EXPECT_EQ(d().call_x(std::string(v) + "rsbdouble", 1.0), r.want) << r.what << " " << v;
      EXPECT_EQ(d().call_i(std::string(v) + "rsb", 0), 0) << r.what << ": output 0 reads 0";
    }
  }
  EXPECT_EQ(d().call_id("sad", 0, 0.0), 0.0);
  EXPECT_EQ(rsb1(), 1) << "sad(0) drives output 0 only";
  EXPECT_EQ(d().call_i("crsb", 2), 0);
}

// ead 8 is 0 V until output 1 first rises; then the charge and the
// discharge on the driver's clock, which is the monotonic clock: each
// reading lies between the values the formula gives for the shortest and
// the longest time that can have passed since the change.
TEST_P(SystemPcRc, ProgramTimedReadsFollowTheOutput) {
  for (const char* v : {"", "std", "c"}) EXPECT_EQ(d().call_d(std::string(v) + "ead", kRc), 0.0);
  EXPECT_EQ(d().call_x("eadouble", 8.0), 0.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(d().call_d("cead", kRc), 0.0) << "nothing charges it but output 1";

  const double slack = 1e-12;
  const int64_t a = now_ns();
  d().call_ii("csb", 1, 1);
  const int64_t b = now_ns();
  double last = 0.0;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t c0 = now_ns();
    const double v = d().call_d("cead", kRc);
    const int64_t c1 = now_ns();
    EXPECT_GE(v, rise(0.0, c0 - b) - slack) << i;
    EXPECT_LE(v, rise(0.0, c1 - a) + slack) << i;
    EXPECT_GT(v, last) << "charging";
    last = v;
  }
  EXPECT_LT(last, kVolts);

  const int64_t f0 = now_ns();
  d().call_ii("stdsb", 1, 0);
  const int64_t f1 = now_ns();
  // The voltage at the fall: at least the last reading, at most what the
  // charge can have reached by the end of the call.
  const double hi = rise(0.0, f1 - a), lo = std::max(last, rise(0.0, f0 - b));
  double prev = hi;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t c0 = now_ns();
    const double v = d().call_d("ead", kRc);
    const int64_t c1 = now_ns();
    EXPECT_GE(v, fall(lo, c1 - f0) - slack) << i;
    EXPECT_LE(v, fall(hi, c0 - f1) + slack) << i;
    EXPECT_LT(v, prev) << "discharging";
    prev = v;
  }
}

// acqsortie under its three names: output 1 at level 0 or 1, and -1 (none,
// whatever the level); everything else is refused, the output number
// taken whole.
TEST_P(SystemPcRc, OutputAtTheTriggerRefusals) {
  const int32_t w = GetParam().width;
  struct Row {
    int32_t output, level, want;
  };
  const Row rows[] = {
      {1, 1, DV_ACQ_OK},          {1, 0, DV_ACQ_OK},           {-1, 0, DV_ACQ_OK},
      {-1, 7, DV_ACQ_OK},         {0, 1, DV_ACQ_ERR_CANAL},    {0, 0, DV_ACQ_ERR_CANAL},
      {2, 1, DV_ACQ_ERR_CANAL},   {-2, 1, DV_ACQ_ERR_CANAL},   {1, 2, DV_ACQ_ERR_CANAL},
      {1, -1, DV_ACQ_ERR_CANAL},  {w + 1, 1, DV_ACQ_ERR_CANAL}, {INT32_MIN, 0, DV_ACQ_ERR_CANAL},
      {INT32_MAX, 1, DV_ACQ_ERR_CANAL},
  };
  for (const char* v : {"", "std", "c"}) {
    auto f = d().fn<dv_cacqsortie_fn>(std::string(v) + "acqsortie");
    ASSERT_TRUE(f) << v;
    for (const Row& r : rows)
      EXPECT_EQ(f(r.output, r.level), r.want) << v << "acqsortie(" << r.output << ", " << r.level
                                              << ")";
  }
  // A refusal changes nothing: the setting made before it holds.
  ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
  EXPECT_EQ(sortie(0, 1), DV_ACQ_ERR_CANAL);
  EXPECT_EQ(sortie(1, 3), DV_ACQ_ERR_CANAL);
  EXPECT_EQ(rsb1(), 0) << "acqsortie itself switches nothing";
  const Block b = free_capture({kRc}, 100, 100000);
  EXPECT_TRUE(step_at(b, 0, 100000, 1));
  EXPECT_EQ(b.v[0], 0.0);
  EXPECT_EQ(rsb1(), 1) << "the output keeps its level after the capture";
  EXPECT_EQ(d().call_i("crsb", 0), 0) << "output 0 is never set";
}

// The step starts at the trigger sample, t = 0: the first sample with no
// trigger, the crossing of an edge on another channel, the sample the
// time-out chose. From a fresh load every row before it is 0 V, and every
// row from it on is exactly 5 (1 - e^(-t/tau)).
TEST_P(SystemPcRc, StepStartsAtTheTriggerSample) {
  struct Row {
    const char* what;
    std::vector<int32_t> channels;
    int32_t count;
    int64_t dt;
    int32_t trig, edge;
    double level;
    int32_t pre;
    double timeout;
    int32_t want_state;
  };
  const Row rows[] = {
      {"no trigger", {kRc}, 500, 100000, 0, DV_FRONT_AUCUN, 0.0, 0, 0.0, DV_ACQ_FINI},
      {"no trigger, pre-trigger ignored", {5, kRc}, 200, 10000, 0, DV_FRONT_AUCUN, 0.0, 50, 0.0,
       DV_ACQ_FINI},
      {"rising edge of the sine", {4, kRc}, 1000, 100000, 4, DV_FRONT_MONTANT, 0.0, 100, 0.0,
       DV_ACQ_FINI},
      {"falling edge of the square", {kRc, 5}, 400, 10000, 5, DV_FRONT_DESCENDANT, 0.0, 30, 0.0,
       DV_ACQ_FINI},
      {"time-out", {4, kRc}, 300, 100000, 4, DV_FRONT_MONTANT, 2.0, 50, 0.2, DV_ACQ_FINI_DELAI},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reload();
    if (HasFatalFailure()) return;
    ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
    ASSERT_EQ(c().debut((int32_t)r.channels.size(), r.channels.data(), r.count,
                        (double)r.dt / 1e9, r.trig, r.edge, r.level, r.pre, r.timeout),
              DV_ACQ_OK);
    ASSERT_EQ(wait_end(c()), r.want_state);
    const int32_t pre = r.edge == DV_FRONT_AUCUN ? 0 : r.pre;
    const Block b = read(c(), kRc, r.count);
    ASSERT_EQ(b.n, r.count);
    EXPECT_TRUE(times_on_grid(b, r.dt, pre));
    EXPECT_TRUE(step_at(b, pre, r.dt, 1, 0.0));
    EXPECT_EQ(b.v[pre], 0.0);
    EXPECT_GT(b.v[pre + 1], 0.0);
    EXPECT_EQ(rsb1(), 1);
    if (r.edge != DV_FRONT_AUCUN && r.want_state == DV_ACQ_FINI) {
      const Block t = read(c(), r.trig, r.count);
      ASSERT_EQ(t.n, r.count);
      if (r.edge == DV_FRONT_MONTANT) {
        EXPECT_LT(t.v[pre - 1], r.level);
        EXPECT_GE(t.v[pre], r.level);
      } else {
        EXPECT_GT(t.v[pre - 1], r.level);
        EXPECT_LE(t.v[pre], r.level);
      }
    }
  }
}

// A fall at the trigger from where the charge has got to, then a rise
// from where the discharge has got to: each step starts from the voltage
// at its trigger sample and follows the formula exactly; before the
// trigger the capacitor goes on as the output had left it.
TEST_P(SystemPcRc, FallAndRiseFromTheVoltageReached) {
  const int64_t dt = 100000;
  ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
  const Block first = free_capture({kRc}, 100, dt);  // 10 ms of charge
  ASSERT_TRUE(step_at(first, 0, dt, 1, 0.0));

  ASSERT_EQ(sortie(1, 0), DV_ACQ_OK);
  const int32_t ch[2] = {4, kRc};
  const int32_t pre = 20;
  ASSERT_EQ(c().debut(2, ch, 200, 1e-4, 4, DV_FRONT_MONTANT, 0.0, pre, 0.0), DV_ACQ_OK);
  ASSERT_EQ(wait_end(c()), DV_ACQ_FINI);
  const Block second = read(c(), kRc, 200);
  ASSERT_EQ(second.n, 200);
  EXPECT_GT(second.v[0], first.v[99]) << "still charging before the trigger";
  for (int32_t i = 1; i <= pre; ++i) EXPECT_GT(second.v[i], second.v[i - 1]) << i;
  EXPECT_LT(second.v[pre], kVolts);
  EXPECT_TRUE(step_at(second, pre, dt, 0));
  EXPECT_EQ(rsb1(), 0);

  ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
  const Block third = free_capture({kRc}, 300, dt);
  ASSERT_EQ(third.n, 300);
  EXPECT_LT(third.v[0], second.v[199]) << "discharged further meanwhile";
  EXPECT_GT(third.v[0], 0.0);
  EXPECT_TRUE(step_at(third, 0, dt, 1));
  EXPECT_EQ(rsb1(), 1);
}

// The setting goes with one capture that starts: the next one switches
// nothing; a start that is refused keeps it; -1 cancels it; a capture
// stopped before its trigger uses it up without switching.
TEST_P(SystemPcRc, SettingIsUsedByOneCaptureOnly) {
  const int64_t dt = 100000;
  {
    SCOPED_TRACE("the next capture");
    ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
    ASSERT_TRUE(step_at(free_capture({kRc}, 50, dt), 0, dt, 1, 0.0));
    d().call_ii("csb", 1, 0);
    const Block b = free_capture({kRc}, 100, dt);
    ASSERT_EQ(b.n, 100);
    for (int32_t i = 1; i < b.n; ++i) EXPECT_LT(b.v[i], b.v[i - 1]) << "discharging, row " << i;
    EXPECT_EQ(rsb1(), 0);
  }
  {
    SCOPED_TRACE("a refused start");
    reload();
    ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
    const int32_t absent = 9;
    EXPECT_EQ(c().debut(1, &absent, 50, 1e-4, 0, DV_FRONT_AUCUN, 0.0, 0, 0.0), DV_ACQ_ERR_CANAL);
    EXPECT_EQ(rsb1(), 0);
    EXPECT_TRUE(step_at(free_capture({kRc}, 50, dt), 0, dt, 1, 0.0));
  }
  {
    SCOPED_TRACE("cancelled");
    reload();
    ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
    ASSERT_EQ(sortie(-1, 0), DV_ACQ_OK);
    const Block b = free_capture({kRc}, 50, dt);
    ASSERT_EQ(b.n, 50);
    EXPECT_EQ(b.v, std::vector<double>(50, 0.0));
    EXPECT_EQ(rsb1(), 0);
  }
  {
    SCOPED_TRACE("stopped while waiting");
    reload();
    ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
    const int32_t ch[2] = {4, kRc};
    ASSERT_EQ(c().debut(2, ch, 50, 1e-4, 4, DV_FRONT_MONTANT, 5.0, 5, 0.0), DV_ACQ_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c().arret(), DV_ACQ_REPOS);
    EXPECT_EQ(rsb1(), 0);
    const Block b = free_capture({kRc}, 50, dt);
    ASSERT_EQ(b.n, 50);
    EXPECT_EQ(b.v, std::vector<double>(50, 0.0));
    EXPECT_EQ(rsb1(), 0);
  }
}

// Stopped while sampling, the samples kept hold the step from row 0.
TEST_P(SystemPcRc, StoppedWhileSamplingKeepsTheStep) {
  ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
  ASSERT_EQ(c().debut(1, &kRc, 100000, 1e-4, 0, DV_FRONT_AUCUN, 0.0, 0, 0.0), DV_ACQ_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c().arret(), DV_ACQ_FINI);
  const Block b = read(c(), kRc, 100000);
  ASSERT_GT(b.n, 0);
  ASSERT_LT(b.n, 100000);
  EXPECT_TRUE(step_at(b, 0, 100000, 1));
  EXPECT_EQ(b.v[0], 0.0);
  EXPECT_EQ(rsb1(), 1);
}

// sb(1) after a trigger that the driver has not been asked about yet: the
// switch at the trigger comes first, the sb after it, so the captured step
// is whole and the output ends at sb's level.
TEST_P(SystemPcRc, SbAfterAnUnseenTriggerComesAfterTheSwitch) {
  ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
  const int32_t ch[2] = {4, kRc};
  ASSERT_EQ(c().debut(2, ch, 100, 1e-5, 4, DV_FRONT_MONTANT, 0.0, 10, 0.0), DV_ACQ_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a rising zero has passed
  d().call_ii("csb", 1, 0);
  EXPECT_EQ(rsb1(), 0);
  ASSERT_EQ(wait_end(c()), DV_ACQ_FINI);
  const Block b = read(c(), kRc, 100);
  EXPECT_TRUE(step_at(b, 10, 10000, 1, 0.0));
  EXPECT_GT(d().call_d("cead", kRc), 0.0) << "discharging from what the step reached";
}

// Output 1 changed more often than the driver remembers changes for: the
// old ones are forgotten, the voltage now stays what the recent changes
// make it, and a step at a trigger afterwards is exact.
TEST_P(SystemPcRc, ManyChangesAreForgottenWithoutHarm) {
  for (int i = 0; i < 70000; ++i) d().call_ii("csb", 1, (i + 1) % 2);
  EXPECT_EQ(rsb1(), 0);
  const double v = d().call_d("cead", kRc);
  EXPECT_GE(v, 0.0);
  EXPECT_LT(v, kVolts);
  ASSERT_EQ(sortie(1, 1), DV_ACQ_OK);
  const Block b = free_capture({kRc}, 200, 100000);
  EXPECT_LE(b.v[0], v) << "discharging until the trigger";
  EXPECT_TRUE(step_at(b, 0, 100000, 1));
  EXPECT_EQ(rsb1(), 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, SystemPcRc, testing::ValuesIn(systempc_test::kBuilds),
                         systempc_test::build_name);

}  // namespace
