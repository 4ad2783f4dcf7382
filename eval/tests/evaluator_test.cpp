// The formula language: grammar, tokenizer, operators, functions and the
// variable table, as tables of formula, expected value and error text.
#include "eval/evaluator.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"

namespace dravilo {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

bool comma_locale() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

struct Row {
  const char* formula;
  float want;
  const char* error;
};

class EvaluatorTest : public ::testing::Test {
 protected:
  // Evaluates every row on this fixture's evaluator, in order, so that rows
  // may build on the variables of earlier ones.
  void check(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      const float got = ev.evaluate_formula(r.formula);
      if (std::isnan(r.want))
        EXPECT_TRUE(std::isnan(got)) << "'" << r.formula << "' gave " << got;
      else
        EXPECT_EQ(got, r.want) << "'" << r.formula << "'";
      EXPECT_EQ(ev.error_text(), r.error) << "'" << r.formula << "'";
    }
  }

  FakeClock clock{0};
  Evaluator ev{&clock};
};

TEST_F(EvaluatorTest, PreParseChecksGiveZero) {
  check({
      {"", 0.0f, "NO EXPRESSION"},
      {"   \t ", 0.0f, "NO EXPRESSION"},
      {"%5", 0.0f, "NO EXPRESSION"},             // "%" starts no token
      {"_A", 0.0f, "NO EXPRESSION"},
      {"(2+3", 0.0f, "UNBALANCED PARENTHESES"},
      {"2+3)", 0.0f, "UNBALANCED PARENTHESES"},
      {"", 0.0f, "NO EXPRESSION"},
      {")2(", 0.0f, "SYNTAX ERROR"},             // totals balance: found while parsing
      {"**2", 0.0f, "SYNTAX ERROR"},             // a bad first run is found before parsing
      {"1+1", 2.0f, ""},                         // the error text is reset each time
  });
}

TEST_F(EvaluatorTest, PrecedenceAndAssociativity) {
  check({
      {"2+3*4", 14.0f, ""},
      {"(2+3)*4", 20.0f, ""},
      {"10-4-3", 3.0f, ""},
      {"12/2/3", 2.0f, ""},
      {"2^3^2", 8.0f, ""},   // one "^" only: the second ends the expression
      {"-2^2", 4.0f, ""},    // the sign binds tighter than "^"
      {"2^-1", 0.5f, ""},
      {"-(2^2)", -4.0f, ""},
      {"2*-3", -6.0f, ""},
      {"2*+3", 2.0f, "SYNTAX ERROR"},   // '*+' is one bad run and ends it
      {"--2", -2.0f, "SYNTAX ERROR"},   // 0 for the missing operand, then minus 2
      {"1+2<4", 1.0f, ""},              // sums before comparisons
      {"1<2&3<2", 0.0f, ""},            // comparisons before logic
      {"1|0&0", 0.0f, ""},              // "&" and "|" share a level, left to right
      {"2<3==1", 1.0f, ""},
      {"2=3", 2.0f, ""},                // a lone "=" after a number ends it
      {"2 3", 2.0f, ""},                // what follows is not examined
      {"(2 3)", 2.0f, ""},              // the '3' is stepped over as the ')'
      {"7%2", 7.0f, ""},                // one number token "7%2", read as 7
      {"  ( 1 +\t2 ) * 3 ", 9.0f, ""},
      {"1<=2", 1.0f, ""},
      {"1=<2", 1.0f, "SYNTAX ERROR"},
      {"2>=2", 1.0f, ""},
      {"3<>3", 0.0f, ""},
      {"3<<4", 3.0f, "SYNTAX ERROR"},
      {"1==1", 1.0f, ""},
      {"2**3", 2.0f, "SYNTAX ERROR"},
  });
}

