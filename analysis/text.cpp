/*
 * Turns numbers and analysis results into lines of read-out text. The functions for models,
 * tangents and statistics choose a number of decimals from the size of each value, format it with
 * number_text or value_with_uncertainty, and put it into the caller's patterns by name with fill.
 * The separator is passed down to every number with a decimal part, and nothing is kept between
 * calls. Lines carry no newline until joined adds them, and some are left out when their value
 * does not exist, so a line's index can depend on the data.
 */
#include "analysis/text.h"

#include <algorithm>
#include <cmath>

#include "base/numtext.h"

namespace dravilo {
namespace analysis {

std::string number_text(double v, int decimals, char sep) {
  std::string s = fixed_text(v, std::max(decimals, 0), true);
  if (!std::isfinite(v)) return s;
  // This has to come before the separator is changed: the search knows the point but not the
  // comma, so "-0,000" would keep its sign.
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
    s.erase(0, 1);  // a value that rounds to zero has no sign
  if (sep != '.') std::replace(s.begin(), s.end(), '.', sep);
  return s;
}

// Gives the decimals that show sig significant digits: 0.0512 with sig 4 has exponent -2, so 4 - 1
// + 2 = 5. Zero and non-finite values have no usable logarithm and get min_dec. min_dec must not
// exceed max_dec, as std::clamp requires.
int significant_decimals(double v, int sig, int min_dec, int max_dec) {
  if (v == 0.0 || !std::isfinite(v)) return min_dec;
  const int d = sig - 1 - int(std::floor(std::log10(std::fabs(v))));
  return std::clamp(d, min_dec, max_dec);
}

static std::string power_of_ten(int k) { return " × 10^" + std::to_string(k); }

std::string value_with_uncertainty(double v, double sigma, char sep) {
  if (!std::isfinite(v)) return number_text(v, 0, sep);
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    const double a = std::fabs(v);
    // A zero value fails both tests and goes to the plain form, which gives "0 ± 0" and keeps zero
    // away from log10.
    if (a >= 1e6 || (a > 0.0 && a < 1e-6)) {
      const int k = int(std::floor(std::log10(a)));
      return number_text(v / std::pow(10.0, k), 5, sep) + power_of_ten(k) + " ± 0";
    }
    return number_text(v, significant_decimals(v, 6, 0, 12), sep) + " ± 0";
  }
  // An uncertainty below the value's fifth significant digit (a fit of
  // exact data) would show digits that mean nothing: the value is shown
  // with five, and the uncertainty as one unit of the last.
  if (sigma < 1e-5 * std::fabs(v)) {
    const int k = int(std::floor(std::log10(std::fabs(v))));
    // Four decimals less the exponent leave five significant digits: -52.3456789 has k = 1, hence
    // three decimals and -52.346 ± 0.001. From 100000 up dd is negative and the power-of-ten form
    // takes over.
    const int dd = 4 - k;
    if (std::fabs(v) < 1e6 && dd >= 0 && dd <= 9)
      return number_text(v, dd, sep) + " ± " + number_text(std::pow(10.0, -dd), dd, sep);
    const double scale = std::pow(10.0, k);
    return "(" + number_text(v / scale, 4, sep) + " ± " + number_text(1e-4, 4, sep) + ")" +
           power_of_ten(k);
  }
  // Two significant digits of the uncertainty: 0.00232 has exponent -3, which gives four decimals.
  const int d = 1 - int(std::floor(std::log10(sigma)));
  if (std::fabs(v) >= 1e6 || d > 9) {
    // The larger of the two sets the exponent, so a value of zero still has a finite logarithm: 0
    // with 3e-13 gives (0.0 ± 3.0) × 10^-13.
    const int k = int(std::floor(std::log10(std::max(std::fabs(v), sigma))));
    const double scale = std::pow(10.0, k);
    const double ms = sigma / scale;
    const int dm = std::clamp(1 - int(std::floor(std::log10(ms))), 0, 12);
    return "(" + number_text(v / scale, dm, sep) + " ± " + number_text(ms, dm, sep) + ")" +
           power_of_ten(k);
  }
  // An uncertainty of 100 or more makes d negative; both numbers are then shown to the unit, not
  // rounded to tens.
  const int dd = std::max(d, 0);
  return number_text(v, dd, sep) + " ± " + number_text(sigma, dd, sep);
}

std::vector<std::string> model_lines(const FitResult& r, const std::string& curve, char sep,
                                     const ReadoutTexts& texts) {
  const ModelInfo& info = model_info(r.model);
  // Names are looked up by the enum's number, so model_names needs an entry at the position of
  // each Model passed in.
  const std::string& name = texts.model_names[size_t(r.model)];
  std::vector<std::string> out;
  if (curve.empty())
    out.push_back(fill(texts.model, {{"modele", name}}));
  else
    out.push_back(fill(texts.model_on_curve, {{"modele", name}, {"courbe", curve}}));
  // Leaving here keeps a failed result's value and sigma from being read; they may be empty.
  if (!r.ok) {
    out.push_back(texts.fit_error(r.error));
    return out;
  }
  out.push_back(info.formula);
  if (r.origin != 0.0)
    out.push_back(fill(texts.origin, {{"x0", number_text(r.origin,
                                                         significant_decimals(r.origin, 6, 3, 9),
                                                         sep)}}));
  // The indexing is unchecked: value and sigma must hold at least param_count entries in the order
  // of info.params.
  for (int i = 0; i < info.param_count; ++i)
    out.push_back(std::string(info.params[i]) + " = " +
                  value_with_uncertainty(r.value[size_t(i)], r.sigma[size_t(i)], sep));
  out.push_back(fill(texts.points_used, {{"n", std::to_string(r.n)}}));
  out.push_back(
      fill(texts.rms, {{"v", number_text(r.rms, significant_decimals(r.rms, 2, 0, 12), sep)}}));
  out.push_back("R² = " + (std::isnan(r.r2) ? std::string("—") : number_text(r.r2, 6, sep)));
  return out;
}

std::vector<std::string> tangent_lines(const Tangent& tg, const std::string& curve,
                                       int t_decimals, int y_decimals, char sep,
                                       const ReadoutTexts& texts) {
  std::vector<std::string> out;
  out.push_back(
      fill(texts.tangent, {{"courbe", curve}, {"t", number_text(tg.at.t, t_decimals, sep)}}));
  out.push_back(fill(
      texts.slope,
      {{"v", number_text(tg.slope, significant_decimals(tg.slope, 4, 3, 12), sep)}}));
  // A flat tangent has no crossing with y = 0, so the line is dropped and the following ones move
  // up.
  if (std::isfinite(tg.x_intercept))
    out.push_back(fill(
        texts.x_intercept,
        {{"t", number_text(tg.x_intercept,
                           std::max(t_decimals, significant_decimals(tg.x_intercept, 4, 3, 12)),
                           sep)}}));
  if (std::isfinite(tg.x_final)) {
    const int td = std::max(t_decimals, significant_decimals(tg.x_final, 4, 3, 12));
    // The delay is counted from the tangent's point and gets its own decimals, because it can be
    // much smaller than the crossing time itself.
    const double dt = tg.x_final - tg.at.t;
    out.push_back(fill(
        texts.final_crossing,
        {{"v", number_text(tg.final_value,
                           std::max(y_decimals, significant_decimals(tg.final_value, 4, 3, 12)),
                           sep)},
         {"t", number_text(tg.x_final, td, sep)},
         {"dt", number_text(dt, std::max(t_decimals, significant_decimals(dt, 4, 3, 12)), sep)}}));
  }
  out.push_back(fill(
      texts.y_intercept,
      {{"v", number_text(tg.y_intercept,
                         std::max(y_decimals, significant_decimals(tg.y_intercept, 4, 3, 12)),
                         sep)}}));
  return out;
}

std::vector<std::string> statistics_lines(const Statistics& s, const std::string& curve,
                                          int t_decimals, int y_decimals, char sep,
                                          const ReadoutTexts& texts) {
  // y_decimals is a minimum: a small value gets more, so 0.0512 shows five decimals even when
  // three are asked for.
  auto val = [&](const std::string& pattern, double v) {
    return fill(pattern, {{"v", number_text(v, std::max(y_decimals,
                                                        significant_decimals(v, 4, 3, 12)),
                                            sep)}});
  };
  std::vector<std::string> out;
  out.push_back(fill(texts.statistics, {{"courbe", curve},
                                        {"t1", number_text(s.t_first, t_decimals, sep)},
                                        {"t2", number_text(s.t_last, t_decimals, sep)}}));
  out.push_back("n = " + std::to_string(s.n));
  out.push_back(val(texts.minimum, s.min));
  out.push_back(val(texts.maximum, s.max));
  out.push_back(val(texts.mean, s.mean));
  // Going through val would print NaN in place of the dash.
  out.push_back(std::isnan(s.stddev) ? fill(texts.stddev, {{"v", "—"}})
                                     : val(texts.stddev, s.stddev));
  out.push_back(val(texts.area, s.area));
  return out;
}

// The last line gets its newline too, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace analysis
}  // namespace dravilo
