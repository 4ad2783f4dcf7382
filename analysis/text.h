// The texts of the analysis results: the boxes drawn on the graph and what
// "Copier le modèle" and the other copy commands put on the clipboard.
// Every number is written by fixed_text (never through the locale) and then
// given the decimal separator that the caller chooses, "." or ",". The words
// come from a ReadoutTexts (French by default); the examples below are the
// French texts.
#pragma once

#include <string>
#include <vector>

#include "analysis/fit.h"
#include "analysis/readout_texts.h"
#include "analysis/tools.h"

namespace dravilo {
namespace analysis {

// v with `decimals` decimals and `sep` as separator; "-0" never appears
// ("0.000"), and values that are not finite give "NaN", "+Infinity",
// "-Infinity" as dec3 writes them.
std::string number_text(double v, int decimals, char sep = '.');

// Decimals that show `sig` significant digits of |v|, kept within
// [min_dec, max_dec]; min_dec for 0 and values that are not finite.
int significant_decimals(double v, int sig, int min_dec, int max_dec);

// A value and its standard uncertainty, rounded to the uncertainty's second
// significant digit: "0.01002 ± 0.00004" (the uncertainty shown with two
// digits, "0.000040" style zeros dropped only past them). Values of 10^6
// and more, or whose uncertainty needs more than 9 decimals, share a power
// of ten: "(4.9980 ± 0.0012) × 10^13". A zero uncertainty (exact data)
// gives six significant digits and "± 0". An uncertainty below the
// value's fifth significant digit (exact data) shows the value with five
// and the uncertainty as one unit of the last: "2.0000 ± 0.0001", not
// "(1.9999999964 ± 0.0000000073) × 10^0".
std::string value_with_uncertainty(double v, double sigma, char sep = '.');

// The model box, one text per line:
//   "Modèle : exponentielle décroissante"
//   "y = A·e^(−x/τ) + B"
//   "origine des x : 0.250"               (only when origin ≠ 0)
//   "A = 4.998 ± 0.012"                   (one line per parameter;
//   "τ = 0.010020 ± 0.000041"              φ in rad)
//   "B = 0.0012 ± 0.0021"
//   "n = 200 points"
//   "écart quadratique moyen = 0.0041"
//   "R² = 0.999981"
// For a failed fit: "Modèle : <name>" and the error sentence.
// `curve` (say "P" or a kept run's name), when not empty, is added to the
// first line: "Modèle : charge (P)".
std::vector<std::string> model_lines(const FitResult& r, const std::string& curve = std::string(),
                                     char sep = '.', const ReadoutTexts& texts = ReadoutTexts());

// The tangent box: "Tangente (P) en t = 0.250 s", "pente = -12.34",
// "coupe l'axe y = 0 en t = 0.0500 s" (when the slope is not 0),
// "coupe la valeur finale 5.000 en t = 0.01000 s (Δt = 0.01000 s)" (when
// the tangent has a final value and crosses it),
// "ordonnée à l'origine = 3.000". `t_decimals`, `y_decimals` as the
// cursor read-out uses them (time_decimals, value_decimals).
std::vector<std::string> tangent_lines(const Tangent& tg, const std::string& curve,
                                       int t_decimals = 3, int y_decimals = 3, char sep = '.',
                                       const ReadoutTexts& texts = ReadoutTexts());

// The statistics box: "Statistiques (P) de t = 0.000 s à t = 1.000 s",
// "n = 200", "minimum = …", "maximum = …", "moyenne = …", "écart-type = …"
// ("—" for one point), "aire sous la courbe = …". Values with y_decimals,
// or more to show four significant digits.
std::vector<std::string> statistics_lines(const Statistics& s, const std::string& curve,
                                          int t_decimals = 3, int y_decimals = 3,
                                          char sep = '.',
                                          const ReadoutTexts& texts = ReadoutTexts());

// Lines joined for the clipboard, each ended by "\n".
std::string joined(const std::vector<std::string>& lines);

}  // namespace analysis
}  // namespace dravilo
