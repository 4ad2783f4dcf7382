// The graph redraw with three long lists at the start-up window size: a
// run or a measurement file read repaints every point at every redraw, and
// a fast capture adds points to the picture many times a second.
#include <benchmark/benchmark.h>

#include <cmath>

#include "graph/graph.h"

namespace {

using namespace dravilo;

// Point i of the three curves, against t = i, as a long run stores them:
// a slow wave with noise, a faster one and a ramp over n points.
void add_point(PointList lists[3], int i, int n, unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
  const double t = i;
  lists[LIST_P].push_back({t, 8 * std::sin(t / 500) + noise});
  lists[LIST_A].push_back({t, 6 * std::cos(t / 50)});
  lists[LIST_S].push_back({t, 10.0 * i / n - 5});
}

// Three curves of n points each. The user scale is widened by list P, as
// runs do, and over a margin of `spare` points to come.
void make_lists(PointList lists[3], UserScale& scale, int n, int spare) {
  unsigned seed = 12345;
  for (int i = 0; i < n; ++i) {
    add_point(lists, i, n, seed);
    scale.widen(lists[LIST_P].back());
  }
  scale.widen({double(n + spare), 0.0});
}

void graph_redraw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PointList lists[3];
  UserScale scale;
  make_lists(lists, scale, n, 0);
  graph::Image image;
  PlotWindow pw;
  for (auto _ : state) {
    graph::redraw(image, pw, scale, lists, 640, 480);
    benchmark::DoNotOptimize(image.surface());
  }
  state.SetItemsProcessed(state.iterations() * 3 * n);
}
BENCHMARK(graph_redraw)
    ->Arg(1000)
    ->Arg(32767)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The redraw with what the graph tools show over it: a kept run under the
// curves, two cursors, a read-out box and the mode label.
void graph_redraw_with_layers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PointList lists[3], kept[3];
  UserScale scale;
  make_lists(lists, scale, n, 0);
  make_lists(kept, scale, n, 0);
  graph::Layers layers;
  layers.under.push_back({&kept[LIST_P], graph::tint(graph::kListColour[LIST_P], 0.6)});
  layers.cursors.push_back({{n * 0.25, 1.0}, 0xFF00FF, "t = 250000.000"});
  layers.cursors.push_back({{n * 0.75, -1.0}, 0xFF00FF, "t = 750000.000"});
  layers.text_box = {"t1 = 250000.000", "t2 = 750000.000", "Δt = 500000.000"};
  layers.mode_label = "Réticule";
  graph::Image image;
  PlotWindow pw;
  for (auto _ : state) {
    graph::redraw(image, pw, scale, lists, 640, 480, layers);
    benchmark::DoNotOptimize(image.surface());
  }
  state.SetItemsProcessed(state.iterations() * 3 * n);
}
BENCHMARK(graph_redraw_with_layers)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A pointer move with the cursor tool over three lists of a million points:
// the base picture is kept, and each move only copies it and draws the
// cross-hairs and read-out box again.
void graph_overlay_cursor_move(benchmark::State& state) {
  const int n = 1000000;
  PointList lists[3];
  UserScale scale;
  make_lists(lists, scale, n, 0);
  graph::Layers layers;
  layers.cursors.push_back({{n * 0.25, 1.0}, 0xFF00FF, "t = 250000.000"});
  layers.cursors.push_back({{n * 0.75, -1.0}, 0xFF00FF, "t = 750000.000"});
  layers.text_box = {"t1 = 250000.000", "t2 = 750000.000", "Δt = 500000.000"};
  layers.mode_label = "Réticule";
  graph::Image base, out;
  PlotWindow pw;
  graph::redraw(base, pw, scale, lists, 640, 480, layers.base_part());
  int step = 0;
  for (auto _ : state) {
    layers.cursors[1].at.t = n * 0.5 + (step++ % 1000) * 100;
    graph::overlay(out, base, layers);
    benchmark::DoNotOptimize(out.surface());
  }
}
BENCHMARK(graph_overlay_cursor_move)->Unit(benchmark::kMillisecond);

// graph_append/<n>/<k>: k new points per list added to a picture of n
// points per list, as a fast capture does at each screen refresh. Every
// 1000 appends the lists are cut back to n and redrawn, untimed.
void graph_append(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  const int rounds = 1000;
  PointList lists[3];
  UserScale scale;
  make_lists(lists, scale, n, rounds * k);
  graph::Image image;
  PlotWindow pw;
  graph::redraw(image, pw, scale, lists, 640, 480);
  unsigned seed = 99;
  int done = 0;
  for (auto _ : state) {
    if (done == rounds) {
      state.PauseTiming();
      for (PointList& l : lists) l.resize(n);
      graph::redraw(image, pw, scale, lists, 640, 480);
      done = 0;
      state.ResumeTiming();
    }
    const int at = n + done * k;
    for (int j = 0; j < k; ++j) add_point(lists, at + j, n, seed);
    if (!graph::append(image, pw, scale, lists)) state.SkipWithError("append refused");
    ++done;
    benchmark::DoNotOptimize(image.surface());
  }
  state.SetItemsProcessed(state.iterations() * 3 * k);
}
BENCHMARK(graph_append)->Args({1000000, 1})->Args({1000000, 100})->Unit(benchmark::kMicrosecond);

}  // namespace
