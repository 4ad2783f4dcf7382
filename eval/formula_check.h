// Checking a formula as the user types it: what in the text the evaluator
// would ignore, read as 0 or refuse, and where. The evaluator itself never
// fails (see evaluator.h); this is the stricter reading a dialog shows
// before the formula is kept, so that "sqrt(xp)" (a name that is no
// function) or "xp*2)" (a parenthesis too many) does not silently give 0.
//
// The checker reads the text with the evaluator's own tokenizer and the
// same grammar, stricter where the evaluator is lenient: a parenthesis
// group must end with ")", a second "^" must be written with parentheses,
// every name must be known. A text the checker passes evaluates without a
// syntax error, unbalanced parentheses or a missing expression (the
// formula fuzz target holds it to that).
#pragma once

#include <string>
#include <vector>

namespace dravilo {

struct FormulaProblem {
  enum Kind {
    empty,                 // nothing but blanks: the formula gives 0
    close_without_open,    // a ")" with no "(" before it
    open_without_close,    // a "(" that is never closed
    too_deep,              // parentheses nested deeper than the evaluator takes
    unknown_function,      // a name followed by "(" that is no function
    unknown_name,          // a name that is neither a value nor assigned before
    bad_operator,          // a run of operator characters that is no operator ("**")
    unexpected_character,  // a character that starts nothing ("#", "!")
    missing_value,         // an operator or "(" with no value after it
    bad_number,            // a number followed by letters or a second separator ("2xp")
    expected_close,        // a parenthesis group that goes on after its value ("(2 3)")
    extra_text,            // text after the formula's end ("xp 2")
    chained_power,         // "2^3^2": the evaluator stops at the second "^"
  };
  Kind kind = empty;
  int position = 1;        // 1-based, in characters (code points) of the text
  std::string text;        // the name, operator or character as typed
  std::string suggestion;  // a known name it may be a slip for (lower case), or empty
};

// The names a slot formula may read besides those it assigns.
std::vector<std::string> slot_formula_names();

// The problems of `formula`, in the order of the text, at most one of the
// grammar (the first) and every unknown name. Empty: the formula reads as
// written. `names` are the values the formula may read (any case).
std::vector<FormulaProblem> check_formula(const std::string& formula,
                                          const std::vector<std::string>& names = slot_formula_names());

// The nearest of `candidates` to `name` (case ignored) within two edits
// and at most half of the name's length, lower case; empty if none.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates);

// The evaluator's function names, lower case.
std::vector<std::string> formula_function_names();

}  // namespace dravilo
