/*
 * Finds what is wrong with a formula without computing it, and returns the problems in order of
 * position. The text is first cut into tokens by an Evaluator of its own, so the check sees the
 * same tokens as an evaluation. Three passes over those tokens then append to one list: the
 * parentheses, then names, numbers and operators, then a recursive descent through the grammar.
 * The last runs only when the parentheses are in order, and it stops at its first problem.
 * Suggestions for unknown names come from edit distance.
 */
#include "eval/formula_check.h"

#include <algorithm>

#include "base/textconv.h"
#include "eval/evaluator.h"

namespace dravilo {

namespace {

// The evaluator's functions and its one command, as its tokenizer knows
// them (a test holds the two lists together).
const char* const kFunctions[] = {"acos", "asin", "atan", "abs", "cos",  "int",   "log",
                                  "log10", "sin", "sqr",  "tan", "random", "tsec", "tdate"};

// The passes compare upper, while reports quote typed, so that users see their own spelling.
struct Tok {
  Evaluator::TokenKind kind = Evaluator::TOKEN_NONE;
  std::string upper;  // as the tokenizer gives it
  std::string typed;  // as in the text
  int start = 0;      // 0-based code point
  int length = 0;     // code points
  bool at(const char* s) const { return kind == Evaluator::TOKEN_DELIMITER && upper == s; }
  bool is_value_start() const {
    return kind == Evaluator::TOKEN_VARIABLE || kind == Evaluator::TOKEN_NUMBER ||
           kind == Evaluator::TOKEN_FUNCTION || at("(") || at("-") || at("+");
  }
};

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The tokenizer joins neighbouring operator characters, so "2*+3" holds the single token "*+",
// which is not listed here; "2*-3" gives "*" and "-" apart, both listed.
bool is_operator(const std::string& op) {
  static const char* const kOps[] = {"-", "(", ")", "&", "|", "<", ">", "+", "/", "*",
                                     "^", "=", "<>", "<=", ">=", "=="};
  for (const char* o : kOps)
    if (op == o) return true;
  return false;
}

// digits [("." | ",") digits] [E digits], at least one digit before E (a
// sign ends the token: "1E-3" is 1E minus 3).
bool well_formed_number(const std::string& s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // "." alone fails here, while "1." and ".5" pass.
  if (digits == 0) return false;
  if (i < s.size() && s[i] == 'E') {
    ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over fails the number: "1.2.3" stops at the second point, with i at 3 of 5.
  return i == s.size();
}

// Levenshtein distance in a single row: row[j] still holds the value for the previous letter of a,
// row[j - 1] already the one for this letter, and diag saves the value that row[j - 1] had before.
// "sn" to "sin" gives 1.
size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

class Checker {
 public:
  Checker(const std::string& text, const std::vector<std::string>& names) {
    for (const std::string& n : names) known_.push_back(lower_ascii(n));
    const std::u32string typed = utf8_to_u32(text);
    // Used only to tokenize, so no variable is read or stored and the program's variable table is
    // untouched.
    Evaluator ev;
    ev.load_source(text);
    for (;;) {
      ev.next_token();
      Tok t;
      t.kind = ev.token_kind();
      t.upper = ev.current_token();
      t.length = int(utf8_to_u32(t.upper).size());
      // position() is 1-based and stands just past the token: after the "xp" of "2*xp" it is 5, so
      // start is 5 - 1 - 2 = 2. This start also indexes the text as typed, so upper-casing must
      // keep the number of code points.
      t.start = ev.position() - 1 - t.length;
      if (t.length == 0) {
        // The end, or a character that starts no token.
        if (size_t(t.start) < typed.size()) {
          t.typed = u32_to_utf8(typed.substr(size_t(t.start), 1));
          stray_ = t;
        }
        break;
      }
      t.typed = u32_to_utf8(typed.substr(size_t(t.start), size_t(t.length)));
      toks_.push_back(t);
    }
    end_.start = stray_.typed.empty() ? int(typed.size()) : stray_.start;
  }

  std::vector<FormulaProblem> run() {
    if (toks_.empty() && stray_.typed.empty()) {
      add(FormulaProblem::empty, 0, "");
      return out_;
    }
    // The grammar pass relies on matched parentheses and is skipped without them; names() looks at
    // tokens one by one and can still report.
    if (!parentheses()) {
      names();
      return sorted();
    }
    // Must run before statement(): atom() stays silent at a bad operator because it is reported
    // here.
    names();
    size_t i = 0;
    if (!statement(i, 0)) return sorted();
    // The grammar can succeed before the tokens end: "(2)xp" leaves xp, reported as extra text at
    // position 4.
    if (i < toks_.size()) {
      if (toks_[i].at(")")) add(FormulaProblem::close_without_open, toks_[i].start, ")");
      else add(FormulaProblem::extra_text, toks_[i].start, toks_[i].typed);
    } else if (!stray_.typed.empty()) {
      add(FormulaProblem::unexpected_character, stray_.start, stray_.typed);
    }
    return sorted();
  }

 private:
  // The totals of "(" and ")", as the evaluator counts them, and the
  // order: the first ")" with nothing open, the first "(" left open.
  bool parentheses() {
    std::vector<int> open;
    bool ok = true;
    int deepest = 0;
    for (size_t i = 0; i < toks_.size(); ++i) {
      if (toks_[i].at("(")) {
        open.push_back(toks_[i].start);
        deepest = std::max(deepest, int(open.size()));
      } else if (toks_[i].at(")")) {
        if (open.empty()) {
          if (ok) add(FormulaProblem::close_without_open, toks_[i].start, ")");
          ok = false;
        } else {
          open.pop_back();
        }
      }
    }
    if (!open.empty()) {
      // In "((xp)" the ")" closes the inner "(", so front() is the outer one, at index 0.
      add(FormulaProblem::open_without_close, open.front(), "(");
      ok = false;
    }
    // 256 levels pass and 257 do not. This also bounds the recursion of the grammar pass, which
    // goes one statement() deeper for each open "(".
    if (ok && deepest > Evaluator::kMaxNesting) {
      add(FormulaProblem::too_deep, 0, "(");
      ok = false;
    }
    return ok;
  }

  // Every name: a function that is none, a value that is not known.
  void names() {
    // Grows from left to right, so a name is known only from its assignment on: the second a of
    // "a=a+1" is known, the first a of "a+(a=1)" is not.
    std::vector<std::string> assigned;
    for (size_t i = 0; i < toks_.size(); ++i) {
      const Tok& t = toks_[i];
      if (t.kind == Evaluator::TOKEN_DELIMITER && !is_operator(t.upper))
        add(FormulaProblem::bad_operator, t.start, t.typed);
      if (t.kind == Evaluator::TOKEN_NUMBER && !well_formed_number(t.upper))
        add(FormulaProblem::bad_number, t.start, t.typed);
      if (t.kind != Evaluator::TOKEN_VARIABLE) continue;
      const std::string name = lower_ascii(t.upper);
      const bool known = std::find(known_.begin(), known_.end(), name) != known_.end() ||
                         std::find(assigned.begin(), assigned.end(), name) != assigned.end();
      const bool next_open = i + 1 < toks_.size() && toks_[i + 1].at("(");
      const bool next_assign = i + 1 < toks_.size() && toks_[i + 1].at("=");
      if (next_assign) {
        assigned.push_back(name);
      } else if (next_open && !known) {
        add(FormulaProblem::unknown_function, t.start, t.typed,
            nearest_name(name, formula_function_names()));
      } else if (!known) {
        std::vector<std::string> all = known_;
        all.insert(all.end(), assigned.begin(), assigned.end());
        add(FormulaProblem::unknown_name, t.start, t.typed, nearest_name(name, all));
      }
    }
  }

  // The grammar of evaluator.cpp, each level true when it read its part.
  bool statement(size_t& i, int depth) {
    if (i < toks_.size() && toks_[i].kind == Evaluator::TOKEN_COMMAND) {
      ++i;
      return true;
    }
    // No level of binary() lists "=", so "a=b=2" leaves its second "=" as extra text, while
    // "a=(b=2)" passes because primary() calls statement() again.
    if (i + 1 < toks_.size() && toks_[i].kind == Evaluator::TOKEN_VARIABLE && toks_[i + 1].at("="))
      i += 2;
    return binary(i, depth, 0);
  }

  // Levels 0 logic, 1 comparison, 2 sum, 3 product, then power.
  bool binary(size_t& i, int depth, int level) {
    static const std::vector<std::vector<std::string>> kLevels = {
        {"&", "|"}, {"<", ">", "<>", "<=", ">=", "=="}, {"+", "-"}, {"*", "/"}};
    auto below = [&](size_t& k) { return level == 3 ? power(k, depth) : binary(k, depth, level + 1); };
    if (!below(i)) return false;
    for (;;) {
      if (i >= toks_.size() || toks_[i].kind != Evaluator::TOKEN_DELIMITER) return true;
      const auto& ops = kLevels[size_t(level)];
      // An operator of another level is no error here but is left to the caller: in "2*3+4" level
      // 3 stops at "+" and level 2 takes it up.
      if (std::find(ops.begin(), ops.end(), toks_[i].upper) == ops.end()) return true;
      ++i;
      if (!below(i)) return false;
    }
  }

  // Takes one "^" at most: "2^3^4" is refused at position 4, "(2^3)^4" passes. Each operand may
  // have its own sign, as in "2^-3".
  bool power(size_t& i, int depth) {
    if (!sign(i, depth)) return false;
    if (i < toks_.size() && toks_[i].at("^")) {
      ++i;
      if (!sign(i, depth)) return false;
      if (i < toks_.size() && toks_[i].at("^")) {
        add(FormulaProblem::chained_power, toks_[i].start, "^");
        return false;
      }
    }
    return true;
  }

  // Reads a single sign, so the second "-" of "--2" reaches atom() and is reported as a missing
  // value.
  bool sign(size_t& i, int depth) {
    if (i < toks_.size() && (toks_[i].at("+") || toks_[i].at("-"))) ++i;
    return call(i, depth);
  }

  // The argument needs no parentheses, but a sign or a second function must be inside them:
  // "sin(-1)" passes, "sin -1" is a missing value.
  bool call(size_t& i, int depth) {
    if (i < toks_.size() && toks_[i].kind == Evaluator::TOKEN_FUNCTION) ++i;
    return primary(i, depth);
  }

  bool primary(size_t& i, int depth) {
    if (i < toks_.size() && toks_[i].at("(")) {
      ++i;
      if (!statement(i, depth + 1)) return false;
      if (i < toks_.size() && toks_[i].at(")")) {
        ++i;
        return true;
      }
      // Names the token at which the inner statement stopped: xp, at position 5, in "((2)xp)".
      if (i < toks_.size()) add(FormulaProblem::expected_close, toks_[i].start, toks_[i].typed);
      else add(FormulaProblem::open_without_close, end_.start, "(");
      return false;
    }
    return atom(i);
  }

  bool atom(size_t& i) {
    if (i < toks_.size() &&
        (toks_[i].kind == Evaluator::TOKEN_VARIABLE || toks_[i].kind == Evaluator::TOKEN_NUMBER)) {
      ++i;
      return true;
    }
    // What the value was missing after: the token before, or the start.
    if (i < toks_.size() && toks_[i].kind == Evaluator::TOKEN_DELIMITER && !is_operator(toks_[i].upper))
      return false;  // said as a bad operator already
    // The tokens end at the stray character, so a value missing there is blamed on that character.
    if (i >= toks_.size() && !stray_.typed.empty()) {
      add(FormulaProblem::unexpected_character, stray_.start, stray_.typed);
      return false;
    }
    // "2*" is reported at position 3, just past the text, with "*" as the token before; the text
    // is empty when nothing precedes.
    const int at = i < toks_.size() ? toks_[i].start : end_.start;
    add(FormulaProblem::missing_value, at, i > 0 ? toks_[i - 1].typed : std::string());
    return false;
  }

  void add(FormulaProblem::Kind kind, int start, const std::string& text,
           const std::string& suggestion = std::string()) {
    FormulaProblem p;
    p.kind = kind;
    p.position = start + 1;
    p.text = text;
    p.suggestion = suggestion;
    out_.push_back(p);
  }

  // The passes append independently, so their findings must be merged by position. The stable sort
  // keeps findings at the same position in the order they were made.
  std::vector<FormulaProblem> sorted() {
    std::stable_sort(out_.begin(), out_.end(), [](const FormulaProblem& a, const FormulaProblem& b) {
      return a.position < b.position;
    });
    return out_;
  }

  std::vector<Tok> toks_;
  Tok stray_;  // a character that starts no token (typed set), where the tokens end
  Tok end_;    // where the text ends (start only)
  // Lower-cased, as names() lower-cases each token before looking it up here.
  std::vector<std::string> known_;
  std::vector<FormulaProblem> out_;
};

}  // namespace

std::vector<std::string> slot_formula_names() { return {"xp", "xa", "xs", "xt"}; }

std::vector<std::string> formula_function_names() {
  return std::vector<std::string>(std::begin(kFunctions), std::end(kFunctions));
}

// Returns the closest candidate in lower case, or an empty string when none is close enough: at
// most 2 edits, and at most half the name's length in code points. The first of equals wins, so
// "xq" among "xp" and "xa" gives "xp", at 1 edit for 2 letters. A one-letter name allows no edit
// at all.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates) {
  const std::string n = lower_ascii(name);
  std::string best;
  size_t best_d = 3;
  for (const std::string& c : candidates) {
    const std::string l = lower_ascii(c);
    const std::u32string n32 = utf8_to_u32(n);
    const size_t d = edit_distance(n32, utf8_to_u32(l));
    if (d < best_d && 2 * d <= n32.size()) {
      best = l;
      best_d = d;
    }
  }
  return best;
}

std::vector<FormulaProblem> check_formula(const std::string& formula,
                                          const std::vector<std::string>& names) {
  return Checker(formula, names).run();
}

}  // namespace dravilo
