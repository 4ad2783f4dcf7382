/*
 * Tells the user what check_formula finds in a typed formula and asks whether to keep it.
 * formula_accepted runs the check, formula_problems_text turns the problems into lines whose
 * wording comes from UiTexts through problem_key, and Dialogs::confirm puts the question.
 */
#include "app/formula_warning.h"

#include "analysis/text.h"
#include "app/ui.h"

namespace dravilo {

namespace {

const char* problem_key(FormulaProblem::Kind k) {
  switch (k) {
    case FormulaProblem::empty: return "ch_fc_vide$";
    case FormulaProblem::close_without_open: return "ch_fc_fermante$";
    case FormulaProblem::open_without_close: return "ch_fc_ouvrante$";
    case FormulaProblem::too_deep: return "ch_fc_profonde$";
    case FormulaProblem::unknown_function: return "ch_fc_fonction$";
    case FormulaProblem::unknown_name: return "ch_fc_nom$";
    case FormulaProblem::bad_operator: return "ch_fc_operateur$";
    case FormulaProblem::unexpected_character: return "ch_fc_caractere$";
    case FormulaProblem::missing_value: return "ch_fc_valeur$";
    case FormulaProblem::bad_number: return "ch_fc_nombre$";
    case FormulaProblem::expected_close: return "ch_fc_fermante_attendue$";
    case FormulaProblem::extra_text: return "ch_fc_en_trop$";
    case FormulaProblem::chained_power: return "ch_fc_puissance$";
  }
  // Reached only for a value outside the listed kinds; without a default in the switch, compilers
  // can warn about a kind with no case.
  return "ch_fc_caractere$";
}

}  // namespace

std::string formula_problems_text(const UiTexts& texts, const std::vector<FormulaProblem>& problems) {
  std::string out;
  for (const FormulaProblem& p : problems) {
    std::string line = analysis::fill(texts.get(problem_key(p.kind)),
                                      {{"pos", std::to_string(p.position)}, {"nom", p.text}});
    if (!p.suggestion.empty())
      line += analysis::fill(texts.get("ch_fc_proposition$"), {{"proposition", p.suggestion}});
    // The line break goes before each line but the first, so the text has none at its end and is
    // empty without problems.
    out += (out.empty() ? "" : "\n") + line;
  }
  return out;
}

bool formula_accepted(Dialogs& dialogs, const UiTexts& texts, const std::string& title,
                      const std::string& formula) {
  const std::vector<FormulaProblem> problems = check_formula(formula);
  if (problems.empty()) return true;
  const std::string text = analysis::fill(texts.get("ch_fc_question$"), {{"formule", formula}}) +
                           "\n" + formula_problems_text(texts, problems) + "\n\n" +
                           texts.get("ch_fc_choix$");
  // Yes means correct, so the answer is turned round: whatever confirm reports as false keeps the
  // formula.
  return !dialogs.confirm(title, text, texts.get("ch_fc_corriger$"), texts.get("ch_fc_garder$"));
}

}  // namespace dravilo
