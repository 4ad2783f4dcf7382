// Fuzz target for the formula evaluator. Input: formula text up to the
// first NUL byte (several formulas, one a line, evaluated in turn on one
// evaluator so that they share its variable table), then up to 16 bytes
// giving the four slot values xp, xa, xs, xt as floats (missing bytes are
// zero). Each line is evaluated as a plain formula and as a slot formula.
// Besides the sanitizers, it checks that the error text is one of the four
// texts and that the variable table never grows past its size, and that
// a slot formula evaluated again (replayed from its first evaluation) gives
// what writing the values into the text gives: each line is evaluated as a
// slot formula three times, with the values, their opposites and their
// halves, beside a second evaluator that always takes the text route.
// The formula checker reads each line too: its positions stay inside the
// text, and a line it passes evaluates without an error of the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "eval/evaluator.h"
#include "eval/formula_check.h"
#include "base/textconv.h"

namespace {

void check(const dravilo::Evaluator& ev) {
  const std::string& e = ev.error_text();
  if (!(e.empty() || e == "SYNTAX ERROR" || e == "UNBALANCED PARENTHESES" ||
        e == "NO EXPRESSION" || e == "DIVISION BY ZERO"))
    std::abort();
  if (ev.variable_count() < 0 || ev.variable_count() > dravilo::Evaluator::kVariables)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const size_t text_len = strnlen(text, size);
  float values[4] = {0, 0, 0, 0};
  if (text_len < size) {
    const size_t rest = size - text_len - 1;
    std::memcpy(values, data + text_len + 1, rest < sizeof values ? rest : sizeof values);
  }

  dravilo::FakeClock clock(1234), plain_clock(1234);
  dravilo::Evaluator ev(&clock), plain(&plain_clock);
  size_t start = 0;
  while (start <= text_len) {
    size_t end = start;
    while (end < text_len && text[end] != '\n') ++end;
    const std::string formula(text + start, end - start);
    ev.evaluate_formula(formula);
    check(ev);
    {
      const std::vector<dravilo::FormulaProblem> problems = dravilo::check_formula(formula);
      const int chars = int(dravilo::utf8_to_u32(formula).size());
      for (const dravilo::FormulaProblem& p : problems)
        if (p.position < 1 || p.position > chars + 1) std::abort();
      const std::string& e = ev.error_text();
      if (problems.empty() && !e.empty() && e != "DIVISION BY ZERO") std::abort();
    }
    plain.evaluate_formula(formula);
    for (float scale : {1.0f, -1.0f, 0.5f}) {
      using NV = dravilo::Evaluator::NamedValue;
      const std::array<NV, 4> nv = {{NV{"xp", values[0] * scale}, NV{"xa", values[1] * scale},
                                     NV{"xs", values[2] * scale}, NV{"xt", values[3] * scale}}};
      const float fast = ev.evaluate_slot_formula(formula, nv);
      check(ev);
      const float slow = plain.evaluate_slot_formula_as_text(formula, nv);
      if (std::memcmp(&fast, &slow, sizeof fast) != 0 || ev.error_text() != plain.error_text() ||
          ev.variable_count() != plain.variable_count())
        std::abort();
    }
    start = end + 1;
  }
  return 0;
}
