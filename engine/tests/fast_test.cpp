// Fast captures: the program-timed sampler's deadlines, skipping and rate
// on an injected nanosecond clock, its trigger, and both kinds of capture
// through the threaded engine with drivers in memory, and a board-timed
// one whose test driver hands its samples over as they come.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace dravilo {
namespace {

// A clock that moves only by sleeps (plus a wake-up latency) and reads.
struct FakeNs : NsClock {
  int64_t now = 1000000000;
  int64_t wake = 0;
  int64_t now_ns() override { return now; }
  void sleep_until_ns(int64_t t) override { now = std::max(now, t) + wake; }
};

// The worker's program-timed loop on the fake clock: each read of the
// three slots takes `cost` ns. Gives the samples delivered.
std::vector<FastSample> run(ProgramSampler& s, FakeNs& clock, int64_t cost,
                            std::function<double(int)> value = [](int n) { return double(n); }) {
  std::vector<FastSample> out;
  int n = 0;
  while (!s.finished()) {
    clock.sleep_until_ns(s.earliest_read_ns());
    s.skip_missed(clock.now);
    if (clock.now < s.earliest_read_ns()) continue;
    const int64_t t0 = clock.now;
    clock.now += cost;
    const double x[3] = {value(n++), 0, 0};
    const bool read[3] = {true, false, false};
    s.record(t0, clock.now, x, read, clock.now, out);
  }
  return out;
}

FastRequest request(double interval_s, int32_t count, int32_t edge = DV_FRONT_AUCUN,
                    double level = 0, int32_t pre = 0) {
  FastRequest r;
  r.interval_s = interval_s;
  r.count = count;
  r.edge = edge;
  r.level = level;
  r.pretrigger = pre;
  return r;
}

TEST(ProgramSampler, DeadlinesSkippingAndRate) {
  const struct {
    const char* name;
    int64_t step_us, cost_us, wake_us;
    double rate;          // achieved, per second; 0: between half and all of it
    bool skips;
  } cases[] = {
      {"on time", 1000, 10, 50, 1000.0, false},
      {"reads take most of the step", 1000, 600, 0, 1000.0, false},
      {"reads longer than the step", 1000, 2500, 0, 400.0, true},
      {"slow wake-ups", 10000, 5, 3000, 100.0, false},
      {"wake-ups later than half a step", 1000, 5, 700, 0.0, true},
  };
  for (const auto& c : cases) {
    FakeNs clock;
    clock.wake = c.wake_us * 1000;
    const int64_t start = clock.now;
    ProgramSampler s(request(c.step_us * 1e-6, 200), start);
    const std::vector<FastSample> out = run(s, clock, c.cost_us * 1000);
    ASSERT_EQ(out.size(), 200u) << c.name;
    const FastStatus st = s.status();
    EXPECT_EQ(st.phase, FastPhase::done);
    EXPECT_NEAR(st.requested_rate, 1e6 / double(c.step_us), 1e-6) << c.name;
    if (c.rate > 0)
      EXPECT_NEAR(st.achieved_rate, c.rate, c.rate * 0.01) << c.name;
    else  // late wake-ups: slower, never faster than asked
      EXPECT_TRUE(st.achieved_rate > 0.5 * st.requested_rate &&
                  st.achieved_rate < st.requested_rate) << c.name << " " << st.achieved_rate;
    EXPECT_EQ(st.skipped > 0, c.skips) << c.name;
    for (size_t i = 1; i < out.size(); ++i) {
      // Never bunched: at least half a step apart, and no faster than the reads.
      const double gap = out[i].t - out[i - 1].t;
      EXPECT_GE(gap, 0.5 * c.step_us * 1e-6) << c.name << " " << i;
      EXPECT_GE(gap, c.cost_us * 1e-6 - 1e-12) << c.name << " " << i;
    }
    // Stamped at the middle of the reads: on time, late by the wake-up and
    // half the read.
    if (!c.skips) {
      for (const FastSample& f : out)
        EXPECT_NEAR(f.late_s, (c.wake_us + c.cost_us / 2.0) * 1e-6, 1e-9) << c.name;
    }
  }
}

TEST(ProgramSampler, TriggerKeepsThePretriggerSamplesAndStopWhileWaitingKeepsNothing) {
  // Values 0, 1, 2 ... cross 50.5 upward between samples 50 and 51.
  FakeNs clock;
  ProgramSampler s(request(0.001, 30, DV_FRONT_MONTANT, 50.5, 10), clock.now);
  const auto out = run(s, clock, 0);
  ASSERT_EQ(out.size(), 30u);
  EXPECT_EQ(out[10].x[0], 51.0);
  EXPECT_EQ(out[10].t, 0.0);
  EXPECT_NEAR(out[0].t, -0.010, 1e-12);
  EXPECT_NEAR(out[29].t, 0.019, 1e-12);

  // A falling edge that never comes: "stop" ends it with nothing kept.
  ProgramSampler never(request(0.001, 30, DV_FRONT_DESCENDANT, -1, 5), clock.now);
  std::vector<FastSample> none;
  for (int i = 0; i < 100; ++i) {
    const double x[3] = {double(i), 0, 0};
    const bool read[3] = {true, false, false};
    never.record(never.deadline_ns(), never.deadline_ns(), x, read, never.deadline_ns(), none);
  }
  EXPECT_EQ(never.status().phase, FastPhase::waiting);
  never.stop();
  EXPECT_TRUE(never.finished());
  EXPECT_TRUE(none.empty());

  // Stopped after the trigger: what was delivered stays.
  ProgramSampler some(request(0.001, 30), clock.now);
  std::vector<FastSample> kept;
  for (int i = 0; i < 7; ++i) {
    const double x[3] = {double(i), 0, 0};
    const bool read[3] = {true, false, false};
    some.record(some.deadline_ns(), some.deadline_ns(), x, read, some.deadline_ns(), kept);
  }
  some.stop();
  EXPECT_EQ(kept.size(), 7u);
  EXPECT_EQ(some.status().kept, 7);
}

// A level never crossed with a time-out: the sample the time-out reaches
// is taken as the trigger sample, the pre-trigger samples before it, and
// the status says the time-out started it; a crossing before the time-out
// is a trigger as usual.
TEST(ProgramSampler, TheTimeOutStartsTheCaptureAnyway) {
  const struct {
    const char* what;
    double level;
    double timeout_s;
    bool timed_out;
    double first_value;  // at t = 0
  } cases[] = {
      {"never crossed", 1e9, 0.050, true, 50.0},
      {"crossed first", 20.5, 0.050, false, 21.0},
  };
  for (const auto& c : cases) {
    FakeNs clock;
    FastRequest r = request(0.001, 30, DV_FRONT_MONTANT, c.level, 10);
    r.timeout_s = c.timeout_s;
    ProgramSampler s(r, clock.now);
    const auto out = run(s, clock, 0);
    ASSERT_EQ(out.size(), 30u) << c.what;
    EXPECT_EQ(out[10].t, 0.0) << c.what;
    EXPECT_EQ(out[10].x[0], c.first_value) << c.what;
    EXPECT_EQ(s.status().timed_out, c.timed_out) << c.what;
    EXPECT_EQ(s.status().phase, FastPhase::done) << c.what;
  }
}

// A driver in memory: reads give a counter; block capture with a scripted
// sequence of states.
struct MemoryHost : DriverHost {
  std::mutex m;
  std::atomic<int> reads{0};
  bool capture = false;
  int state_calls = 0;
  int stops = 0;
  int32_t started_count = 0;
  double started_interval = 0;
  std::vector<int32_t> started_channels;

