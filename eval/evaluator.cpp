// The formula evaluator: an upper-casing tokenizer over code points, a
// recursive-descent parser with one function per precedence level, the
// variable table, and the operators and functions of the formula language.
// Number tokens are read in number_read.cpp, slot values written in
// value_text.cpp.
#include "eval/evaluator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fenv.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/clock.h"
#include "base/textconv.h"
#include "eval/number_read.h"
#include "eval/single.h"
#include "eval/value_text.h"

namespace dravilo {

// Everything a token can stand for: delimiters, the command, then the
// functions as F_FIRST + their index in kBuiltins.
enum Evaluator::Op : uint8_t {
  OP_NONE,
  OP_AND, OP_OR,                                 // "&" "|"
  OP_LT, OP_GT, OP_NE, OP_LE, OP_GE, OP_EQ,      // "<" ">" "<>" "<=" ">=" "=="
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_POW,        // "+" "-" "*" "/" "^"
  OP_ASSIGN, OP_OPEN, OP_CLOSE,                  // "=" "(" ")"
  OP_BAD,                                        // any other run of operator characters
  CMD_CLEAR,
  F_FIRST,
};

namespace {

const char kSyntaxError[] = "SYNTAX ERROR";
const char kUnbalanced[] = "UNBALANCED PARENTHESES";
const char kNoExpression[] = "NO EXPRESSION";
const char kDivisionByZero[] = "DIVISION BY ZERO";

// A number is true when its 32-bit pattern is not all zeros: -0.0 and NaN
// are true.
inline bool truth(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits != 0;
}

// Character classes of the tokenizer, for the ASCII range.
enum : uint8_t { C_BLANK = 1, C_OPERATOR = 2, C_SEPARATOR = 4 };

struct CharClasses {
  uint8_t of[128] = {};
  constexpr CharClasses() {
    of[int(' ')] = of[int('\t')] = C_BLANK | C_SEPARATOR;
    // The characters of operator runs; "-" is not one of them, so "*-" is
    // two tokens.
    for (char c : {'&', '|', '<', '>', '+', '/', '*', '^', '='})
      of[int(c)] = C_OPERATOR | C_SEPARATOR;
    of[int('-')] = of[int('(')] = of[int(')')] = C_SEPARATOR;
  }
};
constexpr CharClasses kClasses;

inline bool has_class(char32_t c, uint8_t cls) { return c < 128 && (kClasses.of[c] & cls); }
inline bool is_blank(char32_t c) { return has_class(c, C_BLANK); }
inline bool is_operator_char(char32_t c) { return has_class(c, C_OPERATOR); }
// Characters that end a name or number run.
inline bool is_separator(char32_t c) { return has_class(c, C_SEPARATOR); }

inline bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

inline bool equals_ascii(const char32_t* p, size_t n, const char* name) {
  for (size_t i = 0; i < n; ++i)
    if (name[i] == '\0' || p[i] != char32_t(static_cast<unsigned char>(name[i]))) return false;
  return name[n] == '\0';
}

inline uint32_t name_hash(const char32_t* p, size_t n) {
  uint32_t h = 2166136261u;  // FNV-1a over code points
  for (size_t i = 0; i < n; ++i) h = (h ^ uint32_t(p[i])) * 16777619u;
  return h;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Writes to `out` the text `in` with every occurrence of `name` replaced
// by the text that make_value() leaves in `value` (made only when needed):
// letter case of ASCII letters is ignored, occurrences do not overlap and
// the inserted value is not searched again. Returns false, and leaves `out`
// alone, when there is no occurrence.
template <typename MakeValue>
bool substitute(const std::string& in, std::string_view name, const std::string& value,
                MakeValue make_value, std::string& out) {
  const size_t n = name.size();
  if (n == 0 || in.size() < n) return false;
  bool found = false;
  const char lower = ascii_lower(name[0]);
  const char upper = lower >= 'a' && lower <= 'z' ? char(lower - 32) : lower;
  const char* const begin = in.data();
  const char* const last = begin + (in.size() - n);  // the last place a match can start
  const char* copied = begin;                          // [copied, p) is still to be copied
  const char* p = begin;
  // The next places where the first letter occurs in lower and upper case
  // (nullptr: none left); each is searched again only once passed, so the
  // text is scanned once per case.
  auto find = [&](const char* from, char c) {
    return from > last ? nullptr
                       : static_cast<const char*>(std::memchr(from, c, size_t(last - from) + 1));
  };
  const char* next_lower = find(p, lower);
  const char* next_upper = upper == lower ? nullptr : find(p, upper);
  while (p <= last) {
    if (next_lower && next_lower < p) next_lower = find(p, lower);
    if (next_upper && next_upper < p) next_upper = find(p, upper);
    if (!next_lower && !next_upper) break;
    p = !next_lower ? next_upper : !next_upper ? next_lower : std::min(next_lower, next_upper);
    size_t k = 1;
    while (k < n && ascii_lower(p[k]) == ascii_lower(name[k])) ++k;
    if (k == n) {
      if (!found) {
        make_value();
        out.clear();
        found = true;
      }
      out.append(copied, size_t(p - copied));
      out += value;
      p += n;
      copied = p;
    } else {
      ++p;
    }
  }
  if (found) out.append(copied, size_t(begin + in.size() - copied));
  return found;
}

}  // namespace

// The built-in functions: each name with what it computes from its
// argument.
struct Evaluator::Builtin {
  using Fn = float (*)(Evaluator&, float);
  constexpr Builtin(const char* n, Fn f)
      : name(n), length(std::char_traits<char>::length(n)), fn(f) {}
  const char* name;
  size_t length;  // so that most names are told apart without comparing them
  Fn fn;
};

const Evaluator::Builtin Evaluator::kBuiltins[] = {
    {"ACOS", [](Evaluator&, float x) { return single(std::acos(x)); }},
    {"ASIN", [](Evaluator&, float x) { return single(std::asin(x)); }},
    {"ATAN", [](Evaluator&, float x) { return single(std::atan(x)); }},
    {"ABS", [](Evaluator&, float x) { return std::fabs(x); }},
    {"COS", [](Evaluator&, float x) { return single(std::cos(x)); }},
    {"INT",
     [](Evaluator&, float x) {
       // Truncated to a 32-bit integer; floats at 2^31 and beyond do not fit.
       if (std::isinf(x)) return 0.0f;
       if (std::isnan(x) || x >= 2147483648.0f || x < -2147483648.0f) return -2147483648.0f;
       return single(float(int32_t(x)));
     }},
    {"LOG", [](Evaluator&, float x) { return single(std::log(x)); }},
    {"LOG10", [](Evaluator&, float x) { return single(std::log10(x)); }},
    {"SIN", [](Evaluator&, float x) { return single(std::sin(x)); }},
    {"SQR", [](Evaluator&, float x) { return single(std::sqrt(x)); }},
    {"TAN", [](Evaluator&, float x) { return single(std::tan(x)); }},
    {"RANDOM", [](Evaluator& e, float x) { return e.random_up_to(x); }},
    {"TSEC", [](Evaluator& e, float) { return e.seconds_now(); }},
    {"TDATE", [](Evaluator& e, float) { return e.local_date_seconds(); }},
};

// One step of a recorded evaluation; see evaluator.h. Eight bytes, so
// that a formula's steps sit in a cache line or two.
struct Evaluator::Ins {
  enum Code : uint8_t {
    NUMBER,    // push `number`
    VALUE,     // push the number of value `arg`'s text
    READ,      // push variable `arg` of the tape's names
    WRITE,     // variable `arg` = the top (which stays)
    CLEAR,     // the command CLEAR
    NEGATE,    // the top's sign flipped
    ERROR,     // error_ = the tape's error `arg`
    FUNCTION,  // function `op` on the top
    ADD, SUB, MUL, DIV,  // the top two, the usual ones without a call
    BINARY,    // operator `op` on the top two
    APPLY,     // while recording only: an operator or function, sorted out above
    // Two steps in one, made once a recording is complete: the top with
    // `number`, or with value `arg`'s number; a value's number negated.
    ADD_C, SUB_C, MUL_C, DIV_C,
    ADD_V, SUB_V, MUL_V, DIV_V,
    NEG_VALUE,
  };
  Code code;
  Op op;
  uint16_t arg;
  float number;
};

struct Evaluator::Tape {
  enum State : uint8_t { UNKNOWN, READY, UNUSABLE };
  State state = UNKNOWN;
  bool usable = true;  // while recording: nothing seen that a replay cannot repeat
  std::vector<Ins> code;
  std::vector<std::u32string> names;
  std::vector<const char*> errors;
  // What the numbers were read under: the decimal separator's generation
  // and the floating-point state.
  unsigned sep = 0;
  uint32_t fp = 0;
  // Every number of the text reads the same in every floating-point state
  // (it is a float exactly, and not a subnormal one).
  bool fp_free = true;
  int depth = 0, deepest = 0;
};

namespace {

// The floating-point state that can change how a number reads and how an
// operator rounds: the rounding mode, and on SSE flush-to-zero and
// denormals-are-zero.
inline uint32_t fp_state() {
#if defined(__SSE__) || defined(__x86_64__)
  uint32_t state = _mm_getcsr() & 0xE040u;
#else
  uint32_t state = 0;
#endif
#if !defined(__x86_64__) || FLT_EVAL_METHOD != 0
  state |= uint32_t(fegetround()) << 16;
#endif
  return state;
}

// Round to nearest, where a value at least 2^-8 in size reads back from its
// ten decimals as itself (its float neighbours are more than 2 * 10^-10
// away, and the text is within 0.5 * 10^-10 of it).
inline bool nearest_rounding(uint32_t fp) {
#if defined(__SSE__) || defined(__x86_64__)
  return (fp & 0x6000u) == 0 && (fp >> 16) == uint32_t(FE_TONEAREST);
#else
  return (fp >> 16) == uint32_t(FE_TONEAREST);
#endif
}

// Whether a value's ten-decimal text is exactly the value (zero, or a
// multiple of 2^-10 below 2^30): it then reads back as its size in every
// floating-point state.
inline bool exact_at_ten_decimals(uint32_t bits) {
  if ((bits & 0x7FFFFFFFu) == 0) return true;
  const int biased = int(bits >> 23 & 0xFF);
  if (biased == 0 || biased >= 127 + 30) return false;
  // |v| = m * 2^(biased - 150); times 2^10 a whole number?
  const int shift = 140 - biased;
  if (shift <= 0) return true;
  if (shift > 23) return false;
  const uint32_t m = (bits & 0x7FFFFFu) | 0x800000u;
  return (m & ((1u << shift) - 1)) == 0;
}

}  // namespace

// A slot formula with its names, cut into literal text and the places where
// each value goes, with one tape per pattern of signs of the values.
struct Evaluator::Prepared {
  std::string formula;
  std::array<std::string, 4> names;
  const char* seen_at = nullptr;  // where the caller's text was last: looked at first
  bool usable = false;
  unsigned occurs = 0;  // bit k: name k occurs
  uint8_t value[4] = {};  // the values that occur, in order
  unsigned values = 0;    // how many
  struct Piece {
    std::string text;  // literal text, when value < 0
    int value = -1;
  };
  std::vector<Piece> pieces;
  std::array<Tape, 16> tapes;
};

inline void Evaluator::Ambient::know_fp() {
  if (fp_known) return;
  fp = fp_state();
  nearest = nearest_rounding(fp);
  fp_known = true;
}

Evaluator::Evaluator(Clock* clock)
    : clock_(clock ? clock : &system_clock()), names_(kVariables) {}

Evaluator::~Evaluator() = default;

// ---------------------------------------------------------------------------
// Source text and tokenizer

void Evaluator::load_source(const std::string& text) {
  // ASCII texts, the usual case, are converted in one pass.
  src_.resize(text.size());
  unsigned high = 0;
  char32_t* out = &src_[0];
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    high |= b;
    *out++ = char32_t(b >= 'a' && b <= 'z' ? b - 32 : b);
  }
  if (high >= 0x80) {
    // The wide-character mapping of the locale; ASCII letters map directly,
    // so that "sin" is SIN under every locale (a Turkish towupper would make
    // its "i" a dotted capital).
    src_ = utf8_to_u32(text);
    for (char32_t& c : src_) {
      if (c < 0x80) {
        if (c >= 'a' && c <= 'z') c -= 32;
      } else {
        c = char32_t(std::towupper(wint_t(c)));
      }
    }
  }
  pos_ = 0;
  tok_ = Token{};
  error_.clear();
  decimal_sep_ = nullptr;
  depth_ = 0;
}

void Evaluator::next_token() {
  tok_ = Token{};
  const uint32_t n = uint32_t(src_.size());
  while (pos_ < n && is_blank(src_[pos_])) ++pos_;
  tok_.start = pos_;
  if (pos_ >= n) return;
  const char32_t c = src_[pos_];
  uint32_t end = pos_ + 1;
  if (c == '-') {
    tok_.kind = TOKEN_DELIMITER;
    tok_.op = OP_SUB;
  } else if (c == '(' || c == ')') {
    tok_.kind = TOKEN_DELIMITER;
    tok_.op = c == '(' ? OP_OPEN : OP_CLOSE;
  } else if (is_operator_char(c)) {
    while (end < n && is_operator_char(src_[end])) ++end;
    tok_.kind = TOKEN_DELIMITER;
    if (end - pos_ == 1) {
      switch (c) {
        case '&': tok_.op = OP_AND; break;
        case '|': tok_.op = OP_OR; break;
        case '<': tok_.op = OP_LT; break;
        case '>': tok_.op = OP_GT; break;
        case '+': tok_.op = OP_ADD; break;
        case '/': tok_.op = OP_DIV; break;
        case '*': tok_.op = OP_MUL; break;
        case '^': tok_.op = OP_POW; break;
        default: tok_.op = OP_ASSIGN; break;
      }
    } else {
      const char32_t d = src_[pos_ + 1];
      if (end - pos_ == 2 && c == '<' && d == '>') tok_.op = OP_NE;
      else if (end - pos_ == 2 && c == '<' && d == '=') tok_.op = OP_LE;
      else if (end - pos_ == 2 && c == '>' && d == '=') tok_.op = OP_GE;
      else if (end - pos_ == 2 && c == '=' && d == '=') tok_.op = OP_EQ;
      else {
        tok_.op = OP_BAD;  // '**', '=<', '*+': the token stays as read
        set_error(kSyntaxError);
      }
    }
  } else if ((c >= 'A' && c <= 'Z') || is_digit(c) || c == '.') {
    while (end < n && !is_separator(src_[end])) ++end;
    if (is_digit(c) || c == '.') {
      tok_.kind = TOKEN_NUMBER;
    } else {
      tok_.kind = TOKEN_VARIABLE;
      const char32_t* p = &src_[pos_];
      const size_t len = end - pos_;
      if (len >= 3 && len <= 6) {
        for (int f = 0; f < kBuiltinCount; ++f)
          if (kBuiltins[f].length == len && p[0] == char32_t(kBuiltins[f].name[0]) &&
              equals_ascii(p, len, kBuiltins[f].name)) {
            tok_.kind = TOKEN_FUNCTION;
            tok_.op = Op(F_FIRST + f);
            break;
          }
        if (tok_.kind == TOKEN_VARIABLE && equals_ascii(p, len, "CLEAR")) {
          tok_.kind = TOKEN_COMMAND;
          tok_.op = CMD_CLEAR;
        }
      }
    }
  } else {
    return;  // starts no token: empty, kind none, the position stays
  }
  tok_.length = end - pos_;
  pos_ = end;
  if (rec_) check_token_against_holes();
}

void Evaluator::put_back_token() { pos_ = tok_.length > pos_ ? 0 : pos_ - tok_.length; }

std::string Evaluator::current_token() const {
  std::string out;
  for (uint32_t i = 0; i < tok_.length; ++i) append_utf8(out, src_[tok_.start + i]);
  return out;
}

// A number token, read with the locale's decimal separator (looked up once
// per evaluation, never changed); see read_number_token.
float Evaluator::number_value(const Token& t) {
  if (!decimal_sep_) decimal_sep_ = &sep_.current();
  return read_number_token(&src_[t.start], t.length, *decimal_sep_, number_, digits_);
}

// Whether a number token reads the same whatever the rounding mode and
// flush-to-zero: rounded up and down it gives one float, not a subnormal.
bool Evaluator::reads_alike_in_every_state(const Token& t) {
  if (!decimal_sep_) decimal_sep_ = &sep_.current();
  const int mode = fegetround();
  fesetround(FE_UPWARD);
  const float up = read_number_token(&src_[t.start], t.length, *decimal_sep_, number_, digits_);
  fesetround(FE_DOWNWARD);
  const float down = read_number_token(&src_[t.start], t.length, *decimal_sep_, number_, digits_);
  fesetround(mode);
  return up == down && (up == 0.0f || std::fabs(up) >= FLT_MIN);
}

// ---------------------------------------------------------------------------
// Evaluation and the grammar, one function per level

float Evaluator::evaluate_formula(const std::string& text) {
  load_source(text);
  next_token();
  if (tok_.length == 0) set_error(kNoExpression);
  // Only the totals count, so ')2(' passes. The deepest nesting is bounded
  // so that no formula can exhaust the stack.
  long balance = 0, deepest = 0;
  for (char32_t c : src_) {
    if (c == '(') {
      if (++balance > deepest) deepest = balance;
    } else if (c == ')') {
      --balance;
    }
  }
  if (balance != 0) set_error(kUnbalanced);
  else if (deepest > kMaxNesting) set_error(kSyntaxError);
  if (!error_.empty()) {
    if (rec_) record_step(Ins::NUMBER);
    return 0.0f;
  }
  return statement();
}

// <statement> = <variable> "=" <logic> | "CLEAR" | <logic>
float Evaluator::statement() {
  if (tok_.kind == TOKEN_VARIABLE) {
    const Token name = tok_;
    next_token();
    if (tok_.kind == TOKEN_DELIMITER && tok_.op == OP_ASSIGN) {
      next_token();
      const float v = logic();
      if (rec_) {
        record_step(Ins::WRITE, OP_NONE, uint32_t(rec_->names.size()));
        rec_->names.emplace_back(&src_[name.start], name.length);
      }
      write_variable(&src_[name.start], name.length, v);
      return v;
    }
    put_back_token();
    tok_ = name;
    return logic();
  }
  if (tok_.kind == TOKEN_COMMAND && tok_.op == CMD_CLEAR) {
    // The rest of the text is not evaluated.
    put_back_token();
    tok_ = Token{};
    tok_.start = pos_;
    if (rec_) {
      record_step(Ins::CLEAR);
      record_step(Ins::NUMBER);
    }
    clear_variables();
    return 0.0f;
  }
  return logic();
}

// <logic> = <comparison> {("&" | "|") <comparison>}
float Evaluator::logic() {
  float v = comparison();
  while (tok_.kind == TOKEN_DELIMITER && (tok_.op == OP_AND || tok_.op == OP_OR)) {
    const Op op = tok_.op;
    next_token();
    const float r = comparison();
    if (rec_) record_step(Ins::APPLY, op);
    v = apply(op, v, r);
  }
  return v;
}

// <comparison> = <sum> {("<" | ">" | "<>" | "<=" | ">=" | "==") <sum>}
float Evaluator::comparison() {
  float v = sum();
  while (tok_.kind == TOKEN_DELIMITER && tok_.op >= OP_LT && tok_.op <= OP_EQ) {
    const Op op = tok_.op;
    next_token();
    const float r = sum();
    if (rec_) record_step(Ins::APPLY, op);
    v = apply(op, v, r);
  }
  return v;
}

// <sum> = <product> {("+" | "-") <product>}
float Evaluator::sum() {
  float v = product();
  while (tok_.kind == TOKEN_DELIMITER && (tok_.op == OP_ADD || tok_.op == OP_SUB)) {
    const Op op = tok_.op;
    next_token();
    const float r = product();
    if (rec_) record_step(Ins::APPLY, op);
    v = apply(op, v, r);
  }
  return v;
}

// <product> = <power> {("*" | "/") <power>}
float Evaluator::product() {
  float v = power();
  while (tok_.kind == TOKEN_DELIMITER && (tok_.op == OP_MUL || tok_.op == OP_DIV)) {
    const Op op = tok_.op;
    next_token();
    const float r = power();
    if (rec_) record_step(Ins::APPLY, op);
    v = apply(op, v, r);
  }
  return v;
}

// <power> = <sign> ["^" <sign>]   (one "^" at most: '2^3^2' stops at the second)
float Evaluator::power() {
  float v = sign();
  if (tok_.kind == TOKEN_DELIMITER && tok_.op == OP_POW) {
    next_token();
    const float r = sign();
    if (rec_) record_step(Ins::APPLY, OP_POW);
    v = apply(OP_POW, v, r);
  }
  return v;
}

// <sign> = ["+" | "-"] <call>   (one sign only, and above "^": '-2^2' is 4)
float Evaluator::sign() {
  bool negative = false;
  if (tok_.kind == TOKEN_DELIMITER && (tok_.op == OP_ADD || tok_.op == OP_SUB)) {
    negative = tok_.op == OP_SUB;
    next_token();
  }
  const float v = call();
  if (negative && rec_) record_step(Ins::NEGATE);
  return negative ? -v : v;
}

// <call> = <function> <primary> | <primary>   (no parentheses needed: 'SIN 0')
float Evaluator::call() {
  if (tok_.kind == TOKEN_FUNCTION) {
    const Op op = tok_.op;
    next_token();
    const float v = primary();
    if (rec_) record_step(Ins::APPLY, op);
    return apply(op, v, 0.0f);
  }
  return primary();
}

// <primary> = "(" <statement> <any token> | <atom>
// The token after the inner statement is stepped over unexamined, so
// '(2 3)' gives 2.
float Evaluator::primary() {
  if (tok_.kind == TOKEN_DELIMITER && tok_.op == OP_OPEN) {
    if (depth_ >= kMaxNesting) {  // evaluate_formula refuses such texts first
      set_error(kSyntaxError);
      if (rec_) record_step(Ins::NUMBER);
      return 0.0f;
    }
    next_token();
    ++depth_;
    const float v = statement();
    --depth_;
    next_token();
    return v;
  }
  return atom();
}

// <atom> = <variable> | <number>   (anything else: SYNTAX ERROR, 0.0, the
// token stays for the level above)
float Evaluator::atom() {
  float v;
  if (tok_.kind == TOKEN_VARIABLE) {
    if (rec_) {
      record_step(Ins::READ, OP_NONE, uint32_t(rec_->names.size()));
      rec_->names.emplace_back(&src_[tok_.start], tok_.length);
    }
    v = read_variable(&src_[tok_.start], tok_.length);
  } else if (tok_.kind == TOKEN_NUMBER) {
    v = number_value(tok_);
    if (rec_) {
      Ins::Code code = Ins::NUMBER;
      uint32_t value = 0;
      for (const Hole& h : rec_holes_)
        if (h.start == tok_.start) {  // the token is that value's text, whole
          code = Ins::VALUE;
          value = uint32_t(h.value);
        }
      if (code == Ins::NUMBER && rec_->fp_free && !reads_alike_in_every_state(tok_))
        rec_->fp_free = false;
      record_step(code, OP_NONE, value, v);
    }
  } else {
    set_error(kSyntaxError);
    if (rec_) record_step(Ins::NUMBER);
    return 0.0f;
  }
  next_token();
  return v;
}

// ---------------------------------------------------------------------------
// Operators and functions

float Evaluator::apply(Op op, float l, float r) {
  if (op >= F_FIRST) return kBuiltins[op - F_FIRST].fn(*this, l);
  const bool unordered = std::isnan(l) || std::isnan(r);
  switch (op) {
    case OP_AND: return truth(l) && truth(r) ? 1.0f : 0.0f;
    case OP_OR: return truth(l) || truth(r) ? 1.0f : 0.0f;
    // With a NaN operand ">", ">=" and "==" hold and "<", "<=", "<>" do not.
    case OP_LT: return !unordered && l < r ? 1.0f : 0.0f;
    case OP_GT: return unordered || l > r ? 1.0f : 0.0f;
    case OP_NE: return !unordered && l != r ? 1.0f : 0.0f;
    case OP_LE: return !unordered && l <= r ? 1.0f : 0.0f;
    case OP_GE: return unordered || l >= r ? 1.0f : 0.0f;
    case OP_EQ: return unordered || l == r ? 1.0f : 0.0f;
    case OP_ADD: return single(l + r);
    case OP_SUB: return single(l - r);
    case OP_MUL: return single(l * r);
    case OP_DIV:
      if (r == 0.0f || std::isnan(r)) {
        error_ = kDivisionByZero;  // not recorded: a replay meets it again
        return 0.0f;
      }
      return single(l / r);
    case OP_POW: return single(float(std::pow(double(l), double(r))));
    default: return 0.0f;
  }
}

float Evaluator::seconds_now() { return single(float(double(clock_->now_ms()) / 1000.0)); }

// Local wall-clock time counted as if it were universal time, in whole
// seconds.
float Evaluator::local_date_seconds() {
  const int64_t ms = clock_->unix_ms();
  const std::time_t now = std::time_t(ms >= 0 ? ms / 1000 : -((999 - ms) / 1000));
  std::tm local{};
  localtime_r(&now, &local);
  return single(float(double(now) + double(local.tm_gmtoff)));
}

// RANDOM: x rounded to the nearest integer n (ties to even); a whole number
// drawn uniformly from 0 to n inclusive. A negative n draws from n to 0; an
// infinite or NaN x gives 0.0; draws stop growing at 2^62.
float Evaluator::random_up_to(float x) {
  const float n = std::nearbyint(x);
  if (!std::isfinite(n)) return 0.0f;
  if (!random_seeded_) {
    // Seeded from the wall clock on the first draw, so that two runs of the
    // program draw different numbers.
    random_.seed(uint64_t(clock_->unix_ms()));
    random_seeded_ = true;
  }
  double top = std::fabs(double(n));
  if (top > 4611686018427387904.0) top = 4611686018427387904.0;
  std::uniform_int_distribution<uint64_t> draw(0, uint64_t(top));
  const float k = single(float(draw(random_)));
  return n < 0 ? -k : k;
}

float Evaluator::apply_operator(const std::string& name, float left, float right) {
  // Operator texts as the parser would pass them.
  struct NamedOp {
    const char* name;
    Op op;
  };
  static const NamedOp kOps[] = {
      {"&", OP_AND}, {"|", OP_OR},  {"<", OP_LT},  {">", OP_GT},  {"<>", OP_NE},
      {"<=", OP_LE}, {">=", OP_GE}, {"==", OP_EQ}, {"+", OP_ADD}, {"-", OP_SUB},
      {"*", OP_MUL}, {"/", OP_DIV}, {"^", OP_POW}};
  for (const NamedOp& o : kOps)
    if (name == o.name) return apply(o.op, left, right);
  for (int f = 0; f < kBuiltinCount; ++f)
    if (name == kBuiltins[f].name) return apply(Op(F_FIRST + f), left, 0.0f);
  return 0.0f;
}

// ---------------------------------------------------------------------------
// Variable table

// The scan from the first entry, looking at the hashes eight at a time and
// at a name only where its hash matches.
int Evaluator::find_variable(const char32_t* name, size_t length, uint32_t hash) const {
  auto same = [&](int i) {
    return hashes_[i] == hash && names_[i].size() == length &&
           std::memcmp(names_[i].data(), name, length * sizeof(char32_t)) == 0;
  };
  int i = 0;
  for (; i + 8 <= used_; i += 8) {
    const uint32_t* h = &hashes_[i];
    if ((h[0] == hash) | (h[1] == hash) | (h[2] == hash) | (h[3] == hash) | (h[4] == hash) |
        (h[5] == hash) | (h[6] == hash) | (h[7] == hash))
      for (int k = i; k < i + 8; ++k)
        if (same(k)) return k;
  }
  for (; i < used_; ++i)
    if (same(i)) return i;
  return -1;
}

float Evaluator::read_variable(const char32_t* name, size_t length) {
  if (length == 0) return 0.0f;
  const uint32_t h = name_hash(name, length);
  const int i = find_variable(name, length, h);
  if (i >= 0) return values_[i];
  if (used_ < kVariables) {  // a full table stores nothing more
    names_[used_].assign(name, length);
    hashes_[used_] = h;
    values_[used_] = 0.0f;
    ++used_;
  }
  return 0.0f;
}

float Evaluator::write_variable(const char32_t* name, size_t length, float value) {
  if (length == 0) return value;
  const uint32_t h = name_hash(name, length);
  const int i = find_variable(name, length, h);
  if (i >= 0) {
    values_[i] = value;
  } else if (used_ < kVariables) {
    names_[used_].assign(name, length);
    hashes_[used_] = h;
    values_[used_] = value;
    ++used_;
  }
  return value;
}

float Evaluator::get_variable(const std::string& name) {
  const std::u32string n = utf8_to_u32(name);
  return read_variable(n.data(), n.size());
}

float Evaluator::set_variable(const std::string& name, float value) {
  const std::u32string n = utf8_to_u32(name);
  return write_variable(n.data(), n.size(), value);
}

void Evaluator::clear_variables() {
  for (int i = 0; i < used_; ++i) names_[i].clear();
  hashes_.fill(0);
  values_.fill(0.0f);
  used_ = 0;
}

// ---------------------------------------------------------------------------
// Slot formulas

std::string Evaluator::value_text(float v) {
  std::string out;
  slot_value_text(v, out);
  return out;
}

const std::string& Evaluator::substituted_text(const std::string& formula,
                                               const std::array<NamedValue, 4>& values) {
  // The text so far is `formula` itself until a name is found.
  const std::string* text = &formula;
  for (const NamedValue& nv : values) {
    if (nv.name.empty()) continue;
    std::string& out = text == &subst_a_ ? subst_b_ : subst_a_;
    const float v = nv.value;
    if (substitute(*text, nv.name, value_, [&] { slot_value_text(v, value_); }, out)) text = &out;
  }
  return *text;
}

float Evaluator::evaluate_slot_formula_as_text(const std::string& formula,
                                               const std::array<NamedValue, 4>& values) {
  return evaluate_formula(substituted_text(formula, values));
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

namespace {

inline bool same_bytes(const char* a, const char* b, size_t n) {
  // Names are short: a plain loop beats a call to memcmp.
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// The prepared form of a formula with these names: the one last seen at
// this text's address is tried first, so that slots taking turns each find
// theirs at once.
Evaluator::Prepared* Evaluator::prepared_for(const std::string& formula,
                                             const std::array<NamedValue, 4>& values) {
  auto same = [&](const Prepared& p) {
    if (p.formula.size() != formula.size()) return false;
    for (int k = 0; k < 4; ++k)
      if (p.names[k].size() != values[k].name.size() ||
          !same_bytes(p.names[k].data(), values[k].name.data(), p.names[k].size()))
        return false;
    return same_bytes(p.formula.data(), formula.data(), formula.size());
  };
  Prepared*& hint = by_address_[(reinterpret_cast<uintptr_t>(formula.data()) >> 3) %
                                 by_address_.size()];
  Prepared* found = nullptr;
  if (hint && hint->seen_at == formula.data() && same(*hint)) {
    found = hint;
  } else {
    for (auto& p : prepared_)
      if (same(*p)) found = p.get();
    if (!found) found = prepare(formula, values);
    found->seen_at = formula.data();
    hint = found;
  }
  return found->usable ? found : nullptr;
}

// A few formulas given by their text are in use at a time (one per slot);
// the oldest goes.
Evaluator::Prepared* Evaluator::prepare(const std::string& formula,
                                        const std::array<NamedValue, 4>& values) {
  constexpr size_t kKept = 8;
  std::unique_ptr<Prepared> made = make_prepared(
      formula, {{values[0].name, values[1].name, values[2].name, values[3].name}});
  Prepared* p = made.get();
  if (prepared_.size() < kKept) {
    prepared_.push_back(std::move(made));
  } else {
    by_address_.fill(nullptr);  // none may point at the one that goes
    prepared_[next_replaced_] = std::move(made);
    next_replaced_ = (next_replaced_ + 1) % kKept;
  }
  return p;
}

// The cut of a formula into literal text and values, made once. It takes
// the names in order, each over the literal pieces left by the ones before,
// as the plain route does over the whole text: names of letters only can
// never be found inside a finite value's text (digits, ".", "-"), so no
// occurrence spans a value. Other names, and texts that are not ASCII
// (whose upper case depends on the locale), keep the plain route.
std::unique_ptr<Evaluator::Prepared> Evaluator::make_prepared(
    const std::string& formula, const std::array<std::string_view, 4>& names) {
  auto made = std::make_unique<Prepared>();
  Prepared& p = *made;
  p.formula = formula;
  for (int k = 0; k < 4; ++k) p.names[k] = std::string(names[k]);

  for (char c : formula)
    if (static_cast<unsigned char>(c) >= 0x80) return made;
  for (const std::string& name : p.names)
    for (char c : name)
      if (!is_ascii_letter(c)) return made;

  p.pieces.push_back({formula, -1});
  for (int k = 0; k < 4; ++k) {
    const std::string& name = p.names[k];
    const size_t n = name.size();
    if (n == 0) continue;
    std::vector<Prepared::Piece> cut;
    for (Prepared::Piece& piece : p.pieces) {
      if (piece.value >= 0) {
        cut.push_back(std::move(piece));
        continue;
      }
      const std::string& t = piece.text;
      size_t copied = 0;
      for (size_t i = 0; i + n <= t.size();) {
        size_t j = 0;
        while (j < n && ascii_lower(t[i + j]) == ascii_lower(name[j])) ++j;
        if (j < n) {
          ++i;
          continue;
        }
        if (i > copied) cut.push_back({t.substr(copied, i - copied), -1});
        cut.push_back({std::string(), k});
        p.occurs |= 1u << k;
        i += n;
        copied = i;
      }
      if (copied < t.size()) cut.push_back({t.substr(copied), -1});
    }
    p.pieces = std::move(cut);
  }
  for (int k = 0; k < 4; ++k)
    if (p.occurs >> k & 1) p.value[p.values++] = uint8_t(k);
  p.usable = true;
  return made;
}

float Evaluator::run_as_text(const Prepared& p, const float* v) {
  const std::array<NamedValue, 4> nv = {{{p.names[0], v[0]},
                                         {p.names[1], v[1]},
                                         {p.names[2], v[2]},
                                         {p.names[3], v[3]}}};
  return evaluate_slot_formula_as_text(p.formula, nv);
}

// One evaluation of a prepared formula: the recording for these signs
// replayed when it holds under the separator and the floating-point state
// of the moment, made when there is none, the plain route where a replay
// cannot give the same.
__attribute__((always_inline)) inline float Evaluator::run(Prepared& p, const float* v,
                                                       Ambient& a) {
  // The usual case first: a recording for these signs, made under this
  // separator and floating-point state, whose values' numbers are their
  // sizes (in round to nearest, a value from 2^-8 to below 2^30 reads back
  // from its ten decimals as itself, and zero reads as zero in any state).
  if (p.usable) {
#if defined(__SSE2__)
    const __m128 x = _mm_loadu_ps(v);
    const __m128i size = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7FFFFFFF));
    const __m128i biased = _mm_srli_epi32(size, 23);
    const int zero = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(size, _mm_setzero_si128())));
    const int sized = _mm_movemask_ps(_mm_castsi128_ps(
        _mm_and_si128(_mm_cmpgt_epi32(biased, _mm_set1_epi32(127 - 9)),
                      _mm_cmplt_epi32(biased, _mm_set1_epi32(127 + 30)))));
    const unsigned occurs = p.occurs;
    const unsigned signs = unsigned(_mm_movemask_ps(x) & ~zero) & occurs;
    if ((unsigned(sized | zero) & occurs) == occurs) {
      const Tape& t = p.tapes[signs];
      if (t.state == Tape::READY && t.sep == sep_.generation()) {
        a.know_fp();
        if (a.nearest && (t.fp == a.fp || t.fp_free)) {
          float number[4];
          _mm_storeu_ps(number, _mm_castsi128_ps(size));
          return replay(t, number);
        }
      }
    }
#else
    unsigned signs = 0;
    bool exact = true, finite = true, sized = true;
    float number[4];
    for (unsigned i = 0; i < p.values; ++i) {
      const int k = p.value[i];
      uint32_t bits;
      std::memcpy(&bits, &v[k], sizeof bits);
      const uint32_t biased = bits >> 23 & 0xFF;
      finite = finite && biased != 0xFF;
      signs |= unsigned((bits >> 31) & ((bits & 0x7FFFFFFFu) != 0)) << k;
      exact = exact && exact_at_ten_decimals(bits);
      sized = sized && (biased >= 127 - 8 && biased < 127 + 30);
      number[k] = std::fabs(v[k]);
    }
    if (finite) {
      const Tape& t = p.tapes[signs];
      if (t.state == Tape::READY && t.sep == sep_.generation()) {
        if (t.fp_free && exact) return replay(t, number);
        // Exact values read back as themselves in every state, the others
        // at least 2^-8 in size in round to nearest.
        a.know_fp();
        if (t.fp == a.fp && (exact || (sized && a.nearest))) return replay(t, number);
      }
    }
#endif
  }
  return run_slowly(p, v, a);
}

