/*
 * Turns a model typed as text, such as "y = A*EXP(-x/T)+B", into postfix code and fits its
 * parameters to points. Parsing comes first: recursive descent emits the operations in evaluation
 * order, numbers the parameters by first appearance and notes how they stand towards x. Those
 * notes give starting values, which GSL's least-squares solver refines by running the code at the
 * points with trial parameters. The parameter order is therefore shared by the code, the roles,
 * the starting values and the fitted ones. The fit and the curve sampler turn away a model whose
 * error is not ok; evaluation itself does not look at it.
 */
#include "analysis/typed_model.h"

#include "base/numtext.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace dravilo {
namespace analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The functions of a model: the formulas' own (those that depend on
// nothing but their argument) and EXP.
enum Fn { SIN, COS, TAN, ASIN, ACOS, ATAN, ABS, SQR, LOG, LOG10, INT, EXP };
struct FnName {
  const char* name;
  Fn fn;
};
// Names are in capitals because they are compared with the upper-cased text; an entry in lower
// case would never match.
constexpr FnName kFunctions[] = {{"SIN", SIN},   {"COS", COS},     {"TAN", TAN}, {"ASIN", ASIN},
                                 {"ACOS", ACOS}, {"ATAN", ATAN},   {"ABS", ABS}, {"SQR", SQR},
                                 {"LOG", LOG},   {"LOG10", LOG10}, {"INT", INT}, {"EXP", EXP}};

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// Bytes from 0x80 up count as letters, so a UTF-8 name such as τ is read whole. The argument is
// unsigned because isalpha is not defined for negative values.
bool name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool name_char(unsigned char c) { return name_start(c) || std::isdigit(c); }

double apply(Fn f, double v) {
  switch (f) {
    case SIN: return std::sin(v);
    case COS: return std::cos(v);
    case TAN: return std::tan(v);
    case ASIN: return std::asin(v);
    case ACOS: return std::acos(v);
    case ATAN: return std::atan(v);
    case ABS: return std::fabs(v);
    case SQR: return std::sqrt(v);
    // Zero and negative arguments give NaN, so log(0) does not bring an infinity into the
    // calculation.
    case LOG: return v > 0 ? std::log(v) : kNaN;
    case LOG10: return v > 0 ? std::log10(v) : kNaN;
    // Cuts towards zero: INT(-2.7) is -2, not -3.
    case INT: return std::trunc(v);
    case EXP: return std::exp(v);
  }
  return kNaN;
}

}  // namespace

// The reader: recursive descent over the formulas' precedence levels,
// writing postfix code and, beside it, what each subexpression holds (x,
// which parameters, a lone parameter) for the starting values.
struct TypedModelAccess {
  struct Info {
    bool has_x = false;
    int lone = -1;          // the subexpression is just parameter `lone`
    // Bit p stands for parameter p: a subexpression using parameters 0 and 2 holds 5.
    uint64_t params = 0;    // the parameters it uses (the first 64)
  };
  using Op = TypedModel::Op;

  TypedModel& m;
  const std::string& s;
  const std::vector<std::string>& x_names;
  size_t i = 0;
  bool failed = false;
  int depth = 0;  // parentheses and function calls open
  // Deeper than any model of a lesson: refused, so that the reader's
  // recursion stays small whatever the text.
  static constexpr int kMaxDepth = 40;

