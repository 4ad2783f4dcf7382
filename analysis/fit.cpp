#include "analysis/fit.h"

#include <gsl/gsl_blas.h>
#ifdef DRAVILO_OPENBLAS
extern "C" void openblas_set_num_threads(int num_threads);
#endif
#include <gsl/gsl_errno.h>
#include <gsl/gsl_fit.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <cmath>

namespace dravilo {
namespace analysis {

namespace {

// ORDER MODELS
const ModelInfo kModels[kModelCount] = {
    {"linéaire", "y = a·x", 1, {"a"}, true},
    {"affine", "y = a·x + b", 2, {"a", "b"}, true},
    {"parabole", "y = a·x² + b·x + c", 3, {"a", "b", "c"}, true},
    {"exponentielle décroissante", "y = A·e^(−x/τ) + B", 3, {"A", "τ", "B"}, false},
    {"charge", "y = A·(1 − e^(−x/τ)) + B", 3, {"A", "τ", "B"}, false},
    {"puissance", "y = a·x^n", 2, {"a", "n"}, false},
    {"sinusoïde", "y = A·sin(2π·x/T + φ) + B", 4, {"A", "T", "φ", "B"}, false},
    {"sinusoïde amortie", "y = A·e^(−x/τ)·sin(2π·x/T + φ) + B", 5, {"A", "τ", "T", "φ", "B"},
     false},
};

constexpr double kTwoPi = 6.283185307179586476925286766559;

// e^v with the argument kept where it cannot overflow, for trial
// parameters far from the solution.
inline double safe_exp(double v) { return std::exp(std::min(v, 700.0)); }

double user_value(Model m, const std::vector<double>& p, double x) {
  switch (m) {
    case Model::lineaire: return p[0] * x;
    case Model::affine: return p[0] * x + p[1];
    case Model::parabole: return (p[0] * x + p[1]) * x + p[2];
    case Model::exp_decroissante: return p[0] * std::exp(-x / p[1]) + p[2];
    case Model::charge: return p[0] * (1.0 - std::exp(-x / p[1])) + p[2];
    case Model::puissance: return p[0] * std::pow(x, p[1]);
    case Model::sinusoide: return p[0] * std::sin(kTwoPi * x / p[1] + p[2]) + p[3];
    case Model::sinusoide_amortie:
      return p[0] * std::exp(-x / p[1]) * std::sin(kTwoPi * x / p[2] + p[3]) + p[4];
  }
  return NAN;
}

// Least squares with k <= 3 basis functions (normal equations, partial
// pivoting), in one pass: the coefficients in c and the sum of squared
// residuals (from the normal equations, Σy² − c·Xᵀy), or infinity when the
// system is singular. Used only for starting values, where the data are
// centred, so that the subtraction keeps enough digits to compare costs.
template <class Basis>
double small_lsq(size_t n, const double* y, int k, const Basis& basis, double c[3]) {
  double A[3][4] = {{0}};
  double b[3];
  double yy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    basis(i, b);
    for (int r = 0; r < k; ++r) {
      for (int s = r; s < k; ++s) A[r][s] += b[r] * b[s];
      A[r][3] += b[r] * y[i];
    }
    yy += y[i] * y[i];
  }
  double xty[3];
  for (int r = 0; r < k; ++r) {
    xty[r] = A[r][3];
    for (int s = 0; s < r; ++s) A[r][s] = A[s][r];
  }
  for (int col = 0; col < k; ++col) {
    int piv = col;
    for (int r = col + 1; r < k; ++r)
      if (std::fabs(A[r][col]) > std::fabs(A[piv][col])) piv = r;
    if (!(std::fabs(A[piv][col]) > 1e-300)) return INFINITY;
    if (piv != col)
      for (int s = 0; s < 4; ++s) std::swap(A[col][s], A[piv][s]);
    for (int r = 0; r < k; ++r) {
      if (r == col) continue;
      const double f = A[r][col] / A[col][col];
      for (int s = col; s < 4; ++s) A[r][s] -= f * A[col][s];
    }
  }
  double fitted = 0.0;
  for (int r = 0; r < k; ++r) {
    c[r] = A[r][3] / A[r][r];
    fitted += c[r] * xty[r];
  }
  const double sse = std::max(yy - fitted, 0.0);
  return std::isfinite(sse) ? sse : INFINITY;
}

// Minimum of cost over log-spaced values v0 x 2^e, e in [e0, e1] (count
// steps), then refined by golden section between the best one's
// neighbours.
template <class Cost>
double scan_log(double v0, double e0, double e1, int count, const Cost& cost) {
  double best_e = e0, best = INFINITY;
  const double step = (e1 - e0) / (count - 1);
  for (int i = 0; i < count; ++i) {
    const double e = e0 + step * i;
    const double c = cost(v0 * std::exp2(e));
    if (c < best) {
      best = c;
      best_e = e;
    }
  }
  double lo = best_e - step, hi = best_e + step;
  const double g = 0.6180339887498949;
  double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
  double fa = cost(v0 * std::exp2(a)), fb = cost(v0 * std::exp2(b));
  for (int it = 0; it < 20; ++it) {
    if (fa < fb) {
      hi = b;
      b = a;
      fb = fa;
      a = hi - g * (hi - lo);
      fa = cost(v0 * std::exp2(a));
    } else {
      lo = a;
      a = b;
      fa = fb;
      b = lo + g * (hi - lo);
      fb = cost(v0 * std::exp2(b));
    }
  }
  const double e = std::min(fa, fb) <= best ? (fa < fb ? a : b) : best_e;
  return v0 * std::exp2(e);
}

// The data of a non-linear fit: x already made relative (u = x − origin −
// shift for the exponentials and sines, z = (x − origin) / xr for the
// power law).
struct Problem {
  Model model;
  std::vector<double> u, y;
  // The factor that depends on q[1] alone, e^(−u/τ) or z^n, at each point
  // for the q[1] of the last residuals: the Jacobian at the same
  // parameters takes it instead of computing it again.
  std::vector<double> factor;
  double factor_q1 = NAN;
  std::vector<double> log_z;  // the power law's ln z, made once
  // Makes `factor` hold the factor at q1.
  void factor_at(double q1) {
    if (factor_q1 == q1 && factor.size() == u.size()) return;
    const size_t n = u.size();
    factor.resize(n);
    if (model == Model::puissance) {
      // z^n as e^(n·ln z), ln z made once (z > 0: other points are left out).
      if (log_z.size() != n) {
        log_z.resize(n);
        for (size_t i = 0; i < n; ++i) log_z[i] = std::log(u[i]);
      }
      for (size_t i = 0; i < n; ++i) factor[i] = std::exp(q1 * log_z[i]);
    } else
      for (size_t i = 0; i < n; ++i) factor[i] = safe_exp(-u[i] / q1);
    factor_q1 = q1;
  }
};

// Whether a model has such a factor.
bool has_factor(Model m) { return m != Model::sinusoide; }

// Model in internal parameters q:
//   exponentials: a·e^(−u/τ) + c              q = (a, τ, c)
//   power law:    b·z^n                       q = (b, n)
//   sine:         A·sin(2π·u/T + φ') + B      q = (A, T, φ', B)
//   damped sine:  a·e^(−u/τ)·sin(2π·u/T + φ') + B
int residuals(const gsl_vector* q, void* data, gsl_vector* f) {
  Problem& P = *static_cast<Problem*>(data);
  const double* p = q->data;
  const size_t n = P.u.size();
  if (has_factor(P.model)) P.factor_at(p[1]);
  for (size_t i = 0; i < n; ++i) {
    const double u = P.u[i];
    double v = 0.0;
    switch (P.model) {
      case Model::exp_decroissante:
      case Model::charge: v = p[0] * P.factor[i] + p[2]; break;
      case Model::puissance: v = p[0] * P.factor[i]; break;
      case Model::sinusoide: v = p[0] * std::sin(kTwoPi * u / p[1] + p[2]) + p[3]; break;
      case Model::sinusoide_amortie:
        v = p[0] * P.factor[i] * std::sin(kTwoPi * u / p[2] + p[3]) + p[4];
        break;
      default: break;
    }
    f->data[i * f->stride] = v - P.y[i];
  }
  return GSL_SUCCESS;
}

int jacobian(const gsl_vector* q, void* data, gsl_matrix* J) {
  Problem& P = *static_cast<Problem*>(data);
  const double* p = q->data;
  const size_t n = P.u.size();
  if (has_factor(P.model)) P.factor_at(p[1]);
  for (size_t i = 0; i < n; ++i) {
    const double u = P.u[i];
    double* row = J->data + i * J->tda;
    switch (P.model) {
      case Model::exp_decroissante:
      case Model::charge: {
        const double e = P.factor[i];
        row[0] = e;
        row[1] = p[0] * e * u / (p[1] * p[1]);
        row[2] = 1.0;
        break;
      }
      case Model::puissance: {
        const double zn = P.factor[i];
        row[0] = zn;
        row[1] = p[0] * zn * P.log_z[i];
        break;
      }
      case Model::sinusoide: {
        const double arg = kTwoPi * u / p[1] + p[2];
        const double c = std::cos(arg);
        row[0] = std::sin(arg);
        row[1] = -p[0] * c * kTwoPi * u / (p[1] * p[1]);
        row[2] = p[0] * c;
        row[3] = 1.0;
        break;
      }
      case Model::sinusoide_amortie: {
        const double e = P.factor[i];
        const double arg = kTwoPi * u / p[2] + p[3];
        const double s = std::sin(arg), c = std::cos(arg);
        row[0] = e * s;
        row[1] = p[0] * e * s * u / (p[1] * p[1]);
        row[2] = -p[0] * e * c * kTwoPi * u / (p[2] * p[2]);
        row[3] = p[0] * e * c;
        row[4] = 1.0;
        break;
      }
      default: break;
    }
  }
  return GSL_SUCCESS;
}

// At least this many points, evenly spread, are used to find starting
// values; the sines take more when the data hold many periods, so that
// every period keeps about 24 of them.
constexpr size_t kStartPoints = 400;

// The fraction of χ² below which a step's gain ends a non-linear fit.
constexpr double kNegligibleGain = 1e-9;

// The subsample of m points, with y centred on its mean (returned).
double subsample(const std::vector<double>& u, const std::vector<double>& y, size_t m,
                 std::vector<double>& us, std::vector<double>& ys) {
  const size_t n = u.size();
  m = std::min(n, std::max(m, kStartPoints));
  us.resize(m);
  ys.resize(m);
  for (size_t k = 0; k < m; ++k) {
    const size_t i = m < 2 ? 0 : k * (n - 1) / (m - 1);
    us[k] = u[i];
    ys[k] = y[i];
  }
  double mean = 0.0;
  for (double v : ys) mean += v;
  mean /= double(m);
  for (double& v : ys) v -= mean;
  return mean;
}

// Times where y rises through `level`, with a hysteresis band of ±hyst so
// that noise does not count as crossings; each time is interpolated
// between the two points on either side of the level.
void crossings(const std::vector<double>& u, const std::vector<double>& y, double level,
               double hyst, std::vector<double>& up, std::vector<double>& down) {
  int state = 0;  // -1 below the band, +1 above, 0 not known yet
  size_t last_below = 0, last_above = 0;
  for (size_t i = 0; i < u.size(); ++i) {
    if (y[i] <= level) last_below = i;
    if (y[i] >= level) last_above = i;
    const int s = y[i] > level + hyst ? 1 : (y[i] < level - hyst ? -1 : 0);
    if (s == 0 || s == state) continue;
    if (state != 0) {
      const size_t a = s > 0 ? last_below : last_above;
      const size_t b = std::min(a + 1, u.size() - 1);
      double t = u[a];
      if (b != a && y[b] != y[a]) t = u[a] + (level - y[a]) * (u[b] - u[a]) / (y[b] - y[a]);
      (s > 0 ? up : down).push_back(t);
    }
    state = s;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A starting period: the median spacing of rising crossings, else twice the
// gap between a rise and a fall, else twice the span.
double period_guess(const std::vector<double>& us, const std::vector<double>& ys, double level,
                    double hyst) {
  std::vector<double> up, down;
  crossings(us, ys, level, hyst, up, down);
  std::vector<double> gaps;
  for (size_t i = 1; i < up.size(); ++i) gaps.push_back(up[i] - up[i - 1]);
  for (size_t i = 1; i < down.size(); ++i) gaps.push_back(down[i] - down[i - 1]);
  if (!gaps.empty()) return median(gaps);
  if (!up.empty() && !down.empty()) return 2.0 * std::fabs(up[0] - down[0]);
  return 2.0 * (us.back() - us.front());
}

// The starting values take the points sorted by u (or z) and give the
// internal parameters of the model.

std::vector<double> start_exp(const std::vector<double>& u, const std::vector<double>& y) {
  std::vector<double> us, ys;
  const double mean = subsample(u, y, kStartPoints, us, ys);
  const double span = us.back() - us.front();
  double c[3] = {0, 0, 0};
  auto cost = [&](double tau) {
    return small_lsq(us.size(), ys.data(), 2,
                     [&](size_t i, double* b) {
                       b[0] = safe_exp(-us[i] / tau);
                       b[1] = 1.0;
                     },
                     c);
  };
  // Time constants from span / 256 to 8 x span, three to an octave.
  const double tau = scan_log(span, -8.0, 3.0, 34, cost);
  cost(tau);
  return {c[0], tau, c[1] + mean};
}

std::vector<double> start_power(const std::vector<double>& z, const std::vector<double>& y) {
  std::vector<double> zs, ys;
  const double mean = subsample(z, y, kStartPoints, zs, ys);
  for (double& v : ys) v += mean;
  const double sign = mean < 0 ? -1.0 : 1.0;
  std::vector<double> lx, ly;
  for (size_t i = 0; i < zs.size(); ++i)
    if (sign * ys[i] > 0) {
      lx.push_back(std::log(zs[i]));
      ly.push_back(std::log(sign * ys[i]));
    }
  double c[3];
  if (lx.size() >= 2 &&
      std::isfinite(small_lsq(lx.size(), ly.data(), 2,
                              [&](size_t i, double* b) {
                                b[0] = lx[i];
                                b[1] = 1.0;
                              },
                              c)))
    return {sign * std::exp(c[1]), c[0]};
  return {mean, 1.0};
}

// Mean and half range of y.
void level_and_half(const std::vector<double>& y, double& mean, double& half) {
  const auto mm = std::minmax_element(y.begin(), y.end());
  mean = 0.0;
  for (double v : y) mean += v;
  mean /= double(y.size());
  half = (*mm.second - *mm.first) / 2.0;
}

// Points of the subsample for a curve of period T over `span`.
size_t points_for(double span, double T) {
  const double want = 24.0 * span / T;
  return want < 1e7 ? size_t(want) : size_t(1e7);
}

std::vector<double> start_sine(const std::vector<double>& u, const std::vector<double>& y) {
  double level, half;
  level_and_half(y, level, half);
  const double span = u.back() - u.front();
  const double T0 = period_guess(u, y, level, 0.25 * half);
  std::vector<double> us, ys;
  const double mean = subsample(u, y, points_for(span, T0), us, ys);
  double c[3] = {0, 0, 0};
  auto cost = [&](double T) {
    const double w = kTwoPi / T;
    return small_lsq(us.size(), ys.data(), 3,
                     [&](size_t i, double* b) {
                       b[0] = std::sin(w * us[i]);
                       b[1] = std::cos(w * us[i]);
                       b[2] = 1.0;
                     },
                     c);
  };
  const double T = scan_log(T0, -1.0, 1.0, 41, cost);
  cost(T);
  return {std::hypot(c[0], c[1]), T, std::atan2(c[1], c[0]), c[2] + mean};
}

std::vector<double> start_damped(const std::vector<double>& u, const std::vector<double>& y) {
  double level, half;
  level_and_half(y, level, half);
  const double span = u.back() - u.front();
  double T = period_guess(u, y, level, 0.1 * half);
  // Envelope: the largest |y − mean| of each half period, against time;
  // its logarithm falls by 1 every τ.
  std::vector<double> et, el;
  const double chunk = std::max(T / 2.0, span / 200.0);
  size_t i = 0;
  while (i < u.size()) {
    const double end = u[i] + chunk;
    double peak = 0.0, at = u[i];
    for (; i < u.size() && u[i] < end; ++i)
      if (std::fabs(y[i] - level) > peak) {
        peak = std::fabs(y[i] - level);
        at = u[i];
      }
    if (peak > 0.0) {
      et.push_back(at);
      el.push_back(std::log(peak));
    }
  }
  double tau = span;
  double c[3] = {0, 0, 0};
  if (et.size() >= 2 && std::isfinite(small_lsq(et.size(), el.data(), 2,
                                                [&](size_t k, double* b) {
                                                  b[0] = et[k];
                                                  b[1] = 1.0;
                                                },
                                                c))) {
    tau = c[0] < 0.0 ? -1.0 / c[0] : 10.0 * span;
  }
  std::vector<double> us, ys;
  const double mean = subsample(u, y, points_for(span, T), us, ys);
  auto cost2 = [&](double T2, double tau2) {
    const double w = kTwoPi / T2;
    return small_lsq(us.size(), ys.data(), 3,
                     [&](size_t k, double* b) {
                       const double e = safe_exp(-us[k] / tau2);
                       b[0] = e * std::sin(w * us[k]);
                       b[1] = e * std::cos(w * us[k]);
                       b[2] = 1.0;
                     },
                     c);
  };
  T = scan_log(T, -1.0, 1.0, 31, [&](double v) { return cost2(v, tau); });
  tau = scan_log(tau, -3.0, 3.0, 19, [&](double v) { return cost2(T, v); });
  T = scan_log(T, -0.25, 0.25, 11, [&](double v) { return cost2(v, tau); });
  cost2(T, tau);
  return {std::hypot(c[0], c[1]), tau, T, std::atan2(c[1], c[0]), c[2] + mean};
}

// One pass over the rows of J and f at the solution: JᵀJ (into jtj, p x p),
// the sum of squared residuals, and the largest cosine between a column of
// J and the residual vector, which is 0 at an exact minimum whatever the
// scales. `negligible` is a residual norm at the level of rounding (clean
// data), where the residuals have no direction left to test; a column of
// zeros (a parameter the data do not determine) gives a cosine of 1.
double normal_summary(const gsl_matrix* J, const gsl_vector* f, double negligible,
                      gsl_matrix* jtj, double* chisq) {
  const size_t n = J->size1, p = J->size2;
  std::vector<double> jtf(p, 0.0);
  gsl_matrix_set_zero(jtj);
  double ff = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double* row = J->data + i * J->tda;
    const double fi = f->data[i * f->stride];
    ff += fi * fi;
    for (size_t a = 0; a < p; ++a) {
      jtf[a] += row[a] * fi;
      double* out = jtj->data + a * jtj->tda;
      for (size_t b = a; b < p; ++b) out[b] += row[a] * row[b];
    }
  }
  for (size_t a = 0; a < p; ++a)
    for (size_t b = 0; b < a; ++b) gsl_matrix_set(jtj, a, b, gsl_matrix_get(jtj, b, a));
  *chisq = ff;
  const double fn = std::sqrt(ff);
  double worst = 0.0;
  for (size_t a = 0; a < p; ++a) {
    const double cn = std::sqrt(gsl_matrix_get(jtj, a, a));
    if (!(cn > 0.0)) return 1.0;
    if (fn > negligible) worst = std::max(worst, std::fabs(jtf[a]) / (cn * fn));
  }
  return worst;
}

double wrap_angle(double a) {
  a = std::fmod(a, kTwoPi);
  if (a > kTwoPi / 2) a -= kTwoPi;
  if (a <= -kTwoPi / 2) a += kTwoPi;
  return a;
}

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

FitResult failure(Model m, FitError why) {
  FitResult r;
  r.model = m;
  r.ok = false;
  r.error = why;
  return r;
}

// Covariance of user parameters p = g(q): G C G^T with G = dp/dq.
std::vector<double> propagate(const std::vector<std::vector<double>>& G,
                              const std::vector<std::vector<double>>& C) {
  const size_t k = G.size(), m = C.size();
  std::vector<double> var(k, 0.0);
  for (size_t i = 0; i < k; ++i)
    for (size_t a = 0; a < m; ++a)
      for (size_t b = 0; b < m; ++b) var[i] += G[i][a] * C[a][b] * G[i][b];
  return var;
}

}  // namespace

const ModelInfo& model_info(Model m) { return kModels[int(m)]; }

double model_value(const FitResult& r, double x) {
  if (!r.ok) return NAN;
  return user_value(r.model, r.value, x - r.origin);
}

PointList model_curve(const FitResult& r, double x1, double x2, int count) {
  PointList out;
  if (!r.ok) return out;
  count = std::max(count, 2);
  out.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const double x = x1 + (x2 - x1) * i / (count - 1);
    out.push_back(Point{x, model_value(r, x)});
  }
  return out;
}

FitResult fit(const PointList& points, Model m, const FitOptions& options) {
  gsl_set_error_handler_off();
  const ModelInfo& info = model_info(m);
  const size_t p = size_t(info.param_count);
  std::vector<double> x, y;
  x.reserve(points.size());
  y.reserve(points.size());
  size_t non_positive = 0;
  for (const Point& pt : points) {
    if (!std::isfinite(pt.t) || !std::isfinite(pt.y)) continue;
    const double xr = pt.t - options.origin;
    if (m == Model::puissance && !(xr > 0.0)) {
      ++non_positive;
      continue;
    }
    x.push_back(xr);
    y.push_back(pt.y);
  }
  const size_t n = x.size();
  if (n < p + 1) return failure(m, non_positive > 0 && n + non_positive >= p + 1
                                       ? kAbscissesPositives
                                       : kTropPeuDePoints);
  // The model needs p different abscissas (the line through 0, one that
  // is not 0).
  double xlo = x[0], xhi = x[0];
  std::vector<double> seen{x[0]};
  for (double v : x) {
    xlo = std::min(xlo, v);
    xhi = std::max(xhi, v);
    if (seen.size() < p && std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
  }
  if (m == Model::lineaire ? (xlo == 0.0 && xhi == 0.0) : seen.size() < p)
    return failure(m, kAbscissesEgales);

  FitResult r;
  r.model = m;
  r.origin = options.origin;
  r.n = n;
  double ymean = 0.0;
  for (double v : y) ymean += v;
  ymean /= double(n);
  double sst = 0.0;
  for (double v : y) sst += (v - ymean) * (v - ymean);

  std::vector<std::vector<double>> G;  // d(user) / d(internal)
  std::vector<std::vector<double>> C;  // internal covariance, scaled
  std::vector<double> q;               // internal parameters

  if (m == Model::lineaire) {
    double c1, cov11, sumsq;
    gsl_fit_mul(x.data(), 1, y.data(), 1, n, &c1, &cov11, &sumsq);
    r.value = {c1};
    r.sigma = {std::sqrt(cov11)};
    r.chi2 = sumsq;
  } else if (m == Model::affine) {
    double c0, c1, cov00, cov01, cov11, sumsq;
    gsl_fit_linear(x.data(), 1, y.data(), 1, n, &c0, &c1, &cov00, &cov01, &cov11, &sumsq);
    r.value = {c1, c0};
    r.sigma = {std::sqrt(cov11), std::sqrt(cov00)};
    r.chi2 = sumsq;
  } else if (m == Model::parabole) {
    // Solved in u = (x − mid) / half-width, where the three columns are of
    // one size, then taken back to x.
    const double lo = xlo, hi = xhi;
    const double mid = (lo + hi) / 2.0, sc = (hi - lo) / 2.0;
    // Normal equations: with u in [−1, 1] the matrix is well conditioned,
    // and one pass over the points is all a long capture costs.
    gsl_matrix* XtX = gsl_matrix_calloc(3, 3);
    gsl_vector* Xty = gsl_vector_calloc(3);
    double* A = XtX->data;
    for (size_t i = 0; i < n; ++i) {
      const double u = (x[i] - mid) / sc, u2 = u * u;
      const double row[3] = {u2, u, 1.0};
      for (size_t a2 = 0; a2 < 3; ++a2) {
        for (size_t b2 = a2; b2 < 3; ++b2) A[a2 * 3 + b2] += row[a2] * row[b2];
        Xty->data[a2] += row[a2] * y[i];
      }
    }
    for (size_t a2 = 0; a2 < 3; ++a2)
      for (size_t b2 = 0; b2 < a2; ++b2) A[a2 * 3 + b2] = A[b2 * 3 + a2];
    gsl_vector* c = gsl_vector_alloc(3);
    int status = gsl_linalg_cholesky_decomp1(XtX);
    if (status == GSL_SUCCESS) status = gsl_linalg_cholesky_solve(XtX, Xty, c);
    if (status == GSL_SUCCESS) status = gsl_linalg_cholesky_invert(XtX);  // (XᵀX)⁻¹
    q = {gsl_vector_get(c, 0), gsl_vector_get(c, 1), gsl_vector_get(c, 2)};
    double chisq = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double u = (x[i] - mid) / sc;
      const double d = y[i] - ((q[0] * u + q[1]) * u + q[2]);
      chisq += d * d;
    }
    C.assign(3, std::vector<double>(3));
    for (size_t a2 = 0; a2 < 3; ++a2)
      for (size_t b2 = 0; b2 < 3; ++b2)
        C[a2][b2] = gsl_matrix_get(XtX, a2, b2) * chisq / double(n - 3);
    gsl_vector_free(c);
    gsl_vector_free(Xty);
    gsl_matrix_free(XtX);
    if (status != GSL_SUCCESS) return failure(m, kNonConvergence);
    const double s2 = sc * sc;
    G = {{1.0 / s2, 0.0, 0.0}, {-2.0 * mid / s2, 1.0 / sc, 0.0}, {mid * mid / s2, -mid / sc, 1.0}};
    r.value = {q[0] / s2, q[1] / sc - 2.0 * q[0] * mid / s2,
               q[2] - q[1] * mid / sc + q[0] * mid * mid / s2};
    r.chi2 = chisq;
  } else {
    Problem P;
    P.model = m;
    const double shift = xlo;  // the exponentials and sines start at u = 0
    double xr = 1.0;                   // the power law's reference abscissa
    if (m == Model::puissance) {
      double sl = 0.0;
      for (double v : x) sl += std::log(v);
      xr = std::exp(sl / double(n));
    }
    P.u.resize(n);
    P.y = y;
    for (size_t i = 0; i < n; ++i) P.u[i] = m == Model::puissance ? x[i] / xr : x[i] - shift;
    // The starting values read the data in x order (runs are already).
    std::vector<double> su = P.u, sy = P.y;
    if (!std::is_sorted(su.begin(), su.end())) {
      std::vector<size_t> order(n);
      for (size_t i = 0; i < n; ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&P](size_t a, size_t b) { return P.u[a] < P.u[b]; });
      for (size_t k = 0; k < n; ++k) {
        su[k] = P.u[order[k]];
        sy[k] = P.y[order[k]];
      }
    }
    switch (m) {
      case Model::exp_decroissante:
      case Model::charge: q = start_exp(su, sy); break;
      case Model::puissance: q = start_power(su, sy); break;
      case Model::sinusoide: q = start_sine(su, sy); break;
      default: q = start_damped(su, sy); break;
    }
    if (!all_finite(q)) return failure(m, kNonConvergence);

    gsl_multifit_nlinear_fdf fdf;
    fdf.f = residuals;
    fdf.df = jacobian;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = p;
    fdf.params = &P;
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    // Normal equations by Cholesky: the internal parameters are of one
    // scale (u starts at 0, z is about 1), and each step costs a tenth of
    // a QR decomposition of the 10 000-row Jacobians of long captures.
    params.solver = gsl_multifit_nlinear_solver_cholesky;
#ifdef DRAVILO_OPENBLAS
    // These products are a few hundred kilobytes: threads cost more than
    // they share, and would compete with the acquisition's.
    static const bool one_thread = (openblas_set_num_threads(1), true);
    (void)one_thread;
#endif
    gsl_multifit_nlinear_workspace* w =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p);
    gsl_vector_view q0 = gsl_vector_view_array(q.data(), p);
    int status = gsl_multifit_nlinear_init(&q0.vector, &fdf, w);
    // GSL's driver, with one more way out: once a step has lowered χ² by
    // a negligible fraction, the parameters are where the data put them
    // (what is left is far below their uncertainties), and the next step
    // would only be rejected again and again, each time at the cost of the
    // residuals, before giving up.
    if (status == GSL_SUCCESS) {
      double chisq_before;
      gsl_blas_ddot(gsl_multifit_nlinear_residual(w), gsl_multifit_nlinear_residual(w),
                    &chisq_before);
      for (int it = 0; it < options.max_iterations; ++it) {
        status = gsl_multifit_nlinear_iterate(w);
        if (status != GSL_SUCCESS) break;  // GSL_ENOPROG: no step lowers χ²
        int info_code = 0;
        if (gsl_multifit_nlinear_test(1e-12, 1e-12, 0.0, &info_code, w) == GSL_SUCCESS) break;
        double chisq_now;
        gsl_blas_ddot(gsl_multifit_nlinear_residual(w), gsl_multifit_nlinear_residual(w),
                      &chisq_now);
        if (chisq_before - chisq_now <= kNegligibleGain * chisq_now) break;
        chisq_before = chisq_now;
        if (it + 1 == options.max_iterations) status = GSL_EMAXITER;
      }
    }
    gsl_matrix* J = gsl_multifit_nlinear_jac(w);
    gsl_vector* f = gsl_multifit_nlinear_residual(w);
    gsl_vector* sol = gsl_multifit_nlinear_position(w);
    double ynorm = 0.0;
    for (double v : P.y) ynorm += v * v;
    // Covariance (JᵀJ)⁻¹ by Cholesky, which also refuses a Jacobian whose
    // columns are dependent: parameters that the data cannot separate.
    gsl_matrix* cov = gsl_matrix_alloc(p, p);
    double chisq = 0.0;
    const double cosine = normal_summary(J, f, 1e-10 * std::sqrt(ynorm), cov, &chisq);
    const bool invertible = gsl_linalg_cholesky_decomp1(cov) == GSL_SUCCESS &&
                            gsl_linalg_cholesky_invert(cov) == GSL_SUCCESS;
    const bool converged =
        (status == GSL_SUCCESS || status == GSL_ENOPROG || status == GSL_EMAXITER) &&
        cosine < 1e-6 && invertible;
    q.assign(sol->data, sol->data + p);
    C.assign(p, std::vector<double>(p));
    for (size_t a = 0; a < p; ++a)
      for (size_t b = 0; b < p; ++b) C[a][b] = gsl_matrix_get(cov, a, b) * chisq / double(n - p);
    r.iterations = int(gsl_multifit_nlinear_niter(w));
    gsl_matrix_free(cov);
    gsl_multifit_nlinear_free(w);
    if (!converged || !all_finite(q)) return failure(m, kNonConvergence);
    r.chi2 = chisq;

