// Typed models: read strictly (errors with their place), evaluated in
// double precision with the formulas' precedences, fitted to the same
// parameters and uncertainties as the built-in models, from starting
// values found in the data.
#include "analysis/typed_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/fit.h"

namespace dravilo {
namespace analysis {
namespace {

// Either name may serve as the abscissa, but a formula using both is refused as two_x.
const std::vector<std::string> kX = {"t", "x"};

// Parameters are listed in order of first appearance, and eval reads its array in that same order:
// E = 5, tau = 0.01, B = 0.1. At t = 0.02 the exponent is therefore -2.
TEST(TypedModel, ReadsNamesParametersAndPrecedences) {
  const TypedModel m = TypedModel::parse("U = E*(1-exp(-t/tau)) + B", kX);
  ASSERT_EQ(m.error(), TypedModel::ok);
  EXPECT_EQ(m.y_name(), "U");
  EXPECT_EQ(m.x_name(), "t");
  EXPECT_EQ(m.params(), (std::vector<std::string>{"E", "tau", "B"}));
  const double p[] = {5, 0.01, 0.1};
  EXPECT_DOUBLE_EQ(m.eval(0.02, p), 5 * (1 - std::exp(-2.0)) + 0.1);
  EXPECT_TRUE(m.roles()[1].divides_x);

  // Every parameter is 1 here, and four ones are enough because no text has more than two
  // parameters. In "a*-x^2" the sign is applied first, so x = 3 gives (-3)² = 9 and not -9. The
  // term 0*x changes no value; in 2^-a + 0*x it supplies the abscissa without which the model
  // would be refused. The texts also show that the "y =" part may be left out.
  struct Case {
    const char* text;
    double x, want;
  };
  // The formulas' rules: a sign binds tighter than ^, functions without
  // case, PI, comparisons give 0 or 1; other names keep their case.
  for (const Case c : {Case{"a*-x^2", 3, 9}, Case{"A*x + a", 2, 3}, Case{"2^-a + 0*x", 1, 0.5},
                       Case{"a*SIN(2*PI*t/a)", 0.25, 1.0}, Case{"(x>1)*a + 0*x", 2, 1},
                       Case{"sqr(a*x)", 4, 2}, Case{"a*1.5E2*x", 1, 150}}) {
    SCOPED_TRACE(c.text);
    const TypedModel t = TypedModel::parse(c.text, kX);
    ASSERT_EQ(t.error(), TypedModel::ok);
    const double ones[] = {1, 1, 1, 1};
    EXPECT_NEAR(t.eval(c.x, ones), c.want, 1e-12);
  }
}

// The parentheses balance in both texts, so depth alone makes the difference: 30 levels are read
// and 5000 are reported as a syntax error.
TEST(TypedModel, NestingBeyondAnyLessonIsRefusedNotOverflowed) {
  const std::string deep = "y = a*" + std::string(5000, '(') + "t" + std::string(5000, ')');
  EXPECT_EQ(TypedModel::parse(deep, kX).error(), TypedModel::syntax);
  const std::string fine = "y = a*" + std::string(30, '(') + "t" + std::string(30, ')');
  EXPECT_EQ(TypedModel::parse(fine, kX).error(), TypedModel::ok);
}

TEST(TypedModel, ErrorsSayWhatAndWhere) {
  struct Case {
    const char* text;
    TypedModel::Error error;
    size_t position;
    const char* detail;
  };
  // Positions count from 0. An unclosed parenthesis is reported at the end of the text, 8 in "y =
  // a*(t", with the missing character as the detail. The last row shows that characters are
  // counted and not bytes: τ takes two bytes in UTF-8, yet $ is at 8.
  for (const Case c : {Case{"y = a*sqrt(t)", TypedModel::unknown_function, 6, "sqrt"},
                       Case{"y = a*(t", TypedModel::syntax, 8, ")"},
                       Case{"y = a*t)", TypedModel::syntax, 7, ")"},
                       Case{"y = a**t", TypedModel::syntax, 6, "*"},
                       Case{"y = 2^t^a", TypedModel::syntax, 7, "^"},
                       Case{"y = --a*t", TypedModel::syntax, 5, "-"},
                       Case{"y = 3*t", TypedModel::no_parameter, 0, ""},
                       Case{"y = a + b", TypedModel::no_x, 0, ""},
                       Case{"y = a*t + x", TypedModel::two_x, 10, "x"},
                       Case{"y =  ", TypedModel::empty, 0, ""},
                       Case{"y = τ*t $", TypedModel::syntax, 8, "$"}}) {
    SCOPED_TRACE(c.text);
    const TypedModel m = TypedModel::parse(c.text, kX);
    EXPECT_EQ(m.error(), c.error);
    // The other errors concern the whole formula and have no place, so the 0 and "" in their rows
    // are fillers that are not compared.
    if (c.error == TypedModel::syntax || c.error == TypedModel::unknown_function ||
        c.error == TypedModel::two_x) {
      EXPECT_EQ(m.position(), c.position);
      EXPECT_EQ(m.detail(), c.detail);
    }
  }
}

// An RC charge with noise, as the built-in model "charge" fits it.
PointList charge_data() {
  // The fixed seed repeats the same data on every call. The noise may still differ between
  // standard libraries, since the algorithm of normal_distribution is left to them, so tests
  // should compare fits with each other rather than with stored digits.
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0, 0.01);
  PointList l;
  // The times run to 0.0499 s, about ten time constants of 0.005 s, so the data holds both the
  // rise and the plateau.
  for (int i = 0; i < 500; ++i) {
    const double t = i * 1e-4;
    l.push_back({t, 4.8 * (1 - std::exp(-t / 0.005)) + 0.05 + noise(gen)});
  }
  return l;
}

// Parameters are compared by index, so the typed formula has to introduce E, tau and B in the
// order of the built-in model's parameters.
TEST(TypedFit, RcChargeGivesTheBuiltInModelsParametersAndUncertainties) {
  const PointList data = charge_data();
  const FitResult builtin = fit(data, Model::charge);
  ASSERT_TRUE(builtin.ok) << builtin.error;
  const TypedModel m = TypedModel::parse("U = E*(1-exp(-t/tau)) + B", kX);
  const TypedFit typed = fit_typed(m, data);  // from guessed starting values
  ASSERT_TRUE(typed.ok()) << typed.error;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(typed.value[k], builtin.value[k], 1e-6 * std::fabs(builtin.value[k])) << k;
    EXPECT_NEAR(typed.sigma[k], builtin.sigma[k], 1e-6 * builtin.sigma[k]) << k;
  }
  EXPECT_NEAR(typed.chi2, builtin.chi2, 1e-9 * builtin.chi2);
  EXPECT_NEAR(typed.r2, builtin.r2, 1e-12);
}

// The data covers five periods of 0.8 s without noise, which allows the tight tolerances.
TEST(TypedFit, AnOscillationFromTheDataAloneAndAHandChangedCurve) {
  PointList l;
  for (int i = 0; i < 400; ++i) {
    const double t = i * 0.01;
    l.push_back({t, 2 * std::sin(2 * M_PI * t / 0.8 + 0.4) + 0.3});
  }
  const TypedModel m = TypedModel::parse("y = A*sin(2*PI*t/T + phi) + B", kX);
  const TypedFit r = fit_typed(m, l);
  ASSERT_TRUE(r.ok()) << r.error << " from " << r.start[0] << " " << r.start[1] << " "
                      << r.start[2] << " " << r.start[3];
  EXPECT_NEAR(r.value[1], 0.8, 1e-9);   // T
  // The sign of A is left open because -A with phi shifted by π draws the same curve; for the same
  // reason phi is not checked.
  EXPECT_NEAR(std::fabs(r.value[0]), 2.0, 1e-9);
  // The values are given by hand as A = 1, T = 1, phi = 0, B = 0. Five points from 0 to 1 are 0.25
  // apart, so index 1 is the crest.
  const PointList curve = typed_curve(m, {1, 1, 0, 0}, 0, 1, 5);
  ASSERT_EQ(curve.size(), 5u);
  EXPECT_NEAR(curve[1].y, 1.0, 1e-12);  // sin(2π·0.25)
}

TEST(TypedFit, FaultsAreSaidNotHidden) {
  const PointList data = charge_data();
  // A formula that failed to parse can be handed to the fit, which reports it as bad_model.
  EXPECT_EQ(fit_typed(TypedModel::parse("y = a*sqrt(t)", kX), data).error, TypedFit::bad_model);
  // Two points for two parameters are already too few.
  EXPECT_EQ(fit_typed(TypedModel::parse("y = a*t+b", kX), PointList{{0, 1}, {1, 2}}).error,
            TypedFit::too_few_points);
  // log of a negative number at the start values.
  EXPECT_EQ(fit_typed(TypedModel::parse("y = log(a - t)", kX), data, {-1}).error,
            TypedFit::not_defined);
  // The start tau = 5 is a thousand times the 0.005 behind the data, and the final argument 2
  // leaves too little room to get there.
  EXPECT_EQ(fit_typed(TypedModel::parse("U = E*(1-exp(-t/tau)) + B", kX), data, {1, 5, 1}, 2).error,
            TypedFit::no_convergence);
}

}  // namespace
}  // namespace analysis
}  // namespace dravilo