// The same, every case.
float Evaluator::run_slowly(Prepared& p, const float* v, Ambient& a) {
  if (!p.usable) return run_as_text(p, v);
  unsigned signs = 0;
  bool exact = true, finite = true;
  float number[4];
  for (unsigned i = 0; i < p.values; ++i) {
    const int k = p.value[i];
    uint32_t bits;
    std::memcpy(&bits, &v[k], sizeof bits);
    finite = finite && (bits & 0x7F800000u) != 0x7F800000u;
    // The text has a "-" for every negative value but -0.0.
    signs |= unsigned((bits >> 31) & ((bits & 0x7FFFFFFFu) != 0)) << k;
    exact = exact && exact_at_ten_decimals(bits);
    number[k] = std::fabs(v[k]);
  }
  if (!finite) return run_as_text(p, v);
  Tape& t = p.tapes[signs];
  const unsigned sep = sep_.generation();
  if (t.state == Tape::READY && t.sep == sep) {
    // A recording whose numbers and values read alike in every state does
    // not depend on it (the operators run in the state of the moment, by
    // either route): the state need not be looked at, and each value's
    // number is its size.
    if (t.fp_free && exact) return replay(t, number);
    a.know_fp();
    if (t.fp == a.fp) {
      // In round to nearest a value at least 2^-8 in size reads back as
      // itself; others are read from their ten decimals.
      const bool nearest = a.nearest;
      decimal_sep_ = &sep_.current();
      for (unsigned i = 0; i < p.values; ++i) {
        const int k = p.value[i];
        uint32_t bits;
        std::memcpy(&bits, &v[k], sizeof bits);
        const uint32_t biased = bits >> 23 & 0xFF;
        if (nearest && biased >= 127 - 8 && biased < 127 + 30) continue;
        value_in_[k] = v[k];
        if (!value_number(k, &number[k])) return run_as_text(p, v);
      }
      return replay(t, number);
    }
  }
  if (t.state == Tape::UNUSABLE && t.sep == sep) {
    a.know_fp();
    if (t.fp == a.fp) return run_as_text(p, v);
  }
  // No recording for these signs, or one made under another separator or
  // floating-point state: record again.
  for (unsigned i = 0; i < p.values; ++i) value_in_[p.value[i]] = v[p.value[i]];
  return record(p, t, v);
}

