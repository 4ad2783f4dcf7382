// The formula evaluator: turns a formula typed by the user into one
// single-precision number. It never fails: errors are only recorded in
// error_text(), and text the grammar cannot use is ignored or counts as 0.
//
// The program has one Evaluator (in the program state). Its variable table
// (1001 entries) is shared by every formula it evaluates and keeps its
// contents until a formula runs the command CLEAR. Everything else is
// overwritten by each evaluation. Not re-entrant, not thread-safe.
//
// Every number is a 32-bit float and every operator result is rounded to
// single precision before it is used further. Texts are UTF-8; positions
// count characters (code points), not bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "eval/number_read.h"

namespace dravilo {

class Clock;
class SlotFormula;

class Evaluator {
 public:
  // Token kinds, by the codes the tokenizer gives them.
  enum TokenKind {
    TOKEN_NONE = 0,       // end of the text, or a character that starts no token
    TOKEN_DELIMITER = 1,  // "-", "(", ")" or a run of the characters &|<>+/*^=
    TOKEN_VARIABLE = 2,   // a name that is neither a function nor a command
    TOKEN_NUMBER = 3,     // a run that starts with a digit or "."
    TOKEN_FUNCTION = 4,   // one of the fourteen function names
    TOKEN_COMMAND = 5,    // CLEAR
  };

  // The variable table's size. When it is full, reading an unknown name gives
  // 0.0 without storing it, and assigning an unknown name stores nothing but
  // the assignment still yields its value.
  static constexpr int kVariables = 1001;
  // Parentheses nested deeper than this make the whole formula a syntax
  // error (0.0), so that no text can exhaust the stack.
  static constexpr int kMaxNesting = 256;

  // `clock` serves TSEC, TDATE and the random seed; nullptr means the
  // system clock. It must outlive the evaluator.
  explicit Evaluator(Clock* clock = nullptr);
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Evaluates one formula. Resets the error text first; returns 0.0 when the
  // formula is empty, its parentheses do not balance or nest deeper than
  // kMaxNesting, or its first token is a bad operator run.
  float evaluate_formula(const std::string& text);
  // Empty, or "SYNTAX ERROR", "UNBALANCED PARENTHESES", "NO EXPRESSION",
  // "DIVISION BY ZERO", as the last evaluation left it.
  const std::string& error_text() const { return error_; }

  // A name of a slot formula with the value that replaces it.
  struct NamedValue {
    std::string_view name;
    float value = 0.0f;
  };
  // Replaces, in order, every occurrence of each name (ASCII letters in
  // either case, not overlapping, also inside longer words, the inserted
  // text not searched again for the same name) by its value_text, then
  // evaluates the text. Empty names are left out.
  float evaluate_slot_formula(const std::string& formula, const std::array<NamedValue, 4>& values);
  // The same with the four names and values given one by one.
  float evaluate_slot_formula(const std::string& formula, std::string_view name1,
                              std::string_view name2, std::string_view name3,
                              std::string_view name4, float value1, float value2, float value3,
                              float value4) {
    return evaluate_slot_formula(
        formula, {{{name1, value1}, {name2, value2}, {name3, value3}, {name4, value4}}});
  }

  // The same by the plain route: the values written into the text as above,
  // the text evaluated. evaluate_slot_formula gives the same result, error
  // text and variable table by a faster route where it can (see Tape); the
  // tests check the two against each other.
  float evaluate_slot_formula_as_text(const std::string& formula,
                                      const std::array<NamedValue, 4>& values);

  // The compiled route: a formula read once into a SlotFormula (which the
  // slot keeps), evaluated with its four values in the order of its names.
  // The same result, error text, variable table and draws as the text
  // routes above, without looking the formula up.
  float evaluate_slot_formula(SlotFormula& formula, float value1, float value2, float value3,
                              float value4);
  // Many samples at once: for each of the `n` samples in turn, each of the
  // `count` formulas in turn with that sample's four values, the result of
  // formula j at sample i going to out[j][i]. Exactly as n * count calls of
  // the above in that order (a formula's variables, errors and draws seen
  // by the next), with the locale and the floating-point state looked at
  // once for the whole batch (no formula can change either).
  void evaluate_slot_formulas(SlotFormula* const* formulas, size_t count,
                              const std::array<float, 4>* values, size_t n, float* const* out);

  // A value as slot formulas receive it: printf's "%.10f" with "." whatever
  // the locale, "0.0000000000" for -0.0, "+Infinity", "-Infinity", "NaN".
  static std::string value_text(float v);

  // The variable table. Names are taken as given (formulas hand them over
  // already upper-cased); an empty name is never stored and reads as 0.0.
  // get_variable creates an unknown name with value 0.0 (when there is room).
  float get_variable(const std::string& name);
  float set_variable(const std::string& name, float value);
  void clear_variables();
  // Number of entries in use.
  int variable_count() const { return used_; }

  // One operator ("+", "<>", ...) or function ("SIN", ...; argument in
  // `left`, `right` ignored). An unknown name gives 0.0. Division by zero
  // (or by NaN) gives 0.0 and sets "DIVISION BY ZERO".
  float apply_operator(const std::string& name, float left, float right);

  // The tokenizer, open for tests. load_source does the first step of an
  // evaluation: upper-cases the text, resets the position and error text.
  void load_source(const std::string& text);
  void next_token();
  void put_back_token();
  std::string current_token() const;
  TokenKind token_kind() const { return tok_.kind; }
  int position() const { return int(pos_) + 1; }  // 1-based, in characters

 private:
  friend class SlotFormula;
  enum Op : uint8_t;
  struct Token {
    uint32_t start = 0, length = 0;
    TokenKind kind = TOKEN_NONE;
    Op op{};  // for delimiters, functions and commands
  };

