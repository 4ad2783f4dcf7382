// Slot formulas (xp, xa, xs, xt written into the text as decimals), and a
// differential test of the arithmetic against plain float computation.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/numtext.h"
#include "eval/evaluator.h"

namespace dravilo {
namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class SlotFormulaTest : public ::testing::Test {
 protected:
  float slot(const std::string& formula, float xp, float xa = 0, float xs = 0, float xt = 0) {
    return ev.evaluate_slot_formula(formula, "xp", "xa", "xs", "xt", xp, xa, xs, xt);
  }
  FakeClock clock{0};
  Evaluator ev{&clock};
};

TEST_F(SlotFormulaTest, ValuesEnterAsTenDecimalNumbers) {
  struct Row {
    const char* formula;
    float xp, xa, xs, xt, want;
  } rows[] = {
      {"xp", 1.5f, 0, 0, 0, 1.5f},
      {"2*xp", -3, 0, 0, 0, -6},
      {"xa-xp", -2, 5, 0, 0, 7},         // '5.0000000000--2.0000000000'
      {"xp^2", -3, 0, 0, 0, 9},          // the sign binds tighter than "^"
      {"10-xp^2", -3, 0, 0, 0, 1},
      {"2xp", 1.5f, 0, 0, 0, 21.5f},     // one number '21.5000000000': no implicit product
      {"xp*2+xa", 1.5f, -2, 0, 0, 1},
      {"XP+Xp+xP", 1, 0, 0, 0, 3},       // any letter case
      {"xs/xt", 0, 0, 1, 4, 0.25f},
      {"xt", 0, 0, 0, 0.0000123456789f, float(0.0000123457)},  // rounded to ten decimals
      {"xt", 0, 0, 0, 4e-11f, 0},
      {"xt*1E10", 0, 0, 0, 6e-11f, 1},   // 0.0000000001
      {"xp", 1e20f, 0, 0, 0, 1e20f},     // '100000002004087734272.0000000000' read back exactly
      {"xp", -3.4e38f, 0, 0, 0, -3.4e38f},
      {"0", 7, 7, 7, 7, 0},
      {"", 7, 7, 7, 7, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(slot(r.formula, r.xp, r.xa, r.xs, r.xt), r.want) << r.formula;
}

TEST_F(SlotFormulaTest, NegativeZeroArrivesAsZero) {
  const float v = slot("xp", -0.0f);
  EXPECT_EQ(v, 0.0f);
  EXPECT_FALSE(std::signbit(v));
  EXPECT_EQ(slot("1/xp", -0.0f), 0.0f);
  EXPECT_EQ(ev.error_text(), "DIVISION BY ZERO");
}

TEST_F(SlotFormulaTest, NamesInsideWordsAreReplacedToo) {
  EXPECT_EQ(slot("maxp", 1.5f), 0.0f);       // the variable 'MA1.5000000000'
  ev.evaluate_formula("ma1.5000000000=4");
  EXPECT_EQ(slot("maxp", 1.5f), 4.0f);
  EXPECT_EQ(slot("maxp", 2.5f), 0.0f);       // another value, another variable
}

TEST_F(SlotFormulaTest, NonFiniteValuesReadAsVariables) {
  EXPECT_EQ(slot("xp", kInf), 0.0f);         // '+Infinity': sign and variable INFINITY
  EXPECT_EQ(slot("xp", kNaN), 0.0f);         // 'NaN': variable NAN
  ev.evaluate_formula("INFINITY=3");
  ev.evaluate_formula("NAN=5");
  EXPECT_EQ(slot("xp", kInf), 3.0f);
  EXPECT_EQ(slot("xp", -kInf), -3.0f);
  EXPECT_EQ(slot("2*xp", kNaN), 10.0f);
}

TEST_F(SlotFormulaTest, SubstitutionDoesNotOverlapNorRescan) {
  // 'xxx' with name 'xx': the first two letters go, the third stays, so the
  // text is '2.0000000000X+1', one number token.
  EXPECT_EQ(ev.evaluate_slot_formula("xxx+1", "xx", "", "", "", 2, 0, 0, 0), 3.0f);
  // A name that occurs in its own value text: the value is not searched again.
  EXPECT_EQ(ev.evaluate_slot_formula("0+1", "0", "", "", "", 5, 0, 0, 0), 6.0f);
  // Names are replaced in order; a later name may match in an earlier value.
  EXPECT_EQ(ev.evaluate_slot_formula("a", "a", "5", "", "", 5, 2, 0, 0), 2.0f);
}

// The array form takes the names and values as pairs, with the same
// substitution order: the cases above, given that way.
TEST_F(SlotFormulaTest, NamesAndValuesAsAnArray) {
  using NV = Evaluator::NamedValue;
  EXPECT_EQ(ev.evaluate_slot_formula("xxx+1", {{NV{"xx", 2}, NV{}, NV{}, NV{}}}), 3.0f);
  EXPECT_EQ(ev.evaluate_slot_formula("a", {{NV{"a", 5}, NV{"5", 2}, NV{}, NV{}}}), 2.0f);
  EXPECT_EQ(ev.evaluate_slot_formula("XP*2+xa-Xs/xt",
                                     {{NV{"xp", 1.5f}, NV{"xa", 3}, NV{"xs", 8}, NV{"xt", 4}}}),
            4.0f);
  // Empty names are left out, wherever they stand.
  EXPECT_EQ(ev.evaluate_slot_formula("x+y", {{NV{}, NV{"x", 1}, NV{}, NV{"y", 10}}}), 11.0f);
}

// The evaluator writes values with its own exact formatter where it can;
// it must agree with printf's "%.10f" digit for digit, rounding ties at the
// tenth decimal to even as printf does.
TEST(ValueText, AgreesWithPrintfFixedTenDecimals) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 4e-11f, -4e-11f, 5e-11f,
                               1e-10f, 0.0000123456789f, 1073741760.0f, 1073741824.0f,
                               1e20f, -3.4e38f, 1e-45f, 16777217.0f, 0.1f, 512.0f, 2.5f};
  for (int k = 0; k < 4096; ++k) values.push_back(std::ldexp(float(k), -11));  // ties at 10^-10
  for (int k = 0; k < 4096; ++k) values.push_back(std::ldexp(float(k), -45));
  std::mt19937 gen(7);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t b = bits(gen);
    float v;
    std::memcpy(&v, &b, sizeof v);
    values.push_back(v);
  }
  for (float v : values)
    ASSERT_EQ(Evaluator::value_text(v), fixed_text(double(v), 10, true)) << v;
  EXPECT_EQ(Evaluator::value_text(kNaN), "NaN");
  EXPECT_EQ(Evaluator::value_text(-kInf), "-Infinity");
  EXPECT_EQ(Evaluator::value_text(-4e-11f), "-0.0000000000");
  EXPECT_EQ(Evaluator::value_text(-0.0f), "0.0000000000");
}

