// Slot formulas side by side with muParser compiled once (its bytecode
// built by the first Eval, then only replayed): every line of
// bench/formulas.txt, and three formulas over 100 000 samples. Dravilo's
// side is its compiled form too, as a slot holds it (read once, recorded
// at the first evaluation); formula_text_ratio/* is the route that finds
// the formula by its text, for comparison. Each run measures both in turn
// and prints the ratio, Dravilo's time over muParser's (target: at most 2
// per formula, 3 x 100 000 under 5 ms).
#include <benchmark/benchmark.h>

#ifdef DRAVILO_HAVE_MUPARSER
#include <muParser.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "eval/evaluator.h"

namespace {

const char kFormulas[] = DRAVILO_SOURCE_DIR "/bench/formulas.txt";

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The formula language's names that muParser spells otherwise.
double mu_sqr(double x) { return std::sqrt(x); }

struct MuFormula {
  mu::Parser parser;
  double xp = 0, xa = 0, xs = 0, xt = 0;
  explicit MuFormula(const std::string& text) {
    parser.DefineVar("xp", &xp);
    parser.DefineVar("xa", &xa);
    parser.DefineVar("xs", &xs);
    parser.DefineVar("xt", &xt);
    parser.DefineFun("sqr", mu_sqr);
    parser.SetExpr(text);
    parser.Eval();  // builds the bytecode
  }
};

// The values vary a little from call to call, as samples do.
constexpr int kBatch = 4096;

void formula_ratio(benchmark::State& state, std::string formula, bool by_text) {
  dravilo::Evaluator ev;
  dravilo::SlotFormula compiled(formula, "xp", "xa", "xs", "xt");
  MuFormula mu(formula);
  double ours = 0, theirs = 0;
  float sink = 0;
  double mu_sink = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (by_text)
      for (int i = 0; i < kBatch; ++i)
        sink += ev.evaluate_slot_formula(formula, "xp", "xa", "xs", "xt", float(512 + (i & 63)),
                                         2.5f, 100.0f, 7.0f);
    else
      for (int i = 0; i < kBatch; ++i)
        sink += ev.evaluate_slot_formula(compiled, float(512 + (i & 63)), 2.5f, 100.0f, 7.0f);
    ours += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      mu.xp = double(512 + (i & 63));
      mu.xa = 2.5;
      mu.xs = 100.0;
      mu.xt = 7.0;
      mu_sink += mu.parser.Eval();
    }
    theirs += seconds_since(t0);
  }
  benchmark::DoNotOptimize(sink);
  benchmark::DoNotOptimize(mu_sink);
  const double n = double(state.iterations()) * kBatch;
  state.counters["dravilo_ns"] = ours / n * 1e9;
  state.counters["muparser_ns"] = theirs / n * 1e9;
  state.counters["ratio"] = ours / theirs;
  state.SetLabel(formula);
}

// Three slot formulas at each of 100 000 samples, as a fast capture's
// tick evaluates them (one batch of samples through the slots' compiled
// formulas), against three muParser expressions.
void formulas_100k_ratio(benchmark::State& state) {
  const char* texts[3] = {"xp*5+2.5", "(xa-0.5)*2", "xs*1000"};
  std::vector<float> x(100000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(double(i) * 0.01) * 2.0);
  dravilo::Evaluator ev;
  std::vector<std::unique_ptr<MuFormula>> mu;
  for (const char* t : texts) mu.push_back(std::make_unique<MuFormula>(t));
  dravilo::SlotFormula formulas[3] = {{texts[0], "xp", "xa", "xs", "xt"},
                                      {texts[1], "xp", "xa", "xs", "xt"},
                                      {texts[2], "xp", "xa", "xs", "xt"}};
  dravilo::SlotFormula* const each[3] = {&formulas[0], &formulas[1], &formulas[2]};
  std::vector<std::array<float, 4>> values(x.size());
  std::vector<float> results[3];
  for (std::vector<float>& r : results) r.resize(x.size());
  float* const out[3] = {results[0].data(), results[1].data(), results[2].data()};
  double ours = 0, theirs = 0, sink = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < x.size(); ++i) values[i] = {x[i], x[i], x[i], float(i) * 1e-5f};
    ev.evaluate_slot_formulas(each, 3, values.data(), values.size(), out);
    for (const std::vector<float>& r : results) sink += r.back();
    ours += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < x.size(); ++i)
      for (auto& m : mu) {
        m->xp = m->xa = m->xs = double(x[i]);
        m->xt = double(i) * 1e-5;
        sink += m->parser.Eval();
      }
    theirs += seconds_since(t0);
  }
  benchmark::DoNotOptimize(sink);
  const double n = double(state.iterations());
  state.counters["dravilo_ms"] = ours / n * 1e3;
  state.counters["muparser_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(formulas_100k_ratio)->Iterations(10)->Unit(benchmark::kMillisecond);

int register_formulas() {
  std::ifstream in(kFormulas);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++n;
    benchmark::RegisterBenchmark(("formula_ratio/" + std::to_string(n)).c_str(), formula_ratio,
                                 line, false);
    benchmark::RegisterBenchmark(("formula_text_ratio/" + std::to_string(n)).c_str(),
                                 formula_ratio, line, true);
  }
  return n;
}
const int registered_formulas = register_formulas();

}  // namespace
#endif
