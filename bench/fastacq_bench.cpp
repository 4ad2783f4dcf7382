// Fast captures, measured side by side:
//
//   FastProgramTimed/1000, /100   program-timed sampling of the
//                          demonstration driver's clock channel at 1 kHz
//                          and 100 Hz for 10 s through the engine's worker.
//                          Counters: late_median_us and late_p99_us (each
//                          sample's time, the middle of its read, against
//                          its deadline; targets under 200 us and 2 ms),
//                          bunched (samples closer than half a step to the
//                          previous one; target 0), skipped (deadlines
//                          missed), rate (samples per second obtained)
//   FastFormulas100k       the GUI side of a 100 000-sample capture: the
//                          three formulas of every sample into the lists,
//                          and the final redraw (target under 100 ms)
//   FastFormulasOnly100k   the formulas alone, 3 x 100 000 evaluations
//   FastLiveDrawing        a program-timed capture of the demonstration
//                          driver at 1 kHz for 4 s, drawn live as the
//                          event loop runs it: a frame every 40 ms, a tick
//                          every 250 ms. Counters: frames_per_s (images
//                          shown; target 25), longest_stall_ms (the
//                          longest frame or tick; target under 5 ms)
//   FastSave100k           a 100 000-sample capture with a 100 us step
//                          saved "(. TAB)" with its six-decimal times
//                          (target under 100 ms)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/commands.h"
#include "datafiles/table.h"
#include "app/dispatcher.h"
#include "engine/engine.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

void BM_FastProgramTimed(benchmark::State& state) {
  const std::string path = std::string(DRAVILO_STAGE_DIR) + "/drv_systempc.so";
  if (access(path.c_str(), R_OK) != 0) {
    state.SkipWithError("the demonstration driver is not staged");
    return;
  }
  const int rate = int(state.range(0));
  DriverHost& host = dynamic_host();
  Slots slots;
  host.load(slots, SLOT_P, path);
  slots[SLOT_P].channel = 1;  // "millisecondes"
  for (auto _ : state) {
    ThreadedEngine engine(host, system_clock());
    FastRequest r;
    r.slots = slots;
    r.interval_s = 1.0 / rate;
    r.count = rate * 10;
    engine.start_fast(r);
    std::vector<FastSample> samples;
    FastStatus st;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      engine.take_fast(0, samples, st);
      if (st.phase == FastPhase::done || st.phase == FastPhase::failed) break;
    }
    std::vector<double> late;
    late.reserve(samples.size());
    int bunched = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      late.push_back(samples[i].late_s * 1e6);
      if (i > 0 && samples[i].t - samples[i - 1].t < 0.5 * r.interval_s) ++bunched;
    }
    std::sort(late.begin(), late.end());
    auto at = [&](double q) { return late.empty() ? 0.0 : late[size_t(q * double(late.size() - 1))]; };
    state.counters["late_median_us"] = at(0.5);
    state.counters["late_p99_us"] = at(0.99);
    state.counters["late_max_us"] = late.empty() ? 0.0 : late.back();
    state.counters["bunched"] = bunched;
    state.counters["skipped"] = double(st.skipped);
    state.counters["rate"] = st.achieved_rate;
    state.counters["samples"] = double(samples.size());
  }
}
BENCHMARK(BM_FastProgramTimed)->Arg(1000)->Arg(100)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kSecond);

// An engine that hands over a whole prepared capture at once.
class PreparedEngine : public Engine {
 public:
  std::vector<FastSample> samples;
  void set_plan(const SweepPlan&) override {}
  void take_sweeps(int64_t, std::vector<Sweep>&) override {}
  SweepTexts texts() override { return {}; }
  void set_output(const Slots&, int32_t, double) override {}
  void pause() override {}
  void resume() override {}
  void take_fast(int64_t, std::vector<FastSample>& out, FastStatus& status) override {
    out = samples;
    status = FastStatus();
    status.phase = FastPhase::done;
    status.board = true;
    status.count = status.kept = int32_t(samples.size());
  }
};

// 100 000 samples of a sine on P and A and a ramp on S, 100 us apart.
std::vector<FastSample> capture_100k() {
  std::vector<FastSample> v(100000);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i].t = double(i) * 1e-4;
    v[i].x[0] = std::sin(2 * 3.14159265358979 * 50 * v[i].t);
    v[i].x[1] = std::cos(2 * 3.14159265358979 * 50 * v[i].t);
    v[i].x[2] = double(i) * 1e-5;
    v[i].read[0] = v[i].read[1] = v[i].read[2] = true;
  }
  return v;
}

