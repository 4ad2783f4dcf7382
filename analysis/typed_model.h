// Models typed by the user in the formula language, with named
// parameters, fitted by least squares (GSL's nonlinear least squares,
// numeric derivatives):
//
//   y = a*exp(-t/tau) + b        U = E*(1-exp(-t/tau))      y = A*sin(2*PI*t/T + phi)
//
// The text is "name = expression" (the name on the left is what the model
// gives, shown in the result) or just the expression. The expression has
// the operators and functions of the program's formulas, with their
// precedences (a sign binds tighter than ^), read strictly: anything the
// reader cannot take is an error with its place, never ignored. Beside the
// formulas' functions a model may use EXP (e^x) and the constant PI. The x
// variable is one of the names given (t, x, or the symbol of the graph's x
// quantity); every other name is a parameter, in the order it first
// appears. Function names are read without case, as in the formulas;
// other names keep their case, so that T (a period) is not t (the time).
// Everything is computed in double precision.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/types.h"

namespace dravilo {
namespace analysis {

class TypedModel {
 public:
  enum Error {
    ok = 0,
    empty,             // no expression
    syntax,            // a character or a token out of place (position, detail)
    unknown_function,  // a name followed by "(" that is no function (detail)
    no_parameter,      // nothing to fit
    two_x,             // more than one of the x names used (detail: the second)
    no_x,              // no x name used: the model is a constant
  };

  // Reads `text`; `x_names`: the names the x variable may have.
  static TypedModel parse(const std::string& text, const std::vector<std::string>& x_names);

  Error error() const { return error_; }
  size_t position() const { return position_; }  // 0-based, in characters, for syntax
  const std::string& detail() const { return detail_; }
  const std::string& y_name() const { return y_name_; }
  const std::string& x_name() const { return x_name_; }
  const std::vector<std::string>& params() const { return params_; }

  // The model at x with parameters p (params().size() of them): NaN where
  // it is not defined (a square root of a negative number, a division by 0).
  double eval(double x, const double* p) const;

  // Per parameter: how it meets x, for the starting values.
  struct Role {
    bool divides_x = false;     // x / p: a time constant or a period
    bool multiplies_x = false;  // p * x: a rate
    bool in_trig = false;       // inside SIN or COS
  };
  const std::vector<Role>& roles() const { return roles_; }

 private:
  friend struct TypedModelAccess;
  struct Op {
    enum Kind : unsigned char {
      num, x, param, neg, add, sub, mul, div, pow, lt, gt, ne, le, ge, eq, land, lor, fn
    } kind;
    int arg = 0;      // parameter index or function
    double value = 0; // number
  };
  Error error_ = empty;
  size_t position_ = 0;
  std::string detail_, y_name_, x_name_;
  std::vector<std::string> params_;
  std::vector<Op> code_;  // postfix
  std::vector<Role> roles_;
};

struct TypedFit {
  enum Error {
    fitted = 0,
    bad_model,        // the model did not read (see TypedModel::error)
    too_few_points,   // fewer than p + 1 points with finite coordinates
    not_defined,      // the model gives no number at some points with the start values
    no_convergence,   // the least squares did not converge
  } error = bad_model;
  std::vector<double> start;  // the starting values used
  std::vector<double> value;  // in TypedModel::params() order
  std::vector<double> sigma;  // standard uncertainties, as the built-in models'
  size_t n = 0;
  double chi2 = 0, rms = 0, r2 = 0;
  int iterations = 0;
  bool ok() const { return error == fitted; }
};

// Starting values found in the data for every parameter: a time constant
// or period (x / p) a third of the x span, or inside a sine the period
// counted from the crossings of the mean; a rate (p * x) the inverse; any
// other 1.
std::vector<double> guess_start(const TypedModel& m, const PointList& points);

// Fits `m` to the points with finite coordinates from `start` (one value
// per parameter; a NaN is guessed; an empty vector guesses all).
TypedFit fit_typed(const TypedModel& m, const PointList& points,
                   std::vector<double> start = {}, int max_iterations = 500);

// `count` points (at least 2) of the model with parameters `p` over
// [x1, x2], to draw it (also after a parameter was changed by hand).
PointList typed_curve(const TypedModel& m, const std::vector<double>& p, double x1, double x2,
                      int count = 200);

}  // namespace analysis
}  // namespace dravilo
