// The formula checker: what it says of typed formulas, and that what it
// passes the evaluator reads without a syntax error.
#include "eval/formula_check.h"

#include <gtest/gtest.h>

#include "eval/evaluator.h"

namespace dravilo {
namespace {

struct Case {
  const char* formula;
  // The first problem: its kind, position, text and suggestion; kind -1
  // for a formula that passes.
  int kind;
  int position;
  const char* text;
  const char* suggestion;
};

constexpr int kPasses = -1;
using P = FormulaProblem;

const Case kCases[] = {
    // Formulas that read as written.
    {"xp", kPasses, 0, "", ""},
    {"(xp-0.5)*100", kPasses, 0, "", ""},
    {"SQR(xp)+abs(xa)", kPasses, 0, "", ""},
    {"sin xp", kPasses, 0, "", ""},
    {"-2^2", kPasses, 0, "", ""},
    {"k=xp*2", kPasses, 0, "", ""},
    {"(k=xp)+k", kPasses, 0, "", ""},
    {"xp>=1 & xa<>2", kPasses, 0, "", ""},
    {"1.5E3*xt", kPasses, 0, "", ""},
    {"2,5*xp", kPasses, 0, "", ""},
    {"clear", kPasses, 0, "", ""},
    {"log10(xs)/tdate 0", kPasses, 0, "", ""},
    // Slips the evaluator reads as 0 or partly.
    {"sqrt(xp)", P::unknown_function, 1, "sqrt", "sqr"},
    {"Sinus(xp)", P::unknown_function, 1, "Sinus", "sin"},
    {"foo(xp)", P::unknown_function, 1, "foo", ""},
    {"xp*2)", P::close_without_open, 5, ")", ""},
    {")xp(", P::close_without_open, 1, ")", ""},
    {"(xp*2", P::open_without_close, 1, "(", ""},
    {"2*((xp+1)", P::open_without_close, 3, "(", ""},
    {"", P::empty, 1, "", ""},
    {"   ", P::empty, 1, "", ""},
    {"xq*2", P::unknown_name, 1, "xq", "xp"},
    {"temperature", P::unknown_name, 1, "temperature", ""},
    {"xp**2", P::bad_operator, 3, "**", ""},
    {"xp*", P::missing_value, 4, "*", ""},
    {"xp+()", P::missing_value, 5, "(", ""},
    {"2xp", P::bad_number, 1, "2xp", ""},
    {"1.2.3", P::bad_number, 1, "1.2.3", ""},
    // The evaluator reads "1.5E" and subtracts 3*xt: no sign in exponents.
    {"1.5E-3*xt", P::bad_number, 1, "1.5E", ""},
    {"(2 3)", P::expected_close, 4, "3", ""},
    {"xp 2", P::extra_text, 4, "2", ""},
    {"2^3^2", P::chained_power, 4, "^", ""},
    {"xp # 2", P::unexpected_character, 4, "#", ""},
    {"#", P::unexpected_character, 1, "#", ""},
    {"é+xp", P::unexpected_character, 1, "é", ""},
    {"xé", P::unknown_name, 1, "xé", "xp"},
};

TEST(FormulaCheck, TableOfCases) {
  for (const Case& c : kCases) {
    const std::vector<FormulaProblem> got = check_formula(c.formula);
    if (c.kind == kPasses) {
      EXPECT_TRUE(got.empty()) << c.formula << ": " << (got.empty() ? 0 : int(got[0].kind));
      continue;
    }
    ASSERT_FALSE(got.empty()) << c.formula;
    EXPECT_EQ(int(got[0].kind), c.kind) << c.formula;
    EXPECT_EQ(got[0].position, c.position) << c.formula;
    EXPECT_EQ(got[0].text, c.text) << c.formula;
    EXPECT_EQ(got[0].suggestion, c.suggestion) << c.formula;
  }
}

// Whatever the checker passes, the evaluator reads without an error of
// the text; whatever the evaluator refuses, the checker says something of.
TEST(FormulaCheck, PassedFormulasEvaluateWithoutSyntaxError) {
  Evaluator ev;
  for (const Case& c : kCases) {
    ev.evaluate_formula(c.formula);
    const bool refused = !ev.error_text().empty() && ev.error_text() != "DIVISION BY ZERO";
    if (refused) {
      EXPECT_FALSE(check_formula(c.formula).empty()) << c.formula;
    }
    if (check_formula(c.formula).empty()) {
      EXPECT_FALSE(refused) << c.formula;
    }
  }
  std::string deep(Evaluator::kMaxNesting + 1, '(');
  deep += "xp" + std::string(Evaluator::kMaxNesting + 1, ')');
  ev.evaluate_formula(deep);
  EXPECT_EQ(ev.error_text(), "SYNTAX ERROR");
  ASSERT_FALSE(check_formula(deep).empty());
  EXPECT_EQ(check_formula(deep)[0].kind, FormulaProblem::too_deep);
}

// The slips are all reported, names after the first grammar problem too,
// in the order of the text.
TEST(FormulaCheck, EveryUnknownNameIsReported) {
  const std::vector<FormulaProblem> got = check_formula("sqrt(xq) + yp*2)");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, FormulaProblem::unknown_function);
  EXPECT_EQ(got[1].kind, FormulaProblem::unknown_name);
  EXPECT_EQ(got[1].text, "xq");
  EXPECT_EQ(got[2].kind, FormulaProblem::unknown_name);
  EXPECT_EQ(got[2].position, 12);
  EXPECT_EQ(got[2].suggestion, "xp");
  EXPECT_EQ(got[3].kind, FormulaProblem::close_without_open);
  EXPECT_EQ(got[3].position, 16);
}

// The checker's function names are the evaluator's, all of them.
TEST(FormulaCheck, FunctionNamesAreTheEvaluators) {
  const std::vector<std::string> names = formula_function_names();
  EXPECT_EQ(int(names.size()), Evaluator::kBuiltinCount);
  Evaluator ev;
  for (const std::string& n : names) {
    ev.load_source(n);
    ev.next_token();
    EXPECT_EQ(ev.token_kind(), Evaluator::TOKEN_FUNCTION) << n;
  }
}

// Names given by the caller are known; suggestions are near slips only.
TEST(FormulaCheck, CallersNamesAndSuggestions) {
  EXPECT_TRUE(check_formula("tension*2", {"tension"}).empty());
  EXPECT_FALSE(check_formula("tension*2").empty());
  EXPECT_EQ(nearest_name("SQRT", formula_function_names()), "sqr");
  EXPECT_EQ(nearest_name("coss", formula_function_names()), "cos");
  EXPECT_EQ(nearest_name("xyz", formula_function_names()), "");
  EXPECT_EQ(nearest_name("x", slot_formula_names()), "");
}

}  // namespace
}  // namespace dravilo