// The slots of a capture on P, A and S, with formulas of a class's kind.
void three_slots(ProgramState& st) {
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S}) {
    st.slots[id].loaded = true;
    st.slots[id].handle = &st;
    st.slots[id].channel = 4;
  }
  st.quantities[SLOT_P].formula = "xp*5+2.5";
  st.quantities[SLOT_A].formula = "(xa-0.5)*2";
  st.quantities[SLOT_S].formula = "xs*1000";
}

void BM_FastFormulas100k(benchmark::State& state) {
  PreparedEngine engine;
  engine.samples = capture_100k();
  test::NoDriverHost host;
  test::ScriptedDialogs dialogs;
  test::FakeWindow window;
  FakeClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    ProgramState st;
    three_slots(st);
    App app{st, dialogs, window, host, clock, &engine};
    st.fast.running = true;
    st.fast.board = true;
    st.fast.engine = &engine;
    st.fast.count = 100000;
    state.ResumeTiming();
    fast_capture_tick(app);
    benchmark::DoNotOptimize(st.lists[LIST_S].back());
  }
}
BENCHMARK(BM_FastFormulas100k)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The formulas alone: the evaluator's three calls per sample, as the tick
// makes them.
void BM_FastFormulasOnly100k(benchmark::State& state) {
  const std::vector<FastSample> samples = capture_100k();
  ProgramState st;
  three_slots(st);
  for (auto _ : state) {
    double sum = 0;
    for (const FastSample& s : samples)
      for (SlotId id : {SLOT_P, SLOT_A, SLOT_S})
        sum += st.evaluator.evaluate_slot_formula(st.quantities[id].formula, "xp", "xa", "xs", "xt",
                                                  float(s.x[0]), float(s.x[1]), float(s.x[2]),
                                                  float(s.t));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FastFormulasOnly100k)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FastLiveDrawing(benchmark::State& state) {
  const std::string path = std::string(DRAVILO_STAGE_DIR) + "/drv_systempc.so";
  if (access(path.c_str(), R_OK) != 0) {
    state.SkipWithError("the demonstration driver is not staged");
    return;
  }
  using steady = std::chrono::steady_clock;
  DriverHost& host = dynamic_host();
  for (auto _ : state) {
    ProgramState st;
    host.load(st.slots, SLOT_P, path);
    st.slots[SLOT_P].channel = 1;  // "millisecondes"
    ThreadedEngine engine(host, system_clock());
    test::ScriptedDialogs dialogs;
    test::FakeWindow window;
    App app{st, dialogs, window, host, system_clock(), &engine};
    redraw_graph(app, window.width, window.height);
    FastRequest r;
    r.slots = st.slots;
    r.interval_s = 0.001;
    r.count = 4000;
    engine.start_fast(r);
    st.fast.running = true;
    st.fast.interval_s = r.interval_s;
    st.fast.count = r.count;
    st.fast.engine = &engine;
    const int shown_before = window.images_shown;
    double longest = 0;
    const auto start = steady::now();
    auto next_frame = start, next_tick = start;
    while (st.fast.running) {
      const bool tick = next_tick <= next_frame;
      std::this_thread::sleep_until(tick ? next_tick : next_frame);
      const auto t0 = steady::now();
      if (tick) {
        acquisition_tick(app);
        next_tick += std::chrono::milliseconds(kTickPeriodMs);
      } else {
        fast_capture_frame(app);
        next_frame += std::chrono::milliseconds(kFramePeriodMs);
      }
      longest = std::max(longest,
                         std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      if (steady::now() - start > std::chrono::seconds(20)) break;
    }
    const double seconds = std::chrono::duration<double>(steady::now() - start).count();
    state.counters["frames_per_s"] = double(window.images_shown - shown_before) / seconds;
    state.counters["longest_stall_ms"] = longest;
    state.counters["points"] = double(st.lists[LIST_P].size());
    dialogs.calls.clear();
  }
}
BENCHMARK(BM_FastLiveDrawing)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FastSave100k(benchmark::State& state) {
  PointList lists[3];
  for (const FastSample& s : capture_100k()) {
    lists[0].push_back({s.t, s.x[0]});
    lists[1].push_back({s.t, s.x[1]});
    lists[2].push_back({s.t, s.x[2]});
  }
  TableColumns columns;
  columns.in_use[1] = columns.in_use[2] = true;
  columns.channel_name[0] = "sinus 50 Hz";
  columns.formula[0] = "xp";
  columns.time_decimals = 6;
  char dir[] = "/tmp/dravilo-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(dir) + "/capture.txt";
  for (auto _ : state) {
    if (!save_table_file(file, TableStyle::tab, columns, lists)) state.SkipWithError("not saved");
  }
  std::remove(file.c_str());
  rmdir(dir);
}
BENCHMARK(BM_FastSave100k)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dravilo