  void* load(Slots& s, SlotId id, const std::string&) override {
    s[id].handle = this;
    s[id].loaded = true;
    return this;
  }
  double read_channel(const Slots&, SlotId, int32_t) override { return double(reads++); }
  void set_output(const Slots&, int32_t, double) override {}
  std::string input_name(const Slots&, SlotId, int32_t) override { return "v"; }
  std::string output_name(const Slots&, int32_t) override { return ""; }
  std::string title(const Slots&, SlotId) override { return "mem"; }
  std::string calibration(Slots&, const std::string&) override { return ""; }

  bool has_capture(const Slots&, SlotId) override { return capture; }
  // The output at the trigger: its calls and the capture starts in order,
  // with the thread that made each.
  bool trigger_output_ok = true;
  std::vector<std::string> calls;
  std::vector<std::thread::id> call_threads;
  bool has_trigger_output(const Slots&, SlotId) override { return capture; }
  int32_t trigger_output(const Slots&, SlotId, int32_t output, int32_t level) override {
    std::lock_guard<std::mutex> l(m);
    calls.push_back("sortie " + std::to_string(output) + "," + std::to_string(level));
    call_threads.push_back(std::this_thread::get_id());
    return output < 0 || trigger_output_ok ? DV_ACQ_OK : DV_ACQ_ERR_CANAL;
  }
  int32_t capture_start(const Slots&, SlotId, int32_t n, const int32_t* ch, int32_t count,
                        double interval, int32_t, int32_t, double, int32_t, double) override {
    std::lock_guard<std::mutex> l(m);
    calls.push_back("debut");
    call_threads.push_back(std::this_thread::get_id());
    started_channels.assign(ch, ch + n);
    started_count = count;
    started_interval = interval;
    state_calls = 0;
    return ch[0] == 9 ? DV_ACQ_ERR_CANAL : DV_ACQ_OK;
  }
  // Waiting, then capturing, then finished at the fourth look.
  int32_t capture_state(const Slots&, SlotId, int32_t* progress) override {
    std::lock_guard<std::mutex> l(m);
    const int k = ++state_calls;
    if (progress) *progress = k < 2 ? 0 : std::min(started_count, k * 10);
    if (stops > 0) return DV_ACQ_FINI;
    return k < 2 ? DV_ACQ_ATTENTE : k < 4 ? DV_ACQ_CAPTURE : DV_ACQ_FINI;
  }
  int32_t capture_read(const Slots&, SlotId, int32_t ch, double* t, double* v,
                       int32_t max) override {
    const int32_t held = stops > 0 ? 3 : started_count;
    for (int32_t i = 0; i < std::min(held, max); ++i) {
      if (t) t[i] = i * started_interval;
      if (v) v[i] = ch * 1000 + i;
    }
    return held;
  }
  int32_t capture_stop(const Slots&, SlotId) override {
    std::lock_guard<std::mutex> l(m);
    ++stops;
    return DV_ACQ_FINI;
  }
};

FastRequest request_with(const Slots& slots, double interval_s, int32_t count) {
  FastRequest r = request(interval_s, count);
  r.slots = slots;
  return r;
}

// Takes the engine's fast samples until the capture ends (10 s at most).
FastStatus drain(Engine& e, std::vector<FastSample>& out) {
  FastStatus st;
  for (int i = 0; i < 1000; ++i) {
    e.take_fast(0, out, st);
    if (st.phase == FastPhase::done || st.phase == FastPhase::failed) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return st;
}

TEST(FastEngine, ProgramTimedThroughTheWorkerMakesNoSweepsMeanwhile) {
  MemoryHost host;
  Slots slots;
  host.load(slots, SLOT_P, "");
  slots[SLOT_P].channel = 0;
  ThreadedEngine e(host, system_clock(), 20);
  e.set_plan(SweepPlan{slots});
  FastRequest r = request(0.002, 100);
  r.slots = slots;
  ASSERT_EQ(e.start_fast(r), DV_ACQ_OK);
  std::vector<FastSample> out;
  const FastStatus st = drain(e, out);
  ASSERT_EQ(st.phase, FastPhase::done);
  ASSERT_EQ(out.size(), 100u);
  // The reads were the capture's alone: sample i is read i of the capture.
  const double first = out[0].x[0];
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].x[0], first + double(i));
    if (i > 0) {
      EXPECT_GT(out[i].t, out[i - 1].t);
    }
  }
  EXPECT_GT(st.achieved_rate, 0.0);
  EXPECT_LE(st.achieved_rate, 500.0 * 1.05);
  // The sweeps come back afterwards.
  std::vector<Sweep> sweeps;
  for (int i = 0; i < 500 && sweeps.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    e.take_sweeps(system_clock().monotonic_ms(), sweeps);
  }
  EXPECT_FALSE(sweeps.empty());

  // Stopped early: the samples taken stay.
  ASSERT_EQ(e.start_fast(request_with(slots, 0.002, 100000)), DV_ACQ_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e.stop_fast();
  out.clear();
  const FastStatus stopped = drain(e, out);
  EXPECT_EQ(stopped.phase, FastPhase::done);
  EXPECT_GT(out.size(), 0u);
  EXPECT_LT(out.size(), 100000u);
  EXPECT_EQ(int32_t(out.size()), stopped.kept);
}

