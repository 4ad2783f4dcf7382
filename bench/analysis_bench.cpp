// The analysis computations at their sizes of use: every model fitted to
// 10 000 points, and the nearest-point search of the cursor over three
// curves of 1 000 000 points, which runs at every pointer move.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "analysis/fit.h"
#include "analysis/pick.h"

namespace {

using namespace dravilo;
using analysis::Model;

// 10 000 noisy points of model m over a range that holds a few time
// constants or periods, as a fast capture gives them.
PointList model_data(Model m) {
  std::vector<double> p;
  switch (m) {
    case Model::lineaire: p = {2.5}; break;
    case Model::affine: p = {-1.2, 3.0}; break;
    case Model::parabole: p = {-4.9, 3.0, 1.0}; break;
    case Model::exp_decroissante: p = {5.0, 0.2, 0.1}; break;
    case Model::charge: p = {5.0, 0.15, 0.2}; break;
    case Model::puissance: p = {2.0, 0.5}; break;
    case Model::sinusoide: p = {1.0, 0.25, 0.7, 0.1}; break;
    case Model::sinusoide_amortie: p = {2.0, 0.5, 0.1, -1.0, 0.5}; break;
  }
  analysis::FitResult truth;
  truth.ok = true;
  truth.model = m;
  truth.value = p;
  std::mt19937 rng(99);
  std::normal_distribution<double> gauss(0.0, 0.02);
  PointList d;
  for (int i = 0; i < 10000; ++i) {
    const double x = 0.001 + i * 0.0001;
    d.push_back(Point{x, analysis::model_value(truth, x) + gauss(rng)});
  }
  return d;
}

void fit_model(benchmark::State& state) {
  const Model m = Model(state.range(0));
  const PointList d = model_data(m);
  state.SetLabel(std::string(analysis::model_info(m).name) + ", " +
                 std::to_string(analysis::fit(d, m).iterations) + " itérations");
  for (auto _ : state) {
    analysis::FitResult r = analysis::fit(d, m);
    if (!r.ok) state.SkipWithError("the fit failed");
    benchmark::DoNotOptimize(r.value.data());
  }
}
BENCHMARK(fit_model)->DenseRange(0, analysis::kModelCount - 1)->Unit(benchmark::kMillisecond);

// Three runs of 1 000 000 points over 0 .. 1000 s in a 640 x 480 graph.
struct Curves {
  PointList lists[3];
  PlotWindow pw{-100.0, 1100.0, -12.0, 12.0};
  Curves() {
    for (int i = 0; i < 1000000; ++i) {
      const double t = i * 0.001;
      lists[0].push_back({t, 8 * std::sin(t / 50)});
      lists[1].push_back({t, 6 * std::cos(t / 5)});
      lists[2].push_back({t, 10.0 * i / 1000000 - 5});
    }
  }
  std::vector<const PointList*> ptrs() const { return {&lists[0], &lists[1], &lists[2]}; }
};
const Curves& curves() {
  static const Curves c;
  return c;
}

// One pointer move: the picker is indexed once (when the lists change) and
// each move is a query. Pointer positions spread over the whole image,
// far from every curve as well as on them.
void nearest_pointer_move(benchmark::State& state) {
  const Curves& c = curves();
  analysis::PointPicker picker;
  picker.set_curves(c.ptrs());
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> ux(0, 640), uy(0, 480);
  for (auto _ : state) {
    auto hit = picker.nearest(c.pw, 640, 480, ux(rng), uy(rng));
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(nearest_pointer_move)->Unit(benchmark::kMicrosecond);

// The worst pointer position: at the top corner, far from every curve, so
// that the search must look at a wide band of columns.
void nearest_worst_position(benchmark::State& state) {
  const Curves& c = curves();
  analysis::PointPicker picker;
  picker.set_curves(c.ptrs());
  for (auto _ : state) {
    auto hit = picker.nearest(c.pw, 640, 480, 320, 0);
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(nearest_worst_position)->Unit(benchmark::kMillisecond);

// Indexing the three lists (after they changed), and the one-shot search
// that indexes and queries for a single click.
void nearest_index_and_click(benchmark::State& state) {
  const Curves& c = curves();
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> ux(0, 640), uy(0, 480);
  for (auto _ : state) {
    auto hit = analysis::nearest_point(c.ptrs(), c.pw, 640, 480, ux(rng), uy(rng));
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(nearest_index_and_click)->Unit(benchmark::kMillisecond);

}  // namespace
