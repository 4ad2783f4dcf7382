// A slot formula evaluated again and again is replayed from a recording of
// its first evaluation with the same signs of values. The replay must be
// indistinguishable from writing the values into the text and evaluating
// it: same result bit for bit, same error text, same variable table, same
// random draws. Each case runs the same sequence of values through two
// evaluators, one by each route, and compares them after every step.
#include <fenv.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "base/clock.h"
#include "base/numtext.h"
#include "eval/evaluator.h"
#include "eval/number_read.h"
#include "eval/value_text.h"

namespace dravilo {
namespace {

using NV = Evaluator::NamedValue;
using Values = std::array<float, 4>;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The variables the cases' formulas use, read back at the end.
const char* const kVariableNames[] = {"N", "A", "B", "X", "INFINITY", "NAN", "MA1"};

// The routes side by side: the formula found by its text, the formula
// read once into a SlotFormula, and the plain route.
class TwoRoutes {
 public:
  explicit TwoRoutes(std::array<std::string, 4> names = {"xp", "xa", "xs", "xt"})
      : names_(std::move(names)) {}

  // Evaluates `formula` with `v` by every route and compares everything a
  // caller can see.
  void step(const std::string& formula, const Values& v) {
    const std::array<NV, 4> nv = {{NV{names_[0], v[0]}, NV{names_[1], v[1]},
                                   NV{names_[2], v[2]}, NV{names_[3], v[3]}}};
    auto at = compiled_forms_.find(formula);
    if (at == compiled_forms_.end())
      at = compiled_forms_
               .emplace(formula, SlotFormula(formula, names_[0], names_[1], names_[2], names_[3]))
               .first;
    const float fast = fast_.evaluate_slot_formula(formula, nv);
    const float compiled = compiled_.evaluate_slot_formula(at->second, v[0], v[1], v[2], v[3]);
    const float plain = plain_.evaluate_slot_formula_as_text(formula, nv);
    ASSERT_EQ(bits_of(fast), bits_of(plain))
        << formula << " with " << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << ": "
        << fast << " against " << plain;
    ASSERT_EQ(bits_of(compiled), bits_of(plain))
        << formula << " read once, with " << v[0] << ", " << v[1] << ", " << v[2] << ", "
        << v[3] << ": " << compiled << " against " << plain;
    ASSERT_EQ(fast_.error_text(), plain_.error_text()) << formula << " with " << v[0];
    ASSERT_EQ(compiled_.error_text(), plain_.error_text()) << formula << " with " << v[0];
    ASSERT_EQ(fast_.variable_count(), plain_.variable_count()) << formula;
    ASSERT_EQ(compiled_.variable_count(), plain_.variable_count()) << formula;
  }

  void same_variables() {
    for (const char* name : kVariableNames) {
      EXPECT_EQ(bits_of(fast_.get_variable(name)), bits_of(plain_.get_variable(name))) << name;
      EXPECT_EQ(bits_of(compiled_.get_variable(name)), bits_of(plain_.get_variable(name)))
          << name;
    }
  }

  void advance(int32_t ms) {
    fast_clock_.advance(ms);
    compiled_clock_.advance(ms);
    plain_clock_.advance(ms);
  }