    // Back to the user's parameters; s is where u = 0 lies in x − origin.
    const double s = shift;
    switch (m) {
      case Model::exp_decroissante: {
        const double e = std::exp(s / q[1]);
        r.value = {q[0] * e, q[1], q[2]};
        G = {{e, -q[0] * e * s / (q[1] * q[1]), 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
        break;
      }
      case Model::charge: {
        // a·e^(−u/τ) + c = A·(1 − e^(−x/τ)) + B with A = −a·e^(s/τ), B = c − A.
        const double e = std::exp(s / q[1]);
        const double dt = q[0] * e * s / (q[1] * q[1]);
        r.value = {-q[0] * e, q[1], q[2] + q[0] * e};
        G = {{-e, dt, 0.0}, {0.0, 1.0, 0.0}, {e, -dt, 1.0}};
        break;
      }
      case Model::puissance: {
        const double k = std::pow(xr, -q[1]);
        r.value = {q[0] * k, q[1]};
        G = {{k, -q[0] * k * std::log(xr)}, {0.0, 1.0}};
        break;
      }
      case Model::sinusoide: {
        r.value = {q[0], q[1], q[2] - kTwoPi * s / q[1], q[3]};
        G = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, kTwoPi * s / (q[1] * q[1]), 1, 0}, {0, 0, 0, 1}};
        break;
      }
      default: {
        const double e = std::exp(s / q[1]);
        r.value = {q[0] * e, q[1], q[2], q[3] - kTwoPi * s / q[2], q[4]};
        G = {{e, -q[0] * e * s / (q[1] * q[1]), 0, 0, 0},
             {0, 1, 0, 0, 0},
             {0, 0, 1, 0, 0},
             {0, 0, kTwoPi * s / (q[2] * q[2]), 1, 0},
             {0, 0, 0, 0, 1}};
        break;
      }
    }
    if (m == Model::sinusoide || m == Model::sinusoide_amortie) {
      // One way of writing each sine: T > 0, A > 0, φ in (−π, π].
      const size_t iA = 0, iT = m == Model::sinusoide ? 1 : 2, iP = iT + 1;
      if (r.value[iT] < 0) {
        r.value[iT] = -r.value[iT];
        r.value[iP] = -r.value[iP];
        r.value[iA] = -r.value[iA];
      }
      if (r.value[iA] < 0) {
        r.value[iA] = -r.value[iA];
        r.value[iP] += kTwoPi / 2;
      }
      r.value[iP] = wrap_angle(r.value[iP]);
    }
  }
  if (!G.empty()) {
    const std::vector<double> var = propagate(G, C);
    r.sigma.resize(var.size());
    for (size_t i = 0; i < var.size(); ++i) r.sigma[i] = std::sqrt(std::max(var[i], 0.0));
  }
  // A curve that converged in u but whose A, written from x = 0, is beyond
  // any double (a discharge seen 1000 time constants into the run).
  if (!all_finite(r.value) || !all_finite(r.sigma)) return failure(m, kHorsEchelle);
  r.rms = std::sqrt(r.chi2 / double(n));
  r.r2 = sst > 0.0 ? 1.0 - r.chi2 / sst : NAN;
  r.ok = true;
  return r;
}

}  // namespace analysis
}  // namespace dravilo
