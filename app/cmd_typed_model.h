// Typed models in "Modéliser…": a model typed in the formula language with
// named parameters (U = E*(1-exp(-t/tau))), fitted to the points of the
// range from starting values typed or guessed (analysis/typed_model.h);
// "Régler un paramètre du modèle…" then sets one parameter by hand and the
// model curve is drawn again at once.
#pragma once

#include <string>
#include <vector>

#include "analysis/typed_model.h"
#include "base/types.h"

namespace dravilo {

struct App;
class CommandTable;
class UiTexts;

// After the model's row in "Modéliser…": the model asked, fitted to
// `points` (the range of the curve named `curve`) and shown as a result.
void typed_model_command(App& app, const std::string& curve, const PointList& points,
                         const std::string& title);

// Reads "tau=0.5 E=5" (spaces or ";" between, "," or "." as the decimal
// mark) into one value per parameter of `m` (NaN for those not given).
// False with the piece in fault in `bad` (and `unknown` true when it names
// no parameter of the model).
bool read_start_values(const std::string& text, const analysis::TypedModel& m,
                       std::vector<double>* out, std::string* bad, bool* unknown);

// The sentence for a model that does not read or a fit that failed.
std::string typed_model_error(const UiTexts& texts, const analysis::TypedModel& m,
                              const std::string& x_name);
std::string typed_fit_error(const UiTexts& texts, const analysis::TypedFit& f);

void register_typed_model_commands(CommandTable& table);

}  // namespace dravilo