// Value k's number where it is not simply its size: from its ten decimals
// by integer arithmetic where that is exact, else read from its text.
// False when the text does not fit the token buffer.
bool Evaluator::value_number(int k, float* out) {
  // A value's digits read the same with any separator that holds no digit
  // and no exponent mark.
  bool plain_sep = true;
  for (char32_t c : *decimal_sep_)
    if (is_digit(c) || c == 'E' || c == 'e') plain_sep = false;
  if (plain_sep && ten_decimal_value(value_in_[k], out)) return true;
  std::string& text = value_text_[k];
  slot_value_text(value_in_[k], text);
  const char* v = text.data();
  size_t n = text.size();
  if (*v == '-') ++v, --n;
  char32_t token[64];
  if (n > 64) return false;
  for (size_t i = 0; i < n; ++i) token[i] = char32_t(static_cast<unsigned char>(v[i]));
  *out = read_number_token(token, n, *decimal_sep_, number_, digits_);
  return true;
}

float Evaluator::record(Prepared& p, Tape& t, const float* values) {
  // The text with the values in, and where each value's digits stand.
  std::string text;
  rec_holes_.clear();
  for (int k = 0; k < 4; ++k)
    if (p.occurs >> k & 1) slot_value_text(value_in_[k], value_text_[k]);
  for (const Prepared::Piece& piece : p.pieces) {
    if (piece.value < 0) {
      text += piece.text;
      continue;
    }
    const char* v = value_text_[piece.value].data();
    size_t n = value_text_[piece.value].size();
    if (*v == '-') {  // the sign is a token of its own
      text += '-';
      ++v;
      --n;
    }
    rec_holes_.push_back({uint32_t(text.size()), uint32_t(n), piece.value});
    text.append(v, n);
  }
  const std::array<NamedValue, 4> nv = {{{p.names[0], values[0]},
                                         {p.names[1], values[1]},
                                         {p.names[2], values[2]},
                                         {p.names[3], values[3]}}};
  const std::string& plain = substituted_text(p.formula, nv);
  const unsigned sep = sep_.generation();
  const uint32_t fp = fp_state();
  if (text != plain) {  // never expected; the plain route is always right
    t.state = Tape::UNUSABLE;
    t.sep = sep;
    t.fp = fp;
    return evaluate_formula(plain);
  }
  t = Tape{};
  rec_ = &t;
  const float result = evaluate_formula(text);
  rec_ = nullptr;
  t.sep = sep;
  t.fp = fp;
  // A tape holds at most 65536 names and errors (its steps' arguments).
  const bool small = t.names.size() <= 0xFFFF && t.errors.size() <= 0xFFFF;
  t.state = t.usable && small && t.depth == 1 ? Tape::READY : Tape::UNUSABLE;
  if (t.state == Tape::READY) fuse(t.code);
  if (t.state == Tape::UNUSABLE) {
    t.code = {};
    t.names = {};
    t.errors = {};
  }
  return result;
}

