// The slots' formulas, each read once into its compiled form (a
// SlotFormula, eval/evaluator.h) and read again only when the slot's
// formula text has changed: the acquisition's tick and a fast capture's
// batches evaluate these, never the text itself.
#pragma once

#include <array>
#include <string>

#include "eval/evaluator.h"

namespace dravilo {

class SlotFormulas {
 public:
  // The compiled form of `formula` for slot `slot` (0 to 3), with the names
  // the values of P, A, S and the time replace (xp, xa, xs, xt). One text
  // comparison: call it once per tick or batch, not per sample.
  SlotFormula& of(int slot, const std::string& formula) {
    SlotFormula& f = forms_[size_t(slot) & 3];
    if (!f.is(formula, "xp", "xa", "xs", "xt")) f = SlotFormula(formula, "xp", "xa", "xs", "xt");
    return f;
  }

 private:
  std::array<SlotFormula, 4> forms_;
};

}  // namespace dravilo
