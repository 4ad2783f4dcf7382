// Modelling: least-squares fits of the classic models of the lessons, with
// the standard uncertainty of each parameter, on the GNU Scientific
// Library.
//
// The three first models are linear in their parameters and solved exactly
// (gsl_fit_mul, gsl_fit_linear, and for the parabola the normal equations
// in a scaled variable by gsl_linalg's Cholesky). The others are solved by
// Levenberg-Marquardt (gsl_multifit_nlinear, trust region "lm", analytic
// Jacobians, Cholesky steps) from starting values found in the data, so
// that the classic lessons converge with no help.
//
// Uncertainties: with J the Jacobian at the solution (the design matrix for
// the linear models), chi2 the sum of squared residuals, n points and p
// parameters, the covariance is (J^T J)^-1 x chi2 / (n - p), and the
// standard uncertainty of a parameter is the square root of its diagonal
// term.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/types.h"

namespace dravilo {
namespace analysis {

// ORDER MODELS: the enumeration, the table in fit.cpp and the names of
// model_info follow this order.
enum class Model {
  lineaire,           // y = a·x
  affine,             // y = a·x + b
  parabole,           // y = a·x² + b·x + c
  exp_decroissante,   // y = A·e^(−x/τ) + B
  charge,             // y = A·(1 − e^(−x/τ)) + B
  puissance,          // y = a·x^n        (points with x > 0 only)
  sinusoide,          // y = A·sin(2π·x/T + φ) + B
  sinusoide_amortie,  // y = A·e^(−x/τ)·sin(2π·x/T + φ) + B
};
constexpr int kModelCount = 8;

// The French name and formula of a model, as the dialog lists it, and the
// names of its parameters in the order of FitResult::value.
struct ModelInfo {
  const char* name;     // "exponentielle décroissante"
  const char* formula;  // "y = A·e^(−x/τ) + B"
  int param_count;
  const char* params[5];
  bool linear;          // solved exactly
};
const ModelInfo& model_info(Model m);

struct FitOptions {
  // The models are written in x − origin (the formulas show plain x): with
  // origin set to the start of the range, A of an exponential is the value
  // at that start instead of at x = 0.
  double origin = 0.0;
  int max_iterations = 500;
};

// Why a fit failed. The program words it from its text table
// (ReadoutTexts::fit_error gives the sentence).
enum FitError {
  kFitOk,               // it did not fail
  kTropPeuDePoints,     // too few points for the model
  kAbscissesEgales,     // too few different x values for the model
  kAbscissesPositives,  // power law without enough x > 0
  kNonConvergence,      // the fit does not converge
  // The fit converged but a parameter written from x = 0 is too large for
  // a number (an exponential that starts long after x = 0): the user
  // should set the origin at the start of the range (FitOptions::origin).
  kHorsEchelle,
};

// The outcome of a fit. When ok is false only `error` and `model` are
// meaningful: nothing is to be drawn.
struct FitResult {
  bool ok = false;
  FitError error = kFitOk;
  Model model = Model::affine;
  double origin = 0.0;
  std::vector<double> value;  // parameters, in model_info(model).params order
  std::vector<double> sigma;  // their standard uncertainties
  size_t n = 0;               // points used
  double chi2 = 0.0;          // sum of squared residuals
  double rms = 0.0;           // sqrt(chi2 / n)
  double r2 = 0.0;            // 1 − chi2 / Σ(y − ȳ)²; NaN when every y is equal
  int iterations = 0;         // Levenberg-Marquardt iterations (0 when linear)
};

// Fits `m` to the points (t is x, y is y) that have finite coordinates;
// the power law uses only those with x − origin > 0. Fewer than p + 1 such
// points (p parameters) gives kTropPeuDePoints. The order of the points
// does not matter.
FitResult fit(const PointList& points, Model m, const FitOptions& options = FitOptions());

// The model of a successful fit at x; NaN for a failed one.
double model_value(const FitResult& r, double x);
// `count` points (at least 2) of the model evenly spread over [x1, x2], to
// draw the model curve over the range; empty for a failed fit.
PointList model_curve(const FitResult& r, double x1, double x2, int count = 200);

}  // namespace analysis
}  // namespace dravilo