void Evaluator::record_step(uint8_t code, Op op, uint32_t arg, float number) {
  Ins s{Ins::Code(code), op, uint16_t(arg), number};
  if (code == Ins::APPLY) {
    switch (op) {
      case OP_ADD: s.code = Ins::ADD; break;
      case OP_SUB: s.code = Ins::SUB; break;
      case OP_MUL: s.code = Ins::MUL; break;
      case OP_DIV: s.code = Ins::DIV; break;
      default: s.code = op >= F_FIRST ? Ins::FUNCTION : Ins::BINARY; break;
    }
  }
  rec_->code.push_back(s);
  switch (s.code) {
    case Ins::NUMBER:
    case Ins::VALUE:
    case Ins::READ: ++rec_->depth; break;
    case Ins::ADD:
    case Ins::SUB:
    case Ins::MUL:
    case Ins::DIV:
    case Ins::BINARY: --rec_->depth; break;
    default: break;
  }
  rec_->deepest = std::max(rec_->deepest, rec_->depth);
}

void Evaluator::record_error(const char* text) {
  record_step(Ins::ERROR, OP_NONE, uint32_t(rec_->errors.size()));
  rec_->errors.push_back(text);
}

// A token that covers part of a value's text, or more than it, would change
// with the value (the variable 'MA1.5000000000' of "maxp"): no replay.
void Evaluator::check_token_against_holes() {
  if (tok_.length == 0) return;
  const uint32_t a = tok_.start, b = tok_.start + tok_.length;
  for (const Hole& h : rec_holes_) {
    if (b <= h.start || h.start + h.length <= a) continue;
    if (tok_.kind != TOKEN_NUMBER || a != h.start || b != h.start + h.length)
      rec_->usable = false;
  }
}