TEST_F(EvaluatorTest, FunctionsTakeTheFollowingPrimary) {
  check({
      {"sin(0)+1", 1.0f, ""},
      {"SIN 0", 0.0f, ""},
      {"SIN 2*3", std::sin(2.0f) * 3.0f, ""},
      {"sin(2*3)", std::sin(6.0f), ""},
      {"2*SIN", 0.0f, "SYNTAX ERROR"},          // missing argument counts as 0
      {"SIN -1", -1.0f, "SYNTAX ERROR"},         // SIN of nothing, then minus 1
      {"-SIN(1)", -std::sin(1.0f), ""},
      {"ABS(-3)", 3.0f, ""},
      {"abs -3", -3.0f, "SYNTAX ERROR"},
      {"SQR(16)", 4.0f, ""},                     // square root, not square
      {"SQR(-1)", kNaN, ""},
      {"LOG10(1000)", 3.0f, ""},
      {"LOG(1)", 0.0f, ""},
      {"LOG(0)", -kInf, ""},
      {"ACOS 2", kNaN, ""},
      {"ASIN(1)", std::asin(1.0f), ""},
      {"ATAN(1)*4", std::atan(1.0f) * 4.0f, ""},
      {"COS(0)", 1.0f, ""},
      {"TAN(1)", std::tan(1.0f), ""},
      {"2^0.5", float(std::sqrt(2.0)), ""},
      {"(-8)^(1/3)", kNaN, ""},
      {"SIN", 0.0f, "SYNTAX ERROR"},
  });
}

TEST_F(EvaluatorTest, IntTruncatesToThirtyTwoBits) {
  check({
      {"INT(2.7)", 2.0f, ""},
      {"INT(-2.7)", -2.0f, ""},
      {"INT(0.5)", 0.0f, ""},
      {"INT(2147483520)", 2147483520.0f, ""},    // the largest float below 2^31
      {"INT(2147483648)", -2147483648.0f, ""},   // 2^31 does not fit
      {"INT(-2147483648)", -2147483648.0f, ""},  // -2^31 does
      {"INT(3E9)", -2147483648.0f, ""},
      {"INT(-3E9)", -2147483648.0f, ""},
      {"INT(SQR(-1))", -2147483648.0f, ""},
      {"INT(LOG(0))", 0.0f, ""},                 // infinities give 0
      {"INT(1E39)", 0.0f, ""},                   // 1E39 is infinite in single precision
  });
}

TEST_F(EvaluatorTest, TruthAndNaNComparisons) {
  check({
      {"1&0", 0.0f, ""},
      {"2&3", 1.0f, ""},
      {"0|0", 0.0f, ""},
      {"0|-4", 1.0f, ""},
      {"-0&1", 1.0f, ""},            // negative zero is true
      {"SQR(-1)&1", 1.0f, ""},       // so is NaN
      {"0&SQR(-1)", 0.0f, ""},
      // A NaN operand: ">", ">=", "==" hold; "<", "<=", "<>" do not.
      {"SQR(-1)>1", 1.0f, ""},
      {"1>=SQR(-1)", 1.0f, ""},
      {"SQR(-1)==SQR(-1)", 1.0f, ""},
      {"SQR(-1)<1", 0.0f, ""},
      {"1<=SQR(-1)", 0.0f, ""},
      {"1<>SQR(-1)", 0.0f, ""},
      {"LOG(0)<1", 1.0f, ""},        // infinities compare as usual
      {"LOG(0)==LOG(0)", 1.0f, ""},
  });
}

TEST_F(EvaluatorTest, DivisionByZeroCountsAsZeroAndContinues) {
  check({
      {"1/0", 0.0f, "DIVISION BY ZERO"},
      {"1/0+5", 5.0f, "DIVISION BY ZERO"},
      {"1/-0", 0.0f, "DIVISION BY ZERO"},
      {"1/SQR(-1)", 0.0f, "DIVISION BY ZERO"},   // a NaN divisor too
      {"0/5", 0.0f, ""},
      {"1/3", 1.0f / 3.0f, ""},
      {"1/0+2**3", 0.0f + 2.0f, "SYNTAX ERROR"},  // the last error recorded wins
  });
}

