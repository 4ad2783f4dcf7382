// The graph tools through the program's own pointer handler: a cursor
// dragged over three lists of a million points each, with the other
// cursor placed. Each move is one nearest-point search and one overlay of
// the layers on the kept picture of the lists (target: under 16 ms, one
// frame). Also the first press, which indexes the lists and draws the base
// picture, a press after a redraw (the base picture only), and the zoom
// rectangle dragged over the same lists.
#include <benchmark/benchmark.h>

#include <cmath>

#include "app/commands.h"
#include "tests/support/fakes.h"

namespace {

using namespace dravilo;

struct Program {
  ProgramState st;
  test::ScriptedDialogs dialogs;
  test::FakeWindow window;
  test::NoDriverHost host;
  FakeClock clock;
  App app{st, dialogs, window, host, clock};
  CommandTable table = make_command_table();

  explicit Program(int n) {
    unsigned seed = 12345;
    for (PointList& l : st.lists) l.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
      const double t = i * 1e-3;
      st.lists[LIST_P].push_back({t, 8 * std::sin(t / 50) + noise});
      st.lists[LIST_A].push_back({t, 6 * std::cos(t / 5)});
      st.lists[LIST_S].push_back({t, 10.0 * i / n - 5});
    }
    st.scale = UserScale{0, n * 1e-3, -10, 10};
    redraw_graph(app);
  }
  void event(PointerAction a, int c, int r) { graph_pointer(app, PointerEvent{a, 1, c, r, 0}); }
};

void cursor_drag(benchmark::State& state) {
  Program p(int(state.range(0)));
  p.table.run(p.app, CMD_CURSOR);
  p.event(PointerAction::press, 100, 200);  // cursor 1
  p.event(PointerAction::release, 100, 200);
  p.event(PointerAction::press, 300, 240);  // cursor 2, then dragged
  int c = 300;
  for (auto _ : state) {
    c = c >= 600 ? 50 : c + 7;
    p.event(PointerAction::drag, c, 240 + (c % 40));
  }
  benchmark::DoNotOptimize(p.st.image.pixel(c, 240));
}
BENCHMARK(cursor_drag)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A press after the curves changed: the picker indexes the three lists and
// the base picture is drawn before the first overlay.
void cursor_first_press(benchmark::State& state) {
  Program p(int(state.range(0)));
  p.table.run(p.app, CMD_CURSOR);
  for (auto _ : state) {
    p.st.analysis.scratch.picker_ready = false;
    p.st.analysis.scratch.base_ready = false;
    p.event(PointerAction::press, 320, 240);
    p.event(PointerAction::release, 320, 240);
  }
}
BENCHMARK(cursor_first_press)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A click after a redraw that left the lists as they were (a mode chosen,
// a zoom): the base picture is drawn again, the picker is kept.
void cursor_press_after_redraw(benchmark::State& state) {
  Program p(int(state.range(0)));
  p.table.run(p.app, CMD_CURSOR);
  p.event(PointerAction::press, 320, 240);
  p.event(PointerAction::release, 320, 240);
  for (auto _ : state) {
    state.PauseTiming();
    redraw_graph(p.app);
    state.ResumeTiming();
    p.event(PointerAction::press, 320, 240);
    p.event(PointerAction::release, 320, 240);
  }
}
BENCHMARK(cursor_press_after_redraw)->Arg(1000000)->Unit(benchmark::kMillisecond);

void zoom_rectangle_drag(benchmark::State& state) {
  Program p(int(state.range(0)));
  p.table.run(p.app, CMD_ZOOM_BOX);
  p.event(PointerAction::press, 100, 100);
  int c = 200;
  for (auto _ : state) {
    c = c >= 600 ? 150 : c + 7;
    p.event(PointerAction::drag, c, 300);
  }
}
BENCHMARK(zoom_rectangle_drag)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
