// The GUI thread's longest stall: the longest single call of the tick, as
// the event loop makes it every 250 ms, over a few seconds of a run.
//
//   SilentBoard/threaded  P, A and S on a driver whose every read waits a
//                         full second and then gives up, as reads of a
//                         board that does not answer do; the engine's
//                         worker makes the reads (target: under 50 ms)
//   SilentBoard/inline    the same with the reads on the GUI thread, as
//                         the program did before the engine (for scale)
//   Demonstration         a run on the demonstration driver, threaded
//
// Counters: longest_stall_ms, ticks (tick calls made), points (stored).
// The test driver comes from the build's host test drivers, the
// demonstration driver from the stage folder.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/commands.h"
#include "engine/engine.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

using steady = std::chrono::steady_clock;

struct Stall {
  double longest_ms = 0;
  int ticks = 0;
  size_t points = 0;
};

// Ticks every 250 ms for `seconds` of a run on the slots set up in `st`.
Stall run_ticks(ProgramState& st, DriverHost& host, bool threaded, double seconds) {
  test::ScriptedDialogs dialogs;
  test::FakeWindow window;
  Clock& clock = system_clock();
  ThreadedEngine* engine = threaded ? new ThreadedEngine(host, clock) : nullptr;
  App app{st, dialogs, window, host, clock, engine};
  CommandTable table = make_command_table();
  table.run(app, CMD_START_RUN);
  Stall s;
  const auto end = steady::now() + std::chrono::duration<double>(seconds);
  auto next = steady::now();
  while (steady::now() < end) {
    next += std::chrono::milliseconds(kTickPeriodMs);
    const auto t0 = steady::now();
    acquisition_tick(app);
    const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    s.longest_ms = std::max(s.longest_ms, ms);
    ++s.ticks;
    std::this_thread::sleep_until(next);
  }
  s.points = st.lists[LIST_P].size();
  if (engine && !engine->shutdown(3000)) return s;  // left behind: the driver owns it
  delete engine;
  return s;
}

void report(benchmark::State& state, const Stall& s) {
  state.counters["longest_stall_ms"] = s.longest_ms;
  state.counters["ticks"] = s.ticks;
  state.counters["points"] = double(s.points);
}

void BM_SilentBoard(benchmark::State& state) {
  const bool threaded = state.range(0) != 0;
  DriverHost& host = dynamic_host();
  const std::string path = std::string(DRAVILO_TESTDRIVER_DIR) + "/drv_slow.so";
  for (auto _ : state) {
    ProgramState st;
    for (SlotId id : {SLOT_P, SLOT_A, SLOT_S}) {
      host.load(st.slots, id, path);
      st.slots[id].channel = id;
    }
    if (!st.slots[SLOT_P].loaded) {
      state.SkipWithError("drv_slow.so is not built");
      return;
    }
    auto delay = reinterpret_cast<void (*)(int)>(dlsym(st.slots[SLOT_P].handle, "essai_delai"));
    delay(1000);
    report(state, run_ticks(st, host, threaded, threaded ? 4.0 : 3.0));
    delay(0);
  }
  state.SetLabel(threaded ? "threaded" : "inline");
}
BENCHMARK(BM_SilentBoard)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Demonstration(benchmark::State& state) {
  DriverHost& host = dynamic_host();
  const std::string path = std::string(DRAVILO_STAGE_DIR) + "/drv_systempc.so";
  for (auto _ : state) {
    ProgramState st;
    host.load(st.slots, SLOT_P, path);
    st.slots[SLOT_P].channel = 1;
    if (!st.slots[SLOT_P].loaded) {
      state.SkipWithError("drv_systempc.so is not staged");
      return;
    }
    report(state, run_ticks(st, host, true, 4.0));
  }
}
BENCHMARK(BM_Demonstration)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dravilo