  void fail(TypedModel::Error e, size_t at, const std::string& detail) {
    // The first error wins: callers go on unwinding after a failure, and what they then report
    // would hide the real place.
    if (failed) return;
    failed = true;
    m.error_ = e;
    // The place in characters (UTF-8 continuation bytes not counted).
    size_t chars = 0;
    for (size_t k = 0; k < at && k < s.size(); ++k)
      if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) ++chars;
    m.position_ = chars;
    m.detail_ = detail;
  }
  void skip() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool take(const char* tok) {
    skip();
    // Near the end of the text compare sees fewer than n characters and finds them unequal, so a
    // token cut short is refused and i stays where it was, past the blanks.
    const size_t n = std::char_traits<char>::length(tok);
    if (s.compare(i, n, tok) != 0) return false;
    i += n;
    return true;
  }
  void emit(Op::Kind k, int arg = 0, double v = 0) { m.code_.push_back(Op{k, arg, v}); }
  static Info join(const Info& a, const Info& b) {
    // A joined expression is no longer a lone parameter, whatever its two sides were.
    return Info{a.has_x || b.has_x, -1, a.params | b.params};
  }

  Info primary() {
    skip();
    if (i >= s.size()) {
      fail(TypedModel::syntax, i, "");
      return {};
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '(') {
      // The 41st open level is refused. Parentheses and function calls share this counter, and
      // both lower it again on closing.
      if (++depth > kMaxDepth) {
        fail(TypedModel::syntax, i, "(");
        return {};
      }
      ++i;
      Info in = expr();
      if (!take(")")) fail(TypedModel::syntax, i, ")");
      --depth;
      // The inner description is returned unchanged, so "(T)" still counts as a lone parameter and
      // x/(T) is treated like x/T.
      return in;
    }
    if (std::isdigit(c) || c == '.') {
      // "." whatever the locale: a French desktop reads "0.5" too.
      size_t used = 0;
      const double v = c_text_to_double(s.substr(i), &used);
      if (used == 0) {
        fail(TypedModel::syntax, i, std::string(1, char(c)));
        return {};
      }
      i += used;
      emit(Op::num, 0, v);
      return {};
    }
    if (!name_start(c)) {
      fail(TypedModel::syntax, i, std::string(1, char(c)));
      return {};
    }
    const size_t at = i;
    while (i < s.size() && name_char(static_cast<unsigned char>(s[i]))) ++i;
    const std::string name = s.substr(at, i - at), key = upper(name);
    skip();
    // A name is a function only when "(" follows. "A(x)" is thus an unknown function, not a
    // product, and "sin" without parentheses goes on to be read as an ordinary name.
    if (i < s.size() && s[i] == '(') {
      const FnName* f = nullptr;
      for (const FnName& fn : kFunctions)
        if (key == fn.name) f = &fn;
      if (!f) {
        fail(TypedModel::unknown_function, at, name);
        return {};
      }
      if (++depth > kMaxDepth) {
        fail(TypedModel::syntax, i, "(");
        return {};
      }
      ++i;
      Info in = expr();
      if (!take(")")) fail(TypedModel::syntax, i, ")");
      --depth;
      emit(Op::fn, f->fn);
      // The whole argument has been read by now, so its mask names the parameters inside the sine
      // or cosine, nested calls included. guess_start uses this to choose a period rather than a
      // time constant.
      if (f->fn == SIN || f->fn == COS)
        for (size_t p = 0; p < m.roles_.size() && p < 64; ++p)
          if (in.params >> p & 1) m.roles_[p].in_trig = true;
      return Info{in.has_x, -1, in.params};
    }
    // Like function names, PI is recognised in either case and cannot be a parameter; x and
    // parameter names keep their case, so "a" and "A" are two parameters.
    if (key == "PI") {
      emit(Op::num, 0, M_PI);
      return {};
    }
    for (const std::string& xn : x_names) {
      if (xn != name) continue;
      // Several names may stand for x, but a model must keep to the one it used first; repeating
      // that one is fine.
      if (!m.x_name_.empty() && m.x_name_ != name) {
        fail(TypedModel::two_x, at, name);
        return {};
      }
      m.x_name_ = name;
      emit(Op::x);
      return Info{true, -1, 0};
    }
    size_t p = 0;
    while (p < m.params_.size() && m.params_[p] != name) ++p;
    // params_ and roles_ grow together and share their index, which is also the operation's
    // argument and the place in the array given to eval. In "A*x+B", A is 0 and B is 1.
    if (p == m.params_.size()) {
      m.params_.push_back(name);
      m.roles_.push_back({});
    }
    emit(Op::param, int(p));
    return Info{false, int(p), p < 64 ? uint64_t(1) << p : 0};
  }

  // One sign at most, binding tighter than ^.
  Info unary() {
    skip();
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      const bool neg = s[i] == '-';
      ++i;
      skip();
      if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        fail(TypedModel::syntax, i, std::string(1, s[i]));
        return {};
      }
      Info in = primary();
      // Emitted right after its operand, before any ^ is seen: "-2^2" becomes 2, neg, 2, pow and
      // gives 4, not -4.
      if (neg) emit(Op::neg);
      return Info{in.has_x, -1, in.params};
    }
    return primary();
  }

  // One ^ at most: a second is an error (write 2^(3^2)).
  Info power() {
    Info a = unary();
    if (take("^")) {
      // The exponent is a unary too, so "2^-3" needs no parentheses.
      Info b = unary();
      emit(Op::pow);
      a = join(a, b);
      skip();
      if (i < s.size() && s[i] == '^') fail(TypedModel::syntax, i, "^");
    }
    return a;
  }

  Info product() {
    Info a = power();
    for (;;) {
      skip();
      if (failed || i >= s.size() || (s[i] != '*' && s[i] != '/')) return a;
      const bool div = s[i] == '/';
      ++i;
      Info b = power();
      emit(div ? Op::div : Op::mul);
      // Only a parameter standing alone beside x gets a role. In "2*PI*x/T" the left side already
      // holds x when T is read, so T divides x; in "x/(2*T)" the divisor is not lone and T gets
      // none.
      if (div && a.has_x && b.lone >= 0) m.roles_[size_t(b.lone)].divides_x = true;
      if (!div && a.has_x && b.lone >= 0) m.roles_[size_t(b.lone)].multiplies_x = true;
      if (!div && b.has_x && a.lone >= 0) m.roles_[size_t(a.lone)].multiplies_x = true;
      a = join(a, b);
    }
  }

  Info sum() {
    Info a = product();
    for (;;) {
      skip();
      if (failed || i >= s.size() || (s[i] != '+' && s[i] != '-')) return a;
      const bool minus = s[i] == '-';
      ++i;
      Info b = product();
      emit(minus ? Op::sub : Op::add);
      a = join(a, b);
    }
  }

  Info comparison() {
    Info a = sum();
    for (;;) {
      Op::Kind k;
      // The two-character operators must be tried first, or "<=" would be taken as "<" and leave
      // "=" behind.
      if (take("<>")) k = Op::ne;
      else if (take("<=")) k = Op::le;
      else if (take(">=")) k = Op::ge;
      else if (take("==")) k = Op::eq;
      else if (take("<")) k = Op::lt;
      else if (take(">")) k = Op::gt;
      else return a;
      Info b = sum();
      emit(k);
      a = join(a, b);
    }
  }

  Info expr() {
    Info a = comparison();
    for (;;) {
      Op::Kind k;
      // & and | share one level and group from the left: "a | b & c" is read as (a | b) & c.
      if (take("&")) k = Op::land;
      else if (take("|")) k = Op::lor;
      else return a;
      Info b = comparison();
      emit(k);
      a = join(a, b);
    }
  }
};