TEST_F(EvaluatorTest, NumberTokens) {
  check({
      {".5", 0.5f, ""},
      {"5.", 5.0f, ""},
      {"1E3", 1000.0f, ""},
      {"1e3", 1000.0f, ""},
      {"2.5E2", 250.0f, ""},
      {"1E-3", -2.0f, ""},        // '1E' minus 3
      {"1E", 1.0f, ""},
      {"2X", 2.0f, ""},
      {"0X10", 0.0f, ""},         // decimal only: no hexadecimal
      {"0X1A+1", 1.0f, ""},
      {"1.5.3", 1.5f, ""},
      {".", 0.0f, ""},
      {".E3", 0.0f, ""},
      {"0.1", 0.1f, ""},
      {"1E39", kInf, ""},
      {"1E-50", -49.0f, ""},
      {"0.00000000000000000000000000000000000000000000001", 0.0f, ""},  // underflows
      {"16777217", 16777216.0f, ""},   // rounded to single precision
      {"00012", 12.0f, ""},
  });
}

TEST_F(EvaluatorTest, DecimalCommaOnlyUnderCommaLocale) {
  const bool comma = comma_locale();
  check({
      {"1.5", 1.5f, ""},
      {"1,5", comma ? 1.5f : 1.0f, ""},
      {"1,5.3", comma ? 1.5f : 1.0f, ""},   // the "." becomes a second ","
      {",5", 0.0f, "NO EXPRESSION"},
      {"2*1,5", comma ? 3.0f : 2.0f, ""},
  });
}

TEST_F(EvaluatorTest, VariablesAreSharedBetweenEvaluations) {
  check({
      {"a=5", 5.0f, ""},
      {"A+1", 6.0f, ""},          // names are case-insensitive
      {"B", 0.0f, ""},
      {"(C=2)*C", 4.0f, ""},
      {"C", 2.0f, ""},
      {"D = 3 + 1", 4.0f, ""},
      {"X_1%=7", 7.0f, ""},       // "_" and "%" continue a name
      {"x_1%", 7.0f, ""},
      {"A==5", 1.0f, ""},         // "==" after a name is a comparison
      {"A=B=2", 0.0f, ""},        // no chained assignment: the second "=" ends it, A := B
  });
  EXPECT_EQ(ev.get_variable("B"), 0.0f);
  EXPECT_EQ(ev.get_variable("A"), 0.0f);
  EXPECT_EQ(ev.get_variable("C"), 2.0f);
  // 'B', never assigned, still took an entry: A, B, C, D, X_1%.
  EXPECT_EQ(ev.variable_count(), 5);
}

TEST_F(EvaluatorTest, CounterCountsItsOwnEvaluations) {
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(ev.evaluate_formula("N=N+1"), float(i)) << i;
  // Slot formulas see the same table.
  EXPECT_EQ(ev.evaluate_slot_formula("N*xp", "xp", "xa", "xs", "xt", 2, 0, 0, 0), 10.0f);
}

TEST_F(EvaluatorTest, ClearEmptiesTheTableOnlyAtStatementLevel) {
  ev.evaluate_formula("A=1");
  ev.evaluate_formula("B=2");
  check({{"2+CLEAR", 2.0f, "SYNTAX ERROR"}});
  EXPECT_EQ(ev.variable_count(), 2);
  EXPECT_EQ(ev.get_variable("B"), 2.0f);
  check({{"clear+5", 0.0f, ""}});          // the rest is not evaluated
  EXPECT_EQ(ev.variable_count(), 0);
  check({{"A=1", 1.0f, ""}, {"(CLEAR)+5", 0.0f, ""}, {"A", 0.0f, ""}});
  check({{"A=4", 4.0f, ""}, {"CLEARX", 0.0f, ""}, {"A", 4.0f, ""}});  // just a variable
}