namespace {

// A recording's steps with a number or a value followed by an operator of
// the four (or a value by its negation) taken as one step: the same
// operations in the same order, fewer steps to go through.
template <typename Ins>
void fuse_steps(std::vector<Ins>& code) {
  std::vector<Ins> out;
  out.reserve(code.size());
  for (size_t i = 0; i < code.size(); ++i) {
    const Ins& s = code[i];
    const bool operand = s.code == Ins::NUMBER || s.code == Ins::VALUE;
    if (operand && i + 1 < code.size()) {
      const typename Ins::Code next = code[i + 1].code;
      const bool value = s.code == Ins::VALUE;
      typename Ins::Code fused = s.code;
      switch (next) {
        case Ins::ADD: fused = value ? Ins::ADD_V : Ins::ADD_C; break;
        case Ins::SUB: fused = value ? Ins::SUB_V : Ins::SUB_C; break;
        case Ins::MUL: fused = value ? Ins::MUL_V : Ins::MUL_C; break;
        case Ins::DIV: fused = value ? Ins::DIV_V : Ins::DIV_C; break;
        case Ins::NEGATE:
          if (value) fused = Ins::NEG_VALUE;
          break;
        default: break;
      }
      if (fused != s.code) {
        Ins f = s;
        f.code = fused;
        out.push_back(f);
        ++i;
        continue;
      }
    }
    out.push_back(s);
  }
  code.swap(out);
}

}  // namespace

