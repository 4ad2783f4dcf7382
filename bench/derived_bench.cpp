// Derived quantities and the spectrum at a lesson's largest sizes: a
// derivative, an integral and a smoothing over 1 000 000 points, the
// spectrum of 1 048 576 samples (a sound captured for 10 s at 104 µs is
// 96 000; the targets are set for ten times that).
#include <benchmark/benchmark.h>

#include <cmath>

#include "analysis/derive.h"
#include "analysis/spectrum.h"

namespace {

using namespace dravilo;

PointList signal(size_t n) {
  PointList l(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) * 1e-4;
    l[i] = {t, std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 1320 * t)};
  }
  return l;
}

void BM_Derivative1M(benchmark::State& state) {
  const PointList l = signal(1000000);
  for (auto _ : state) benchmark::DoNotOptimize(analysis::derivative(l, int(state.range(0))));
}
BENCHMARK(BM_Derivative1M)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Integral1M(benchmark::State& state) {
  const PointList l = signal(1000000);
  for (auto _ : state) benchmark::DoNotOptimize(analysis::integral(l));
}
BENCHMARK(BM_Integral1M)->Unit(benchmark::kMillisecond);

void BM_SavitzkyGolay1M(benchmark::State& state) {
  const PointList l = signal(1000000);
  for (auto _ : state) benchmark::DoNotOptimize(analysis::savitzky_golay(l, 11, 2));
}
BENCHMARK(BM_SavitzkyGolay1M)->Unit(benchmark::kMillisecond);

void BM_MovingAverage1M(benchmark::State& state) {
  const PointList l = signal(1000000);
  for (auto _ : state) benchmark::DoNotOptimize(analysis::moving_average(l, 11));
}
BENCHMARK(BM_MovingAverage1M)->Unit(benchmark::kMillisecond);

void BM_Spectrum(benchmark::State& state) {
  const PointList l = signal(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(analysis::amplitude_spectrum(l));
}
BENCHMARK(BM_Spectrum)->Arg(96000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

#include "analysis/fit.h"
#include "analysis/typed_model.h"

namespace {

// An RC charge of 10 000 points fitted by the built-in model and by the
// same model typed (numeric derivatives).
PointList rc(size_t n) {
  PointList l(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) * 1e-5;
    l[i] = {t, 4.8 * (1 - std::exp(-t / 0.02)) + 0.05 + 0.01 * std::sin(double(i) * 12.9898)};
  }
  return l;
}

void BM_FitChargeBuiltIn(benchmark::State& state) {
  const PointList l = rc(10000);
  for (auto _ : state) benchmark::DoNotOptimize(analysis::fit(l, analysis::Model::charge));
}
BENCHMARK(BM_FitChargeBuiltIn)->Unit(benchmark::kMillisecond);

void BM_FitChargeTyped(benchmark::State& state) {
  const PointList l = rc(10000);
  const auto m = analysis::TypedModel::parse("U = E*(1-exp(-t/tau)) + B", {"t"});
  for (auto _ : state) benchmark::DoNotOptimize(analysis::fit_typed(m, l));
}
BENCHMARK(BM_FitChargeTyped)->Unit(benchmark::kMillisecond);

}  // namespace

#include "analysis/derived_quantities.h"

namespace {

// The program's derived quantities over 1 000 000 points as a lesson
// computes them again when its lists change: a formula over two lists and
// the time (P = U * I / t), and a derivative feeding a formula.
void BM_DerivedQuantities1M(benchmark::State& state) {
  const PointList u = signal(1000000), i = signal(1000000);
  const std::vector<analysis::MeasuredColumn> measured = {{"U", &u}, {"I", &i}};
  analysis::DerivedQuantities d;
  analysis::DerivedQuantity q;
  q.name = q.symbol = "Pe";
  q.formula = "U * I / (t + 1)";
  d.add(q, measured);
  if (state.range(0)) {
    analysis::DerivedQuantity v;
    v.name = v.symbol = "v";
    v.kind = analysis::DerivedQuantity::Kind::derivative;
    v.source = "U";
    d.add(v, measured);
    analysis::DerivedQuantity e;
    e.name = e.symbol = "Ec";
    e.formula = "0.5 * 0.2 * v^2";
    d.add(e, measured);
  }
  for (auto _ : state) {
    d.compute(measured);
    benchmark::DoNotOptimize(d[0].values.data());
  }
}
BENCHMARK(BM_DerivedQuantities1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
