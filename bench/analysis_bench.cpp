// The analysis computations at their sizes of use: every model fitted to
// 10 000 points, and the nearest-point search of the cursor over three
// curves of 1 000 000 points, which runs at every pointer move.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "analysis/fit.h"
#include "analysis/pick.h"

namespace {

using namespace dravilo;
using analysis::Model;

// The true parameters of each model's data.
std::vector<double> model_truth(Model m) {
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
  return p;
}

// n noisy points of model m (10 000 by default) over a range that holds a
// few time constants or periods, as a fast capture gives them.
PointList model_data(Model m, int n = 10000) {
  const std::vector<double> p = model_truth(m);
  analysis::FitResult truth;
  truth.ok = true;
  truth.model = m;
  truth.value = p;
  std::mt19937 rng(99);
  std::normal_distribution<double> gauss(0.0, 0.02);
  PointList d;
  for (int i = 0; i < n; ++i) {
    const double x = 0.001 + i * (1.0 / n);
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

#ifdef DRAVILO_SCIPY_PYTHON
// fit_vs_scipy/<model>/<points>: the same data fitted by SciPy's
// curve_fit (bench/scipy_fit.py, with the analytic Jacobian, from the true
// parameters moved by 2 %), which times itself; the ratio is ours over
// SciPy's median, the target at most 1.
void fit_vs_scipy(benchmark::State& state) {
  const Model m = Model(state.range(0));
  const int n = int(state.range(1));
  const PointList d = model_data(m, n);
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    analysis::FitResult r = analysis::fit(d, m);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
    if (!r.ok) state.SkipWithError("the fit failed");
    benchmark::DoNotOptimize(r.value.data());
  }
  std::sort(times.begin(), times.end());
  const double ours = times[times.size() / 2];
  char path[] = "/tmp/dravilo-fit-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return state.SkipWithError("no temporary file");
  FILE* f = fdopen(fd, "w");
  for (const Point& pt : d) std::fprintf(f, "%.17g %.17g\n", pt.t, pt.y);
  std::fclose(f);
  std::string command = std::string(DRAVILO_SCIPY_PYTHON) + " " DRAVILO_SOURCE_DIR
                        "/bench/scipy_fit.py " + std::to_string(int(m)) + " " + path;
  char num[40];
  for (double v : model_truth(m)) {
    std::snprintf(num, sizeof num, " %.17g", v * 1.02);
    command += num;
  }
  FILE* p = popen(command.c_str(), "r");
  double theirs = 0;
  if (!p || std::fscanf(p, "%lf", &theirs) != 1) theirs = 0;
  if (p) pclose(p);
  std::remove(path);
  if (theirs <= 0) return state.SkipWithError("SciPy gave no time");
  state.counters["dravilo_ms"] = ours;
  state.counters["scipy_ms"] = theirs;
  state.counters["ratio"] = ours / theirs;
  state.SetLabel(analysis::model_info(m).name);
}
BENCHMARK(fit_vs_scipy)
    ->ArgsProduct({benchmark::CreateDenseRange(0, analysis::kModelCount - 1, 1),
                   {1000, 10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);
#endif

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

// cursor_move/<scan>: one move of a cursor drag over a list of 10 000 000
// points (a long capture): the nearest point and the cursor with its
// read-out decimals, taken from the picker (0, target under 2 ms) or
// found by looking at the list at each move (1, as before).
void cursor_move(benchmark::State& state) {
  static const PointList big = [] {
    PointList l;
    l.reserve(10000000);
    for (int i = 0; i < 10000000; ++i) l.push_back({i * 1e-4, 5 * std::sin(i * 1e-5)});
    return l;
  }();
  const bool scan = state.range(0) != 0;
  const PlotWindow pw{-50.0, 1050.0, -6.0, 6.0};
  analysis::PointPicker picker;
  picker.set_curves({&big});
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> ux(0, 640), uy(0, 480);
  for (auto _ : state) {
    auto hit = picker.nearest(pw, 640, 480, ux(rng), uy(rng));
    if (!hit) continue;
    const analysis::Cursor c =
        scan ? analysis::make_cursor("P", big, hit->index)
             : analysis::make_cursor("P", big, hit->index, picker.decimals(hit->curve));
    benchmark::DoNotOptimize(c.p);
  }
  state.SetLabel(scan ? "decimals by scanning the list" : "decimals from the picker");
}
BENCHMARK(cursor_move)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
