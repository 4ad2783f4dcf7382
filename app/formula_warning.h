// The formula boxes' check at OK: what the checker (eval/formula_check.h)
// finds in the typed text, said in the interface's words, and the question
// that lets the user correct the formula or keep it as typed.
#pragma once

#include <string>
#include <vector>

#include "eval/formula_check.h"
#include "settings/ui_texts.h"

namespace dravilo {

class Dialogs;

// One line per problem: "Caractère 1 : fonction inconnue : sqrt — voulez-vous
// dire sqr ?".
std::string formula_problems_text(const UiTexts& texts, const std::vector<FormulaProblem>& problems);

// True when `formula` may be kept: the checker finds nothing, or the user,
// told what is wrong, answers "Garder telle quelle" (also Enter and closing
// the box). False when the user chose to correct it.
bool formula_accepted(Dialogs& dialogs, const UiTexts& texts, const std::string& title,
                      const std::string& formula);

}  // namespace dravilo