  float statement();
  float logic();
  float comparison();
  float sum();
  float product();
  float power();
  float sign();
  float call();
  float primary();
  float atom();

  float apply(Op op, float left, float right);
  float number_value(const Token& t);
  bool reads_alike_in_every_state(const Token& t);
  int find_variable(const char32_t* name, size_t length, uint32_t hash) const;
  float read_variable(const char32_t* name, size_t length);
  float write_variable(const char32_t* name, size_t length, float value);
  float random_up_to(float x);
  float seconds_now();
  float local_date_seconds();
  // Errors found in the text; division by zero sets error_ itself, as it
  // depends on the values and not on the text.
  void set_error(const char* text) {
    error_ = text;
    if (rec_) record_error(text);
  }

  // A slot formula is evaluated again and again with new values: the plain
  // route rewrites and reparses the whole text each time. The parse depends
  // only on the tokens, and the values' texts change no token but their own
  // number (given the signs, which add "-" tokens), so one evaluation is
  // recorded as a list of steps on a value stack (numbers, values, variable
  // reads and writes, operators, errors, in the order they happened) and
  // replayed for the next values with the same signs. A recording holds
  // while the decimal separator and the floating-point state (rounding,
  // flush-to-zero) it was made under stay: both change how its numbers
  // read. Where a value's text would not be a whole number token of its own
  // ("2xp", "maxp"), or a value is infinite or NaN, the plain route is
  // taken.
  struct Ins;
  struct Tape;
  struct Prepared;
  struct Hole {
    uint32_t start, length;  // in code points of the substituted text
    int value;               // which of the four values
  };
  // What the evaluations of a batch share: the decimal separator and the
  // floating-point state, each looked at once, when first needed.
  struct Ambient {
    bool fp_known = false;
    bool nearest = false;  // round to nearest
    uint32_t fp = 0;
    void know_fp();
  };
  static std::unique_ptr<Prepared> make_prepared(const std::string& formula,
                                                 const std::array<std::string_view, 4>& names);
  Prepared* prepared_for(const std::string& formula, const std::array<NamedValue, 4>& values);
  Prepared* prepare(const std::string& formula, const std::array<NamedValue, 4>& values);
  float run(Prepared& p, const float* v, Ambient& a);
  __attribute__((noinline)) float run_slowly(Prepared& p, const float* v, Ambient& a);
  float run_as_text(const Prepared& p, const float* v);
  float record(Prepared& p, Tape& t, const float* v);
  float replay(const Tape& t, const float* number);
  static void fuse(std::vector<Ins>& code);
  bool value_number(int k, float* out);
  void record_step(uint8_t code, Op op = Op(0), uint32_t arg = 0, float number = 0.0f);
  void record_error(const char* text);
  void check_token_against_holes();
  const std::string& substituted_text(const std::string& formula,
                                      const std::array<NamedValue, 4>& values);

 public:
  static constexpr int kBuiltinCount = 14;

 private:
  // The built-in functions, in one table: name and computation.
  struct Builtin;
  static const Builtin kBuiltins[kBuiltinCount];

  Clock* clock_;  // never null
  std::string error_;

  // Evaluator state, overwritten by each evaluation.
  std::u32string src_;
  uint32_t pos_ = 0;  // 0-based index of the next character to examine
  Token tok_;
  int depth_ = 0;

  // Reused buffers, so that an evaluation allocates nothing once warm.
  std::string subst_a_, subst_b_, value_, digits_;
  std::u32string number_;
  DecimalSeparator sep_;
  const std::u32string* decimal_sep_ = nullptr;  // for this evaluation; null until needed

  // The variable table: names (upper-cased code points) with a hash each so
  // that the linear scan mostly touches one small array; the used entries
  // always form a prefix of length used_.
  std::array<uint32_t, kVariables> hashes_{};
  std::vector<std::u32string> names_;
  std::array<float, kVariables> values_{};
  int used_ = 0;

  // The recorded slot formulas, and the recording in progress.
  std::vector<std::unique_ptr<Prepared>> prepared_;
  std::array<Prepared*, 8> by_address_{};  // by the address of the caller's text
  size_t next_replaced_ = 0;
  Tape* rec_ = nullptr;
  std::vector<Hole> rec_holes_;
  std::vector<float> stack_;
  // The four values for the evaluation in progress, and their texts while
  // recording or where a value's number must be read from its text.
  std::array<float, 4> value_in_{};
  std::array<std::string, 4> value_text_;

  std::mt19937_64 random_;
  bool random_seeded_ = false;
};

// A slot formula read once, with the names its four values replace: the
// cut of its text around the names and, made on first use, a recording per
// pattern of the values' signs, each kept with what it was made under (the
// decimal separator, the floating-point state). The slot that evaluates
// its formula holds one and makes it anew when its text changes. A copy
// has the same text and names and records again on its first use. Works
// with any Evaluator, one at a time.
class SlotFormula {
 public:
  SlotFormula();
  SlotFormula(const std::string& formula, std::string_view name1, std::string_view name2,
              std::string_view name3, std::string_view name4);
  SlotFormula(const SlotFormula& other);
  SlotFormula& operator=(const SlotFormula& other);
  SlotFormula(SlotFormula&& other) noexcept;
  SlotFormula& operator=(SlotFormula&& other) noexcept;
  ~SlotFormula();

  const std::string& text() const;
  // Whether this is `formula` with these names.
  bool is(const std::string& formula, std::string_view name1, std::string_view name2,
          std::string_view name3, std::string_view name4) const;

 private:
  friend class Evaluator;
  Evaluator::Prepared& prepared();
  std::unique_ptr<Evaluator::Prepared> p_;  // null once moved from: the empty formula
};

}  // namespace dravilo