TypedModel TypedModel::parse(const std::string& text, const std::vector<std::string>& x_names) {
  TypedModel m;
  std::string body = text;
  size_t offset = 0;
  // "name = expression": a single = (not ==, <=, >=) after a name.
  const size_t eq = text.find('=');
  // The bounds are tested before the characters on either side are read, since = may be first or
  // last in the text.
  if (eq != std::string::npos && (eq + 1 >= text.size() || text[eq + 1] != '=') &&
      (eq == 0 || (text[eq - 1] != '<' && text[eq - 1] != '>'))) {
    std::string lhs = text.substr(0, eq);
    // On a blank left side both searches find nothing: the first erase empties the string and the
    // second starts at npos + 1, which is 0. The name test then fails on the empty string.
    lhs.erase(0, lhs.find_first_not_of(" \t"));
    lhs.erase(lhs.find_last_not_of(" \t") + 1);
    bool is_name = !lhs.empty() && name_start(static_cast<unsigned char>(lhs[0]));
    for (char c : lhs) is_name = is_name && name_char(static_cast<unsigned char>(c));
    // When the left side is no name, as in "A+B = x", the whole text stays the expression and the
    // reader stops at "=" with a syntax error.
    if (is_name) {
      m.y_name_ = lhs;
      body = text.substr(eq + 1);
      offset = eq + 1;
    }
  }
  if (body.find_first_not_of(" \t") == std::string::npos) {
    m.error_ = empty;
    return m;
  }
  m.error_ = ok;
  // The reader gets the whole text and an offset, not `body`, so that error positions count from
  // the start of what was typed, "y =" included.
  TypedModelAccess r{m, text, x_names, offset};
  r.expr();
  r.skip();
  // The reader stops at the first thing it cannot continue with; anything left over, such as the
  // ")" in "A*x)", is an error.
  if (!r.failed && r.i < text.size()) r.fail(syntax, r.i, std::string(1, text[r.i]));
  if (r.failed) return m;
  // A missing x is reported before a missing parameter: "2+3" lacks both and gives no_x.
  if (m.x_name_.empty()) {
    m.error_ = no_x;
  } else if (m.params_.empty()) {
    m.error_ = no_parameter;
  }
  return m;
}