TEST(FastEngine, BoardTimedPollsReadsTheBlockAndPassesRefusalsOn) {
  MemoryHost host;
  host.capture = true;
  Slots slots;
  host.load(slots, SLOT_P, "");
  host.load(slots, SLOT_A, "");
  slots[SLOT_P].channel = 4;
  slots[SLOT_A].channel = 5;
  ThreadedEngine e(host, system_clock(), 20);
  FastRequest r = request(0.0001, 50);
  r.slots = slots;
  r.board = true;
  ASSERT_EQ(e.start_fast(r), DV_ACQ_OK);
  std::vector<FastSample> out;
  const FastStatus st = drain(e, out);
  ASSERT_EQ(st.phase, FastPhase::done);
  EXPECT_EQ(host.started_channels, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(host.started_interval, 0.0001);
  ASSERT_EQ(out.size(), 50u);
  EXPECT_EQ(out[7].x[SLOT_P], 4007.0);
  EXPECT_EQ(out[7].x[SLOT_A], 5007.0);
  EXPECT_FALSE(out[7].read[SLOT_S]);
  EXPECT_NEAR(out[7].t, 0.0007, 1e-12);

  slots[SLOT_P].channel = 9;  // refused: nothing starts
  r.slots = slots;
  EXPECT_EQ(e.start_fast(r), DV_ACQ_ERR_CANAL);
}

// The output at the trigger goes to the driver from the worker, right
// before the capture starts; a refused capture takes it back, a refused
// output starts nothing, and without a choice nothing is asked.
TEST(FastEngine, TriggerOutputIsSetByTheWorkerBeforeTheCapture) {
  MemoryHost host;
  host.capture = true;
  Slots slots;
  host.load(slots, SLOT_P, "");
  slots[SLOT_P].channel = 4;
  ThreadedEngine e(host, system_clock(), 20);
  FastRequest r = request_with(slots, 0.0001, 50);
  r.board = true;
  r.trigger_output = 2;
  r.output_level = 0;
  ASSERT_EQ(e.start_fast(r), DV_ACQ_OK);
  std::vector<FastSample> out;
  ASSERT_EQ(drain(e, out).phase, FastPhase::done);
  {
    std::lock_guard<std::mutex> l(host.m);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"sortie 2,0", "debut"}));
    for (const std::thread::id& id : host.call_threads) EXPECT_NE(id, std::this_thread::get_id());
    host.calls.clear();
  }

  r.slots[SLOT_P].channel = 9;  // the capture refused
  EXPECT_EQ(e.start_fast(r), DV_ACQ_ERR_CANAL);
  r.slots[SLOT_P].channel = 4;
  host.trigger_output_ok = false;  // the output refused
  EXPECT_EQ(e.start_fast(r), DV_ACQ_ERR_CANAL);
  r.trigger_output = -1;  // "aucune"
  ASSERT_EQ(e.start_fast(r), DV_ACQ_OK);
  ASSERT_EQ(drain(e, out).phase, FastPhase::done);
  std::lock_guard<std::mutex> l(host.m);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"sortie 2,0", "debut", "sortie -1,0",
                                                  "sortie 2,0", "debut"}));
}