TEST_F(EvaluatorTest, TimeFunctions) {
  clock.set(1500);
  check({
      {"TSEC(0)", 1.5f, ""},
      {"TSEC+1", 2.5f, "SYNTAX ERROR"},   // the missing argument is an error, ignored
      {"tsec(99)", 1.5f, ""},
  });
  clock.set(123456);
  check({{"TSEC(0)", float(123.456), ""}});

  // TDATE: local wall-clock seconds since 1970 as if they were UTC.
  auto local_seconds = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return double(now) + double(t.tm_gmtoff);
  };
  // On the system clock, TDATE is today's date.
  Evaluator wall;
  const double before = local_seconds();
  const float got = wall.evaluate_formula("TDATE(0)");
  const double after = local_seconds();
  EXPECT_GE(got, float(before));
  EXPECT_LE(got, float(after));
  EXPECT_EQ(std::fmod(double(got), 128.0), 0.0);  // single precision: 128 s steps today
}

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// TDATE reads the evaluator's clock: its wall date, shifted by the local
// offset in force at that date, whole seconds.
TEST_F(EvaluatorTest, DateComesFromTheEvaluatorsClock) {
  const ScopedTimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    int64_t unix_ms;
    double want;  // local seconds as if UTC, before rounding to single
  } cases[] = {
      {1700000000000, 1700000000.0 + 3600},    // 14 Nov 2023: winter time
      {1690000000999, 1690000000.0 + 7200},    // 22 Jul 2023: summer time, ms dropped
      {0, 3600},                                // the epoch
      {-1500, -2.0 + 3600},                     // before it, rounded down
  };
  for (const Case& c : cases) {
    clock.set_unix_ms(c.unix_ms);
    EXPECT_EQ(ev.evaluate_formula("TDATE(0)"), float(c.want)) << c.unix_ms;
    EXPECT_EQ(ev.error_text(), "");
  }
  // The date moves with the clock; TSEC does not see the date.
  clock.set(0);
  clock.set_unix_ms(3600000);
  clock.advance(60000);
  EXPECT_EQ(ev.evaluate_formula("TDATE(0)"), float(3600 + 60 + 3600));
  EXPECT_EQ(ev.evaluate_formula("TSEC(0)"), 60.0f);
}

// The first draw seeds the generator from the evaluator's clock: equal
// clocks draw equal sequences, other dates other ones.
TEST(EvaluatorRandom, SeedComesFromTheClock) {
  auto draws = [](int64_t unix_ms) {
    FakeClock clock;
    clock.set_unix_ms(unix_ms);
    Evaluator ev(&clock);
    std::vector<float> out;
    for (int i = 0; i < 20; ++i) out.push_back(ev.evaluate_formula("RANDOM(1000000)"));
    return out;
  };
  EXPECT_EQ(draws(1700000000000), draws(1700000000000));
  EXPECT_NE(draws(1700000000000), draws(1700000000001));
}

TEST_F(EvaluatorTest, RandomDrawsWholeNumbersInRange) {
  struct Case {
    const char* formula;
    std::set<float> outcomes;  // every one must appear in 400 draws, nothing else
  } cases[] = {
      {"RANDOM(1)", {0, 1}},
      {"RANDOM(0.4)", {0}},
      {"RANDOM(0.5)", {0}},           // ties go to the even number
      {"RANDOM(1.5)", {0, 1, 2}},
      {"RANDOM(2.5)", {0, 1, 2}},
      {"RANDOM(-3)", {-3, -2, -1, 0}},  // a negative bound draws from it up to 0
      {"RANDOM(SQR(-1))", {0}},
      {"RANDOM(LOG(0))", {0}},
  };
  for (const Case& c : cases) {
    std::set<float> seen;
    for (int i = 0; i < 400; ++i) seen.insert(ev.evaluate_formula(c.formula));
    EXPECT_EQ(seen, c.outcomes) << c.formula;
  }
  // Large bounds stay within range.
  for (int i = 0; i < 200; ++i) {
    const float v = ev.evaluate_formula("RANDOM(1E30)");
    EXPECT_TRUE(v >= 0.0f && v <= 1e30f && v == std::trunc(v)) << v;
  }
}

TEST_F(EvaluatorTest, UpperCasingCountsCharacters) {
  check({{"aé=2", 2.0f, ""}, {"aé", 2.0f, ""}, {"é", 0.0f, "NO EXPRESSION"}});
  // Where the locale's mapping knows "é", the capital spells the same name.
  if (std::towupper(L'\u00e9') == L'\u00c9') check({{"AÉ", 2.0f, ""}});
  // Positions count code points: "AÉB" is three characters long.
  ev.load_source("aéb+1");
  ev.next_token();
  EXPECT_EQ(ev.token_kind(), Evaluator::TOKEN_VARIABLE);
  EXPECT_EQ(ev.position(), 4);
  // A bad byte continues a name as a replacement character.
  check({{"A\xff=3", 3.0f, ""}, {"a\xff+1", 4.0f, ""}});
}