void Evaluator::fuse(std::vector<Ins>& code) { fuse_steps(code); }

// The steps on a value stack whose top is kept apart (`top`); the stack
// below it starts with a place that holds nothing.
__attribute__((always_inline)) inline float Evaluator::replay(const Tape& t,
                                                          const float* number) {
  if (!error_.empty()) error_.clear();
  // Most formulas need a few places; deeper ones use the evaluator's.
  float local[34];
  float* sp = local;  // the next free place below the top
  if (t.deepest > 32) {
    if (stack_.size() < size_t(t.deepest) + 2) stack_.resize(size_t(t.deepest) + 2);
    sp = stack_.data();
  }
  float top = 0.0f;
  auto divide = [this](float l, float r) {
    if (r == 0.0f || std::isnan(r)) return apply(OP_DIV, l, r);
    return single(l / r);
  };
  for (const Ins& s : t.code) {
    switch (s.code) {
      case Ins::NUMBER: *sp++ = top; top = s.number; break;
      case Ins::VALUE: *sp++ = top; top = number[s.arg]; break;
      case Ins::NEG_VALUE: *sp++ = top; top = -number[s.arg]; break;
      case Ins::READ: {
        const std::u32string& name = t.names[s.arg];
        *sp++ = top;
        top = read_variable(name.data(), name.size());
        break;
      }
      case Ins::WRITE: {
        const std::u32string& name = t.names[s.arg];
        write_variable(name.data(), name.size(), top);
        break;
      }
      case Ins::CLEAR: clear_variables(); break;
      case Ins::NEGATE: top = -top; break;
      case Ins::ERROR: error_ = t.errors[s.arg]; break;
      case Ins::FUNCTION: top = apply(s.op, top, 0.0f); break;
      case Ins::ADD: top = single(*--sp + top); break;
      case Ins::SUB: top = single(*--sp - top); break;
      case Ins::MUL: top = single(*--sp * top); break;
      case Ins::DIV: --sp; top = divide(*sp, top); break;
      case Ins::ADD_C: top = single(top + s.number); break;
      case Ins::SUB_C: top = single(top - s.number); break;
      case Ins::MUL_C: top = single(top * s.number); break;
      case Ins::DIV_C: top = divide(top, s.number); break;
      case Ins::ADD_V: top = single(top + number[s.arg]); break;
      case Ins::SUB_V: top = single(top - number[s.arg]); break;
      case Ins::MUL_V: top = single(top * number[s.arg]); break;
      case Ins::DIV_V: top = divide(top, number[s.arg]); break;
      case Ins::BINARY:
      case Ins::APPLY:
        --sp;
        top = apply(s.op, *sp, top);
        break;
      default: __builtin_unreachable();
    }
  }
  return top;
}


