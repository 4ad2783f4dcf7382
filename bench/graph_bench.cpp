// The graph redraw with three long lists at the start-up window size: a
// run or a measurement file read repaints every point at every redraw.
#include <benchmark/benchmark.h>

#include <cmath>

#include "graph/graph.h"

namespace {

using namespace dravilo;

// Three curves of n points each against t = 0 .. n - 1, as a long run
// stores them: a slow wave with noise, a faster one and a ramp. The user
// scale is widened by list P, as runs do.
void graph_redraw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PointList lists[3];
  UserScale scale;
  unsigned seed = 12345;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
    const double t = i;
    lists[LIST_P].push_back({t, 8 * std::sin(t / 500) + noise});
    lists[LIST_A].push_back({t, 6 * std::cos(t / 50)});
    lists[LIST_S].push_back({t, 10.0 * i / n - 5});
    scale.widen(lists[LIST_P].back());
  }
  graph::Image image;
  PlotWindow pw;
  for (auto _ : state) {
    graph::redraw(image, pw, scale, lists, 640, 480);
    benchmark::DoNotOptimize(image.surface());
  }
  state.SetItemsProcessed(state.iterations() * 3 * n);
}
BENCHMARK(graph_redraw)->Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond);

}  // namespace