TEST_F(EvaluatorTest, TokenizerRules) {
  struct Tok {
    std::string text;
    Evaluator::TokenKind kind;
  };
  using K = Evaluator::TokenKind;
  const K D = Evaluator::TOKEN_DELIMITER, V = Evaluator::TOKEN_VARIABLE,
          N = Evaluator::TOKEN_NUMBER, F = Evaluator::TOKEN_FUNCTION,
          C = Evaluator::TOKEN_COMMAND;
  struct Case {
    const char* text;
    std::vector<Tok> tokens;
    const char* error;
  } cases[] = {
      {"2*+3", {{"2", N}, {"*+", D}, {"3", N}}, "SYNTAX ERROR"},
      {"2*-3", {{"2", N}, {"*", D}, {"-", D}, {"3", N}}, ""},
      {"a<=b<>c", {{"A", V}, {"<=", D}, {"B", V}, {"<>", D}, {"C", V}}, ""},
      {"sin(x1)", {{"SIN", F}, {"(", D}, {"X1", V}, {")", D}}, ""},
      {"log10 logx", {{"LOG10", F}, {"LOGX", V}}, ""},
      {"Clear tdate", {{"CLEAR", C}, {"TDATE", F}}, ""},
      {"1.5e3x,2%", {{"1.5E3X,2%", N}}, ""},
      {"((", {{"(", D}, {"(", D}}, ""},
      {"a==b", {{"A", V}, {"==", D}, {"B", V}}, ""},
      {"a===b", {{"A", V}, {"===", D}, {"B", V}}, "SYNTAX ERROR"},
      {"2 %", {{"2", N}}, ""},   // "%" starts no token: the reading stops there
  };
  for (const Case& c : cases) {
    ev.load_source(c.text);
    std::vector<Tok> got;
    for (ev.next_token(); ev.token_kind() != Evaluator::TOKEN_NONE; ev.next_token())
      got.push_back({ev.current_token(), ev.token_kind()});
    ASSERT_EQ(got.size(), c.tokens.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.tokens[i].text) << c.text << " token " << i;
      EXPECT_EQ(got[i].kind, c.tokens[i].kind) << c.text << " token " << i;
    }
    EXPECT_EQ(ev.error_text(), c.error) << c.text;
  }
}

TEST_F(EvaluatorTest, PutBackRewindsByTheTokenLength) {
  ev.load_source("AB  + 1");
  ev.next_token();
  EXPECT_EQ(ev.position(), 3);
  ev.next_token();
  EXPECT_EQ(ev.current_token(), "+");
  EXPECT_EQ(ev.position(), 6);
  ev.put_back_token();
  EXPECT_EQ(ev.position(), 5);    // the blanks skipped are not restored
  ev.next_token();
  EXPECT_EQ(ev.current_token(), "+");
  EXPECT_EQ(ev.position(), 6);
  // A character that starts no token leaves the position on it.
  ev.load_source("  %");
  ev.next_token();
  EXPECT_EQ(ev.token_kind(), Evaluator::TOKEN_NONE);
  EXPECT_EQ(ev.position(), 3);
}