// Runs the postfix code on a small stack. For "A*x+B" with A = 2, B = 1 and x = 3: push 2 and 3,
// multiply to 6, push 1, add to 7. `p` must hold one value for each parameter, in params() order.
double TypedModel::eval(double x, const double* p) const {
  double st[64];
  size_t top = 0;
  for (const Op& op : code_) {
    switch (op.kind) {
      case Op::num: st[top++] = op.value; break;
      case Op::x: st[top++] = x; break;
      case Op::param: st[top++] = p[op.arg]; break;
      case Op::neg: st[top - 1] = -st[top - 1]; break;
      case Op::fn: st[top - 1] = apply(Fn(op.arg), st[top - 1]); break;
      default: {
        // The right operand was pushed last, so it comes off first; the result then replaces the
        // left one.
        const double b = st[--top], a = st[top - 1];
        double v;
        switch (op.kind) {
          case Op::add: v = a + b; break;
          case Op::sub: v = a - b; break;
          case Op::mul: v = a * b; break;
          // Division by zero gives NaN, not an infinity that a later step such as 1/(1/x) could
          // turn back into a finite number.
          case Op::div: v = b != 0 ? a / b : kNaN; break;
          case Op::pow: v = std::pow(a, b); break;
          // Comparisons and logical operators yield 1 or 0, so they can multiply a term to switch
          // it on over part of the x range.
          case Op::lt: v = a < b; break;
          case Op::gt: v = a > b; break;
          case Op::ne: v = a != b; break;
          case Op::le: v = a <= b; break;
          case Op::ge: v = a >= b; break;
          case Op::eq: v = a == b; break;
          case Op::land: v = (a != 0) && (b != 0); break;
          default: v = (a != 0) || (b != 0); break;
        }
        st[top - 1] = v;
      }
    }
    // Checked after each operation, which adds at most one value, so the next push still falls
    // within the array.
    if (top >= 63) return kNaN;  // deeper than any model a lesson types
  }
  return top == 1 && std::isfinite(st[0]) ? st[0] : kNaN;
}