TEST_F(SlotFormulaTest, EverySlotFormulaValueRoundTrips) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> mant(1.0f, 2.0f);
  std::uniform_int_distribution<int> expo(-40, 127);
  for (int i = 0; i < 3000; ++i) {
    float v = std::ldexp(mant(gen), expo(gen));
    if (i % 2) v = -v;
    const float got = slot("xp", v);
    // The value as its ten-decimal text reads it back ...
    const float text_value = float(c_text_to_double(fixed_text(double(v), 10, true)));
    ASSERT_EQ(got, text_value) << v;
    // ... and ten decimals are enough to give back every value from 0.01 up.
    if (std::fabs(v) >= 0.01f) {
      ASSERT_EQ(got, v) << v;
    }
  }
}

// Number tokens are read as strtod reads them (through a faster exact path
// where it can): random decimal texts, with and without fraction and
// exponent, must give strtod's value rounded to single precision.
TEST(NumberReading, AgreesWithStrtod) {
  Evaluator ev;
  std::mt19937 gen(99);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
  auto digits = [&](int max) {
    std::string d;
    for (int k = pick(max + 1); k > 0; --k) d.push_back(char('0' + pick(10)));
    return d;
  };
  for (int i = 0; i < 50000; ++i) {
    std::string text = digits(i % 3 ? 8 : 25);
    if (pick(2)) text += "." + digits(i % 5 ? 10 : 30);
    if (text.empty() || text == ".") text = "0" + text;
    if (pick(3) == 0) text += "E" + std::to_string(pick(60));
    const float want = float(c_text_to_double(text));
    ASSERT_EQ(ev.evaluate_formula(text), want) << text;
  }
}

// Random trees of + - * / and parentheses over small decimals, written with
// parentheses everywhere so that the grammar agrees with ordinary
// precedence, must give exactly the same float as the computation done in
// float, rounding each operation.
struct Expr {
  std::string text;
  float value;
};

class Generator {
 public:
  explicit Generator(unsigned seed) : gen_(seed) {}

  Expr make(int depth) {
    if (depth == 0 || pick(4) == 0) return leaf();
    const Expr l = make(depth - 1), r = make(depth - 1);
    volatile float v;
    std::string op;
    switch (pick(4)) {
      case 0: op = "+"; v = l.value + r.value; break;
      case 1: op = "-"; v = l.value - r.value; break;
      case 2: op = "*"; v = l.value * r.value; break;
      default:
        op = "/";
        // The evaluator's rule: a zero divisor gives 0.
        if (r.value == 0.0f) v = 0.0f;
        else v = l.value / r.value;
        break;
    }
    return {"(" + l.text + ")" + blank() + op + blank() + "(" + r.text + ")", v};
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
  std::string blank() { return pick(3) == 0 ? " " : ""; }

  Expr leaf() {
    const int hundredths = pick(100000);
    std::string text = std::to_string(hundredths / 100) + "." +
                       std::to_string(hundredths % 100 / 10) + std::to_string(hundredths % 10);
    float v = float(double(hundredths) / 100.0);  // as strtod reads the text
    if (pick(3) == 0) {
      text = "(-" + text + ")";
      v = -v;
    }
    return {text, v};
  }

  std::mt19937 gen_;
};

TEST(Differential, ArithmeticMatchesFloatComputation) {
  Evaluator ev;
  Generator g(2024);
  for (int i = 0; i < 20000; ++i) {
    const Expr e = g.make(1 + i % 6);
    const float got = ev.evaluate_formula(e.text);
    ASSERT_EQ(ev.error_text().empty() || ev.error_text() == "DIVISION BY ZERO", true) << e.text;
    if (std::isnan(e.value))
      ASSERT_TRUE(std::isnan(got)) << e.text;
    else
      ASSERT_EQ(got, e.value) << e.text;
  }
}

}  // namespace
}  // namespace dravilo