TEST_F(EvaluatorTest, ApplyOperatorByName) {
  struct Op {
    const char* name;
    float l, r, want;
  } ops[] = {
      {"+", 1, 2, 3},     {"-", 1, 2, -1},   {"*", 3, 2, 6},    {"/", 3, 2, 1.5},
      {"^", 2, 10, 1024}, {"<", 1, 2, 1},    {">", 1, 2, 0},    {"<>", 1, 2, 1},
      {"<=", 2, 2, 1},    {">=", 1, 2, 0},   {"==", 2, 2, 1},   {"&", 1, 0, 0},
      {"|", 1, 0, 1},     {"ABS", -2, 9, 2}, {"INT", 2.5, 0, 2}, {"SQR", 9, 0, 3},
      {"XOR", 1, 1, 0},   {"=", 1, 1, 0},    {"sin", 1, 0, 0},  {"", 1, 1, 0},
  };
  for (const Op& o : ops) EXPECT_EQ(ev.apply_operator(o.name, o.l, o.r), o.want) << o.name;
  EXPECT_EQ(ev.error_text(), "");
  EXPECT_EQ(ev.apply_operator("/", 1, 0), 0.0f);
  EXPECT_EQ(ev.error_text(), "DIVISION BY ZERO");
}

TEST_F(EvaluatorTest, EachOperationIsRoundedToSinglePrecision) {
  // In double precision 16777216 + 1 - 16777216 is 1; in single it is 0.
  check({{"16777216+1-16777216", 0.0f, ""}, {"0.1+0.2", 0.1f + 0.2f, ""}});
  // 1E30*1E30 overflows to infinity in single precision before the division.
  check({{"1E30*1E30/1E30", kInf, ""}});
}

TEST_F(EvaluatorTest, DeepNestingIsRefusedNotFollowed) {
  std::string ok = std::string(Evaluator::kMaxNesting, '(') + "2" +
                   std::string(Evaluator::kMaxNesting, ')');
  EXPECT_EQ(ev.evaluate_formula(ok), 2.0f);
  EXPECT_EQ(ev.error_text(), "");
  const int deep = 200000;
  const std::string bad = std::string(deep, '(') + "2" + std::string(deep, ')');
  EXPECT_EQ(ev.evaluate_formula(bad), 0.0f);
  EXPECT_EQ(ev.error_text(), "SYNTAX ERROR");
}

// The table never grows past its 1001 entries: when it is full, reading an
// unknown name gives 0.0 and stores nothing, assigning one yields the value
// without storing it, and the names already there keep working.
TEST_F(EvaluatorTest, FullVariableTable) {
  for (int i = 0; i < Evaluator::kVariables; ++i)
    ev.set_variable("V" + std::to_string(i), float(i));
  ASSERT_EQ(ev.variable_count(), Evaluator::kVariables);
  check({
      {"NEW", 0.0f, ""},
      {"NEW=5", 5.0f, ""},
      {"NEW", 0.0f, ""},
      {"(NEW=5)+NEW", 5.0f, ""},
      {"V1000", 1000.0f, ""},
      {"V7=70", 70.0f, ""},
      {"V7+V0", 70.0f, ""},
      {"V500+V999", 1499.0f, ""},
  });
  EXPECT_EQ(ev.variable_count(), Evaluator::kVariables);
  EXPECT_EQ(ev.get_variable("OTHER"), 0.0f);
  EXPECT_EQ(ev.set_variable("OTHER", 3.0f), 3.0f);
  EXPECT_EQ(ev.get_variable("OTHER"), 0.0f);
  check({{"CLEAR", 0.0f, ""}, {"NEW=5", 5.0f, ""}, {"NEW", 5.0f, ""}, {"V7", 0.0f, ""}});
  EXPECT_EQ(ev.variable_count(), 2);
}

TEST_F(EvaluatorTest, VariableTableDirectly) {
  EXPECT_EQ(ev.get_variable("X"), 0.0f);
  EXPECT_EQ(ev.variable_count(), 1);
  EXPECT_EQ(ev.set_variable("Y", 2.5f), 2.5f);
  EXPECT_EQ(ev.evaluate_formula("y*2"), 5.0f);
  EXPECT_EQ(ev.get_variable("y"), 0.0f);   // names are taken as given: "y" is not "Y"
  EXPECT_EQ(ev.set_variable("", 1.0f), 1.0f);
  EXPECT_EQ(ev.get_variable(""), 0.0f);
  EXPECT_EQ(ev.variable_count(), 3);
  ev.clear_variables();
  EXPECT_EQ(ev.variable_count(), 0);
  EXPECT_EQ(ev.get_variable("Y"), 0.0f);
}

}  // namespace
}  // namespace dravilo