float Evaluator::evaluate_slot_formula(const std::string& formula,
                                       const std::array<NamedValue, 4>& values) {
  Prepared* p = prepared_for(formula, values);
  if (!p) return evaluate_slot_formula_as_text(formula, values);
  const float v[4] = {values[0].value, values[1].value, values[2].value, values[3].value};
  Ambient a;
  return run(*p, v, a);
}

float Evaluator::evaluate_slot_formula(SlotFormula& formula, float value1, float value2,
                                       float value3, float value4) {
  const float v[4] = {value1, value2, value3, value4};
  Ambient a;
  return run(formula.p_ ? *formula.p_ : formula.prepared(), v, a);
}

void Evaluator::evaluate_slot_formulas(SlotFormula* const* formulas, size_t count,
                                       const std::array<float, 4>* values, size_t n,
                                       float* const* out) {
  Ambient a;
  a.know_fp();
  // The formulas' prepared forms, looked at once (up to eight formulas).
  constexpr size_t kAtOnce = 8;
  if (count > kAtOnce) {
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < count; ++j)
        out[j][i] = run(formulas[j]->prepared(), values[i].data(), a);
    return;
  }
  Prepared* prepared[kAtOnce];
  for (size_t j = 0; j < count; ++j) prepared[j] = &formulas[j]->prepared();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < count; ++j) out[j][i] = run(*prepared[j], values[i].data(), a);
}