// A driver that hands its samples over as they come (host/testdrivers/
// drv_flux.c, whose samples arrive when the test says): the worker passes
// them on while the capture runs, and the end brings only the rest, each
// sample once, both channels row by row.
TEST(FastEngine, BoardTimedSamplesAsTheyComeThroughTheWorker) {
  DriverHost& host = dynamic_host();
  Slots slots;
  const std::string file = std::string(HOST_TESTDRIVER_DIR) + "/drv_flux.so";
  host.load(slots, SLOT_P, file);
  host.load(slots, SLOT_A, file);
  ASSERT_TRUE(slots[SLOT_P].loaded);
  slots[SLOT_P].channel = 0;
  slots[SLOT_A].channel = 1;
  auto arrive = reinterpret_cast<void (*)(int32_t)>(dlsym(slots[SLOT_P].handle, "essai_arrivent"));
  ASSERT_NE(arrive, nullptr);
  ThreadedEngine e(host, system_clock(), 20);
  FastRequest r = request_with(slots, 0.001, 100);
  r.board = true;
  ASSERT_EQ(e.start_fast(r), DV_ACQ_OK);
  std::vector<FastSample> out;
  FastStatus st;
  arrive(30);
  for (int i = 0; i < 1000 && out.size() < 30; ++i) {
    e.take_fast(0, out, st);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(out.size(), 30u) << "handed over while it runs";
  EXPECT_EQ(st.phase, FastPhase::sampling);
  arrive(70);
  ASSERT_EQ(drain(e, out).phase, FastPhase::done);
  ASSERT_EQ(out.size(), 100u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].t, double(i) * 0.001, 1e-12) << i;
    EXPECT_EQ(out[i].x[SLOT_P], double(i)) << i;
    EXPECT_EQ(out[i].x[SLOT_A], 1000.0 + double(i)) << i;
  }
}

}  // namespace
}  // namespace dravilo
