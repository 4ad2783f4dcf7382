// Formula evaluation speed: every line of bench/formulas.txt as a slot
// formula (the acquisition evaluates four of them at each 250 ms tick), and
// the cost of one variable read as the variable table fills.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "eval/evaluator.h"

namespace {

const char kFormulas[] = DRAVILO_SOURCE_DIR "/bench/formulas.txt";

// slot_formula/<n>: line n (from 1) of the formula list, with the raw
// values a typical tick would bring.
void slot_formula(benchmark::State& state, std::string formula) {
  dravilo::Evaluator ev;
  float sink = 0;
  for (auto _ : state) {
    sink += ev.evaluate_slot_formula(formula, "xp", "xa", "xs", "xt", 512.0f, 2.5f, 100.0f, 7.0f);
    benchmark::DoNotOptimize(sink);
  }
  state.SetLabel(formula);
}

// variable_lookup/<n>: the formula 'V+1' with n other variables created
// before V, so the lookup scans n entries first. The table holds at most
// 1001 entries; the cost should grow by the scan alone.
void variable_lookup(benchmark::State& state) {
  dravilo::Evaluator ev;
  const int others = int(state.range(0));
  for (int i = 0; i < others; ++i) ev.set_variable("W" + std::to_string(i), float(i));
  ev.set_variable("V", 1.0f);
  float sink = 0;
  for (auto _ : state) {
    sink += ev.evaluate_formula("V+1");
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(variable_lookup)->Arg(0)->Arg(100)->Arg(1000);

// A counter that assigns its own variable behind 1000 others: two scans.
void variable_assign(benchmark::State& state) {
  dravilo::Evaluator ev;
  const int others = int(state.range(0));
  for (int i = 0; i < others; ++i) ev.set_variable("W" + std::to_string(i), float(i));
  for (auto _ : state) benchmark::DoNotOptimize(ev.evaluate_formula("N=N+1"));
}
BENCHMARK(variable_assign)->Arg(0)->Arg(1000);

int register_formulas() {
  std::ifstream in(kFormulas);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++n;
    benchmark::RegisterBenchmark(("slot_formula/" + std::to_string(n)).c_str(), slot_formula,
                                 line);
  }
  if (n == 0)
    benchmark::RegisterBenchmark("slot_formula/missing_list", [](benchmark::State& state) {
      for (auto _ : state) {
      }
      state.SkipWithError("formula list not found: " DRAVILO_SOURCE_DIR "/bench/formulas.txt");
    });
  return n;
}
const int registered_formulas = register_formulas();

}  // namespace