// ---------------------------------------------------------------------------
// Slot formulas read once

SlotFormula::SlotFormula() : p_(Evaluator::make_prepared(std::string(), {})) {}

SlotFormula::SlotFormula(const std::string& formula, std::string_view name1,
                         std::string_view name2, std::string_view name3, std::string_view name4)
    : p_(Evaluator::make_prepared(formula, {{name1, name2, name3, name4}})) {}

SlotFormula::SlotFormula(const SlotFormula& other)
    : p_(other.p_ ? Evaluator::make_prepared(other.p_->formula,
                                             {{other.p_->names[0], other.p_->names[1],
                                               other.p_->names[2], other.p_->names[3]}})
                  : nullptr) {}

SlotFormula& SlotFormula::operator=(const SlotFormula& other) {
  if (this != &other) p_ = SlotFormula(other).p_;
  return *this;
}

// A moved-from formula is the empty one (made again when next used).
SlotFormula::SlotFormula(SlotFormula&& other) noexcept : p_(std::move(other.p_)) {}

SlotFormula& SlotFormula::operator=(SlotFormula&& other) noexcept {
  p_ = std::move(other.p_);
  return *this;
}

SlotFormula::~SlotFormula() = default;

const std::string& SlotFormula::text() const {
  static const std::string kEmpty;
  return p_ ? p_->formula : kEmpty;
}

bool SlotFormula::is(const std::string& formula, std::string_view name1, std::string_view name2,
                     std::string_view name3, std::string_view name4) const {
  const std::array<std::string_view, 4> names = {{name1, name2, name3, name4}};
  for (int k = 0; k < 4; ++k)
    if ((p_ ? std::string_view(p_->names[k]) : std::string_view()) != names[k]) return false;
  return text() == formula;
}

Evaluator::Prepared& SlotFormula::prepared() {
  if (!p_) p_ = Evaluator::make_prepared(std::string(), {});
  return *p_;
}

}  // namespace dravilo
