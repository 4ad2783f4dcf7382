// The words of the graph tools' read-outs: the cursor box, the labels at
// the cross-hairs, the boxes of a model, a tangent and statistics, the
// model names and fit errors, and the name of an unnamed kept run.
//
// Each text is a pattern: "{name}" marks where a value goes, so that a
// translation can move the values and change the punctuation around them
// ("Curseur {n} ({courbe}) : t = {t} s" / "Cursor {n} ({courbe}): t =
// {t} s"). The values are written first (numbers with the caller's decimal
// separator) and put in as they are. A pattern that leaves a name out just
// does not show that value; braces around any other word stay as written.
//
// The defaults are the French texts. The program fills this record from its
// interface-text table (the caller's business: this library knows nothing
// of language files).
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "analysis/fit.h"

namespace dravilo {
namespace analysis {

struct ReadoutTexts {
  ReadoutTexts();  // the French texts

  // The cursor box. {n} 1 or 2, {courbe} the curve's name, {t} {y} the
  // point; {dt} {dy} the differences, {f} 1/Δt (the second form when
  // Δt = 0).
  std::string cursor = "Curseur {n} ({courbe}) : t = {t} s ; y = {y}";
  std::string cursor_gaps = "Δt = {dt} s ; Δy = {dy} ; 1/Δt = {f} Hz";
  std::string cursor_gaps_same_t = "Δt = {dt} s ; Δy = {dy} ; 1/Δt = —";
  // The label drawn at a cross-hair: {n}, {t}, {y}.
  std::string cursor_mark = "{n} : {t} ; {y}";

  // The model box. {modele} the model's name, {courbe} the curve (the
  // second form), {formule} its formula in a row of the model list, {x0}
  // the origin, {n} the points used, {v} the RMS residual.
  std::string model = "Modèle : {modele}";
  std::string model_on_curve = "Modèle : {modele} ({courbe})";
  std::string model_row = "{modele} : {formule}";
  std::array<std::string, kModelCount> model_names;  // in Model order
  std::string origin = "origine des x : {x0}";
  std::string points_used = "n = {n} points";
  std::string rms = "écart quadratique moyen = {v}";
  // The sentences of a failed fit, for kTropPeuDePoints, kAbscissesEgales,
  // kAbscissesPositives, kNonConvergence, kHorsEchelle.
  std::string too_few_points = "Trop peu de points pour ce modèle";
  std::string too_few_abscissas = "Trop peu d'abscisses différentes pour ce modèle";
  std::string positive_abscissas = "Le modèle puissance demande des points d'abscisse positive";
  std::string no_convergence = "L'ajustement ne converge pas";
  std::string out_of_scale = "Paramètres trop grands : placer l'origine des x au début de la plage";

  // The tangent box: {courbe}, {t} the point's time, {v} the slope or the
  // value at x = 0, {t} the crossing of y = 0 in x_intercept.
  std::string tangent = "Tangente ({courbe}) en t = {t} s";
  std::string slope = "pente = {v}";
  std::string x_intercept = "coupe l'axe y = 0 en t = {t} s";
  std::string y_intercept = "ordonnée à l'origine = {v}";
  // The crossing with the final value: {v} the value, {t} the time, {dt}
  // the time from the point (τ for a tangent at the start of a charge).
  std::string final_crossing = "coupe la valeur finale {v} en t = {t} s (Δt = {dt} s)";
  // The line a model box gets when its range was cut to start at the
  // trigger of a capture.
  std::string from_trigger = "points à partir du déclenchement (t ≥ 0)";

  // The statistics box: {courbe}, {t1} {t2} the range, {v} each value.
  std::string statistics = "Statistiques ({courbe}) de t = {t1} s à t = {t2} s";
  std::string minimum = "minimum = {v}";
  std::string maximum = "maximum = {v}";
  std::string mean = "moyenne = {v}";
  std::string stddev = "écart-type = {v}";
  std::string area = "aire sous la courbe = {v}";

  // The name of a kept run left without one: {n} its place, from 1.
  std::string kept_run = "mesure {n}";

  // The sentence of a failed fit's error; "" for kFitOk.
  const std::string& fit_error(FitError error) const;

  bool operator==(const ReadoutTexts& o) const;
};

// `pattern` with each "{name}" of `values` replaced by its value.
std::string fill(const std::string& pattern,
                 const std::vector<std::pair<const char*, std::string>>& values);

}  // namespace analysis
}  // namespace dravilo