 private:
  std::array<std::string, 4> names_;
  FakeClock fast_clock_{1000}, compiled_clock_{1000}, plain_clock_{1000};
  Evaluator fast_{&fast_clock_}, compiled_{&compiled_clock_}, plain_{&plain_clock_};
  std::map<std::string, SlotFormula> compiled_forms_;
};

// Values of both signs and the edges: zeros, values that round to zero at
// ten decimals (one of them keeps a "-"), ties, large values with and
// without the exact reading, infinities and NaN.
std::vector<Values> value_sequence(uint32_t seed, int count) {
  std::vector<Values> out = {
      {1.5f, 2.5f, 100.0f, 7.0f},   {-3.0f, 0.0f, -0.0f, 1e-12f},
      {-1e-12f, 4e-11f, 5e-11f, -5e-11f}, {512.0f, -0.5f, 0.1f, -0.1f},
      {1e20f, -3.4e38f, 1073741824.0f, -1073741760.0f},
      {123456.7f, 16777217.0f, -999999.9f, 0.0000123456789f},
      {kInf, -kInf, kNaN, 1.0f},    {0.0f, 0.0f, 0.0f, 0.0f},
  };
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> mant(1.0f, 2.0f);
  std::uniform_int_distribution<int> expo(-45, 40), coin(0, 9);
  while (int(out.size()) < count) {
    Values v;
    for (float& x : v) {
      x = std::ldexp(mant(gen), expo(gen));
      if (coin(gen) < 5) x = -x;
      if (coin(gen) == 0) x = 0.0f;
    }
    out.push_back(v);
  }
  return out;
}

TEST(SlotReplay, AgreesWithThePlainRouteOnFormulasOfEveryKind) {
  const char* const formulas[] = {
      // the formulas of a class's kind
      "xp", "2*xp+1", "xp*5/1024", "(xp-512)*0.0048828125", "xp+sin(xa)+5/xs", "1/xa",
      "log10(xs)", "0.3*xt", "sqr(xp)*2+abs(xa-xs)", "(xp>512)*xa+(xp<=512)*xs",
      "atan(xp/xa)*180/3.14159265", "(xp*5/1024-0.5)*100+cos(xt/10)*xs/1000",
      // signs: the "-" of a negative value is a token of its own
      "xp^2", "10-xp^2", "-xp", "xa-xp", "xa--xp", "2^xp", "xp^xa", "+xp", "(xp)^-xa",
      // a value's text that is not a token of its own: the plain route
      "2xp", "maxp", "xpxa", "xp.5", "xpE2", "xp3", "a xp", ".xp", "xxp",
      // variables, assignments, CLEAR, the clock and random draws
      "N=N+xp", "A=xp", "B=A*xa+B", "x=xp x", "N=xp CLEAR", "CLEAR", "CLEAR xp",
      "random(10)+xp", "random(xp)", "tsec+xp", "tdate*0+xp",
      // errors found in the text, and division by zero
      "xp**2", "(xp", "xp)", "", " ", "xp/0", "xp/xa", "1/xp**", "xp+", "*xp", "(2 3)+xp",
      "xp==xa", "xp<>xa", "xp&xa|xs", "int(xp)", "sin xp", "xp$2", "é+xp", "xp,5",
  };
  for (const char* f : formulas) {
    SCOPED_TRACE(f);
    TwoRoutes routes;
    for (const Values& v : value_sequence(uint32_t(std::strlen(f)), 60)) {
      routes.step(f, v);
      if (::testing::Test::HasFatalFailure()) return;
      routes.advance(250);
    }
    routes.same_variables();
  }
}

// Names that are not only letters, names inside others, and names in a
// different order: the cut of the formula must give the text the plain
// route writes.
TEST(SlotReplay, AgreesWithThePlainRouteForAnyNames) {
  struct Case {
    std::array<std::string, 4> names;
    const char* formula;
  } cases[] = {
      {{"xx", "", "", ""}, "xxx+1"},
      {{"0", "", "", ""}, "0+1"},
      {{"a", "5", "", ""}, "a"},
      {{"x", "xp", "", ""}, "xp+x*2"},
      {{"xp", "x", "", ""}, "xp+x*2"},
      {{"xp", "xp", "p", "x"}, "xp*p+x"},
      {{"", "x", "", "y"}, "x+y"},
      {{"XP", "Xa", "xS", "xt"}, "xp*XA+Xs-xT"},
      {{"e", "", "", ""}, "2e+e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    TwoRoutes routes(c.names);
    for (const Values& v : value_sequence(7, 40)) {
      routes.step(c.formula, v);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Formulas put together at random from the language's pieces, each run
// with values of every sign pattern.
TEST(SlotReplay, AgreesWithThePlainRouteOnRandomFormulas) {
  const char* const pieces[] = {"xp", "xa",  "xs",  "xt", "2",     "0.5",  "+",   "-",
                                "*",  "/",   "^",   "(",  ")",     "sin",  "abs", "N",
                                "=",  "<",   ">=",  "&",  "|",     " ",    "**",  "E2",
                                ".",  "1e3", "int", "A",  "CLEAR", "sqr ", "log", "=="};
  std::mt19937 gen(2024);
  std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1), length(1, 12);
  const std::vector<Values> values = value_sequence(99, 24);
  TwoRoutes routes;
  for (int i = 0; i < 3000; ++i) {
    std::string f;
    for (int n = length(gen); n > 0; --n) f += pieces[pick(gen)];
    SCOPED_TRACE(f);
    for (const Values& v : values) {
      routes.step(f, v);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  routes.same_variables();
}

// The same formula alternating between a few others, as the three slots'
// formulas of one sample are: each keeps its recording.
TEST(SlotReplay, SeveralFormulasInTurn) {
  const char* const formulas[] = {"xp*5+2.5", "(xa-0.5)*2", "xs*1000", "N=N+1", "xt^2",
                                  "xp-xa",    "1/xs",       "xa*xa",   "sin(xt)", "xp+xa+xs"};
  TwoRoutes routes;
  for (const Values& v : value_sequence(5, 200))
    for (const char* f : formulas) {
      routes.step(f, v);
      if (::testing::Test::HasFatalFailure()) return;
    }
  routes.same_variables();
}

// A batch of samples through several formulas read once gives what the
// plain route gives evaluating them one by one in the same order: each
// result, the last error text, the variables the formulas share and the
// random draws. The batches are cut at odd places, and some run under
// another floating-point state, which the batch looks at once.
TEST(SlotReplay, ABatchIsTheCallsInTurn) {
  const char* const texts[] = {"xp*5+2.5", "N=N+xa", "xs/3+xt", "1/xa", "random(xp)+N",
                               "xp^2-0.1", "A=A*0.5+xs", "maxp+xa"};
  const size_t count = std::size(texts);
  std::vector<SlotFormula> formulas;
  for (const char* t : texts) formulas.emplace_back(t, "xp", "xa", "xs", "xt");
  std::vector<SlotFormula*> each;
  for (SlotFormula& f : formulas) each.push_back(&f);
  const std::vector<Values> values = value_sequence(31, 300);
  FakeClock batch_clock(1000), plain_clock(1000);
  Evaluator batch(&batch_clock), plain(&plain_clock);
  fenv_t saved;
  fegetenv(&saved);
  size_t from = 0;
  for (size_t n : {size_t(1), size_t(7), size_t(0), size_t(120), size_t(172)}) {
    SCOPED_TRACE(from);
    fesetround(from == 8 ? FE_UPWARD : FE_TONEAREST);
    std::vector<std::vector<float>> got(count, std::vector<float>(n));
    std::vector<float*> out;
    for (std::vector<float>& g : got) out.push_back(g.data());
    batch.evaluate_slot_formulas(each.data(), count, values.data() + from, n, out.data());
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < count; ++j) {
        const Values& v = values[from + i];
        const std::array<NV, 4> nv = {{NV{"xp", v[0]}, NV{"xa", v[1]}, NV{"xs", v[2]},
                                       NV{"xt", v[3]}}};
        const float want = plain.evaluate_slot_formula_as_text(texts[j], nv);
        ASSERT_EQ(bits_of(got[j][i]), bits_of(want))
            << texts[j] << " at sample " << from + i << ": " << got[j][i] << " against " << want;
      }
    EXPECT_EQ(batch.error_text(), plain.error_text());
    EXPECT_EQ(batch.variable_count(), plain.variable_count());
    from += n;
  }
  fesetenv(&saved);
  for (const char* name : kVariableNames)
    EXPECT_EQ(bits_of(batch.get_variable(name)), bits_of(plain.get_variable(name))) << name;
}

// A changed decimal separator changes how "2,5" reads: the recording made
// under one locale is not replayed under another.
TEST(SlotReplay, ALocaleChangeIsNoticed) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) GTEST_SKIP() << "no French locale here";
  TwoRoutes routes;
  for (const char* locale : {"C", "fr_FR.UTF-8", "C", "fr_FR.UTF-8"}) {
    std::setlocale(LC_NUMERIC, locale);
    note_locale_change();
    for (const Values& v : value_sequence(3, 10)) {
      routes.step("xp+2,5", v);
      routes.step("xp*0.5", v);
      if (::testing::Test::HasFatalFailure()) break;
    }
  }
  std::setlocale(LC_NUMERIC, before.c_str());
  note_locale_change();
}

// A recording made under one floating-point state is not replayed under
// another: "0.1" reads differently rounding up, and a tiny constant is
// flushed to zero. Values cover the range where a value's number is taken
// without its text, and below it.
TEST(SlotReplay, AFloatingPointStateChangeIsNoticed) {
  struct State {
    int rounding;
    bool flush;
  };
  const State states[] = {{FE_TONEAREST, false}, {FE_UPWARD, false}, {FE_TONEAREST, false},
                          {FE_DOWNWARD, true},   {FE_TOWARDZERO, false}, {FE_TONEAREST, true},
                          {FE_TONEAREST, false}};
  std::vector<Values> values = value_sequence(11, 40);
  for (float x : {0.1f, 0.3f, 1.0f / 3.0f, 0.00390625f, 0.0038f, 1e-3f, 2.7e-5f})
    values.push_back({x, -x, x * 7.0f, -x / 3.0f});
  TwoRoutes routes;
  fenv_t saved;
  fegetenv(&saved);
  for (const State& st : states) {
    fesetround(st.rounding);
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(st.flush ? (_mm_getcsr() | 0x8040u) : (_mm_getcsr() & ~0x8040u));
#endif
    for (const Values& v : values) {
      routes.step("xp+0.1", v);
      routes.step("xp*0+0.1", v);  // the constant itself, whatever the value
      routes.step("xa*1e-40/3", v);
      routes.step("xs/3+xt", v);
      if (::testing::Test::HasFatalFailure()) break;
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  fesetenv(&saved);
}

// A value's number, computed without its text, against the text read by
// the formula's number reader.
TEST(SlotReplay, ValueNumberAgreesWithItsTextRead) {
  std::vector<float> values = {0.0f, 1.0f, 0.5f, 4e-11f, 5e-11f, 1e-10f, 0.1f, 512.0f,
                               123456.7f, 16777217.0f, 1073741760.0f, 999999.94f};
  for (int k = 0; k < 4096; ++k) values.push_back(std::ldexp(float(k), -11));
  std::mt19937 gen(17);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t b = bits(gen) & 0x7FFFFFFF;
    float v;
    std::memcpy(&v, &b, sizeof v);
    values.push_back(v);
  }
  const std::u32string sep = U".";
  std::u32string scratch;
  std::string text;
  int computed = 0;
  for (float v : values) {
    float got;
    if (!ten_decimal_value(v, &got)) continue;
    ++computed;
    const std::string t = Evaluator::value_text(v);
    const std::u32string token(t.begin(), t.end());
    ASSERT_EQ(bits_of(got), bits_of(read_number_token(token.data(), token.size(), sep, scratch,
                                                      text)))
        << t;
  }
  // Most values below 2^30 are computed; the others are read from text.
  EXPECT_GT(computed, int(values.size()) / 4);
}

}  // namespace
}  // namespace dravilo