namespace {

PointList finite_points(const PointList& in) {
  PointList out;
  for (const Point& q : in)
    if (std::isfinite(q.t) && std::isfinite(q.y)) out.push_back(q);
  return out;
}

struct FitData {
  const TypedModel* m;
  const PointList* pts;
};

// Fills f with model minus measurement. A value that is not finite is returned as GSL_EDOM, so
// that it never enters the sums of squares.
int residuals(const gsl_vector* q, void* data, gsl_vector* f) {
  const FitData& d = *static_cast<FitData*>(data);
  for (size_t i = 0; i < d.pts->size(); ++i) {
    const Point& pt = (*d.pts)[i];
    const double v = d.m->eval(pt.t, q->data) - pt.y;
    if (!std::isfinite(v)) return GSL_EDOM;
    gsl_vector_set(f, i, v);
  }
  return GSL_SUCCESS;
}

}  // namespace

std::vector<double> guess_start(const TypedModel& m, const PointList& points) {
  const PointList pts = finite_points(points);
  // Parameters without a role towards x keep 1, as do all of them when fewer than two usable
  // points remain.
  std::vector<double> g(m.params().size(), 1.0);
  if (pts.size() < 2) return g;
  double x1 = pts.front().t, x2 = x1, mean = 0;
  for (const Point& q : pts) {
    x1 = std::min(x1, q.t);
    x2 = std::max(x2, q.t);
    mean += q.y;
  }
  mean /= double(pts.size());
  // Points that share one x would give a zero span; 1 stands in for it because the span is divided
  // by below.
  const double span = x2 - x1 > 0 ? x2 - x1 : 1.0;
  // The period of an oscillation from the crossings of its mean, in x order.
  PointList sorted = pts;
  std::sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) { return a.t < b.t; });
  int crossings = 0;
  for (size_t i = 1; i < sorted.size(); ++i)
    if ((sorted[i - 1].y - mean) * (sorted[i].y - mean) < 0) ++crossings;
  // An oscillation crosses its mean twice a period: 4 crossings over 0.02 give 2 · 0.02 / 4 =
  // 0.01. With fewer than two, the whole span is taken as one period.
  const double period = crossings >= 2 ? 2 * span / crossings : span;
  for (size_t p = 0; p < g.size(); ++p) {
    const TypedModel::Role& r = m.roles()[p];
    // A divisor of x is a period or a time constant, a factor its inverse. Over a span of 0.03, T
    // in EXP(-x/T) starts at 0.01 and k in EXP(-k*x) at 100. Division is tested first when a
    // parameter does both.
    if (r.divides_x) g[p] = r.in_trig ? period : span / 3;
    else if (r.multiplies_x) g[p] = r.in_trig ? 2 * M_PI / period : 3 / span;
  }
  return g;
}

TypedFit fit_typed(const TypedModel& m, const PointList& points, std::vector<double> start,
                   int max_iterations) {
  TypedFit r;
  if (m.error() != TypedModel::ok) return r;
  // GSL reports through return codes here, never by aborting the program
  // (a model whose parameters cannot all be told apart makes its Jacobian
  // rank-deficient: that is a fit that does not converge, not a crash).
  gsl_set_error_handler_off();
  const PointList pts = finite_points(points);
  const size_t n = pts.size(), p = m.params().size();
  r.n = n;
  // One point more than there are parameters is required, so n - p is at least 1 when the residual
  // variance is computed.
  if (n < p + 1) {
    r.error = TypedFit::too_few_points;
    return r;
  }
  const std::vector<double> guess = guess_start(m, pts);
  // Missing entries become NaN and are filled with the guess, extra ones are dropped. A caller can
  // thus fix some starting values and pass NaN for the others.
  start.resize(p, kNaN);
  for (size_t k = 0; k < p; ++k)
    if (!std::isfinite(start[k])) start[k] = guess[k];
  r.start = start;

  // GSL keeps pointers to fdf and, through it, to data; both must live until the solver has
  // finished.
  FitData data{&m, &pts};
  gsl_multifit_nlinear_fdf fdf;
  fdf.f = residuals;
  fdf.df = nullptr;  // numeric derivatives
  fdf.fvv = nullptr;
  fdf.n = n;
  fdf.p = p;
  fdf.params = &data;
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  gsl_multifit_nlinear_workspace* w =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p);
  gsl_vector_view q0 = gsl_vector_view_array(start.data(), p);
  // Initialising already evaluates the residuals at the starting values, so a model undefined
  // there, such as LOG of a negative number, ends as not_defined rather than no_convergence.
  int status = gsl_multifit_nlinear_init(&q0.vector, &fdf, w);
  if (status != GSL_SUCCESS) {
    gsl_multifit_nlinear_free(w);
    r.error = TypedFit::not_defined;
    return r;
  }
  int info = 0;
  status = gsl_multifit_nlinear_driver(size_t(max_iterations), 1e-12, 1e-12, 0.0, nullptr,
                                       nullptr, &info, w);
  r.iterations = int(gsl_multifit_nlinear_niter(w));
  // These three belong to the workspace and must be read before it is freed.
  gsl_vector* sol = gsl_multifit_nlinear_position(w);
  gsl_vector* f = gsl_multifit_nlinear_residual(w);
  gsl_matrix* J = gsl_multifit_nlinear_jac(w);
  double chi2 = 0;
  gsl_blas_ddot(f, f, &chi2);
  bool finite = std::isfinite(chi2);
  for (size_t k = 0; k < p; ++k) finite = finite && std::isfinite(gsl_vector_get(sol, k));
  // Running out of iterations also gives a status other than success, so a half-finished fit
  // returns no parameter values.
  if (status != GSL_SUCCESS || !finite) {
    gsl_multifit_nlinear_free(w);
    r.error = TypedFit::no_convergence;
    return r;
  }
  gsl_matrix* covar = gsl_matrix_alloc(p, p);
  gsl_multifit_nlinear_covar(J, 0.0, covar);
  // The residuals carry no weights, so the covariance is scaled by the scatter the fit itself
  // left: chi2 = 0.08 with 10 points and 2 parameters gives 0.01.
  const double scale = n > p ? chi2 / double(n - p) : 0.0;
  r.value.resize(p);
  r.sigma.resize(p);
  for (size_t k = 0; k < p; ++k) {
    r.value[k] = gsl_vector_get(sol, k);
    r.sigma[k] = std::sqrt(gsl_matrix_get(covar, k, k) * scale);
  }
  gsl_matrix_free(covar);
  gsl_multifit_nlinear_free(w);
  r.chi2 = chi2;
  // Divides by n, unlike the variance above: this is the plain size of the residuals, not an
  // estimate corrected for the fitted parameters.
  r.rms = std::sqrt(chi2 / double(n));
  double mean = 0, ss = 0;
  for (const Point& q : pts) mean += q.y;
  mean /= double(n);
  for (const Point& q : pts) ss += (q.y - mean) * (q.y - mean);
  // NaN when the y values are all equal, as there is then no variation to explain.
  r.r2 = ss > 0 ? 1 - chi2 / ss : kNaN;
  r.error = TypedFit::fitted;
  return r;
}

PointList typed_curve(const TypedModel& m, const std::vector<double>& p, double x1, double x2,
                      int count) {
  PointList out;
  // At least two points are needed, as the step below divides by count - 1.
  if (m.error() != TypedModel::ok || p.size() != m.params().size() || count < 2) return out;
  for (int i = 0; i < count; ++i) {
    // Both ends are included: 5 points from 0 to 1 fall at 0, 0.25, 0.5, 0.75 and 1.
    const double x = x1 + (x2 - x1) * i / (count - 1);
    // Where the model is undefined the point is kept with a NaN y, so the list still has `count`
    // points.
    out.push_back({x, m.eval(x, p.data())});
  }
  return out;
}

}  // namespace analysis
}  // namespace dravilo
