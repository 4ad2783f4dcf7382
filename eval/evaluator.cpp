// The formula evaluator: an upper-casing tokenizer over code points, a
// recursive-descent parser with one function per precedence level, the
// variable table, and the operators and functions of the formula language.
#include "eval/evaluator.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <langinfo.h>

#include "base/clock.h"
#include "base/numtext.h"
#include "base/textconv.h"

namespace dravilo {

// Everything a token can stand for: delimiters, then the functions in the
// order of kFunctions (ORDER FUNCTIONS), then the command.
enum Evaluator::Op : uint8_t {
  OP_NONE,
  OP_AND, OP_OR,                                 // "&" "|"
  OP_LT, OP_GT, OP_NE, OP_LE, OP_GE, OP_EQ,      // "<" ">" "<>" "<=" ">=" "=="
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_POW,        // "+" "-" "*" "/" "^"
  OP_ASSIGN, OP_OPEN, OP_CLOSE,                  // "=" "(" ")"
  OP_BAD,                                        // any other run of operator characters
  F_ACOS, F_ASIN, F_ATAN, F_ABS, F_COS, F_INT, F_LOG, F_LOG10, F_SIN, F_SQR, F_TAN,
  F_RANDOM, F_TSEC, F_TDATE,
  CMD_CLEAR,
};

namespace {

const char kSyntaxError[] = "SYNTAX ERROR";
const char kUnbalanced[] = "UNBALANCED PARENTHESES";
const char kNoExpression[] = "NO EXPRESSION";
const char kDivisionByZero[] = "DIVISION BY ZERO";

// ORDER FUNCTIONS: same order as F_ACOS .. F_TDATE.
constexpr const char* kFunctions[] = {"ACOS", "ASIN", "ATAN", "ABS", "COS", "INT", "LOG",
                                  "LOG10", "SIN", "SQR", "TAN", "RANDOM", "TSEC", "TDATE"};
constexpr int kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// Name lengths of kFunctions, so that most names are told apart without
// comparing them.
struct FunctionLengths {
  size_t of[kFunctionCount] = {};
  constexpr FunctionLengths() {
    for (int f = 0; f < kFunctionCount; ++f)
      while (kFunctions[f][of[f]]) ++of[f];
  }
};
constexpr FunctionLengths kFunctionLengths;

// Where the processor keeps floats in a wider format (x87), a store through
// a volatile rounds each result to single precision. With SSE it is free.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
inline float single(float v) {
  volatile float r = v;
  return r;
}
#else
inline float single(float v) { return v; }
#endif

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
bool substitute(const std::string& in, const std::string& name, const std::string& value,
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

// Writes a float as printf's "%.10f" writes it (exact binary value rounded
// half to even at the tenth decimal) into buf, for magnitudes below 2^30,
// where the value times 10^10 fits 64 bits. Returns the length, or 0 when
// the value is out of that range.
size_t write_ten_decimals(float v, char* buf) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint32_t biased = (bits >> 23) & 0xFF;
  if (biased >= 127 + 30) return 0;  // 2^30 and beyond, infinities, NaN
  // |v| = mant / 2^shift exactly.
  uint64_t mant = bits & 0x7FFFFF;
  int shift;
  if (biased == 0) {
    shift = 149;  // subnormal
  } else {
    mant |= 0x800000;
    shift = 150 - int(biased);
  }
  constexpr uint64_t kTen10 = 10000000000ull;
  uint64_t q;  // |v| * 10^10 rounded half to even
  if (mant == 0 || shift >= 64) {
    q = 0;  // below 2^-40 everything rounds to 0
  } else if (shift <= 0) {
    q = (mant << -shift) * kTen10;
  } else {
    const uint64_t n = mant * kTen10;  // < 2^58
    q = n >> shift;
    const uint64_t rest = n & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
  }
  char* p = buf;
  if ((bits >> 31) && (bits & 0x7FFFFFFF)) *p++ = '-';  // -0.0 has no sign
  uint32_t whole = uint32_t(q / kTen10);
  const uint64_t frac = q % kTen10;
  char tmp[12];
  int len = 0;
  do {
    tmp[len++] = char('0' + whole % 10);
    whole /= 10;
  } while (whole);
  while (len) *p++ = tmp[--len];
  *p++ = '.';
  uint32_t hi = uint32_t(frac / 100000), lo = uint32_t(frac % 100000);
  for (int i = 4; i >= 0; --i) {
    p[i] = char('0' + hi % 10);
    p[5 + i] = char('0' + lo % 10);
    hi /= 10;
    lo /= 10;
  }
  return size_t(p + 10 - buf);
}

}  // namespace

Evaluator::Evaluator(Clock* clock) : clock_(clock), names_(kVariables) {}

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
  have_sep_ = false;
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
        for (int f = 0; f < kFunctionCount; ++f)
          if (kFunctionLengths.of[f] == len && p[0] == char32_t(kFunctions[f][0]) &&
              equals_ascii(p, len, kFunctions[f])) {
            tok_.kind = TOKEN_FUNCTION;
            tok_.op = Op(F_ACOS + f);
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
}

void Evaluator::put_back_token() { pos_ = tok_.length > pos_ ? 0 : pos_ - tok_.length; }

std::string Evaluator::current_token() const {
  std::string out;
  for (uint32_t i = 0; i < tok_.length; ++i) append_utf8(out, src_[tok_.start + i]);
  return out;
}

// A number token: its first "." becomes the locale's decimal separator, and
// the longest leading part of the form digits [separator digits] [E digits]
// is read as strtod reads it, then rounded to single precision. Only that
// decimal form is read: "0X10" gives 0, as "2X" gives 2. The locale is only
// looked at, never changed.
float Evaluator::number_value(const Token& t) {
  if (!have_sep_) {
    const char* dp = nl_langinfo(RADIXCHAR);  // the locale's decimal separator
    if (!dp || !*dp) decimal_sep_ = U".";
    else if (!dp[1]) decimal_sep_.assign(1, char32_t(static_cast<unsigned char>(dp[0])));
    else decimal_sep_ = utf8_to_u32(dp);
    have_sep_ = true;
  }
  // The token as strtod would see it: the first "." replaced.
  const char32_t* p = &src_[t.start];
  size_t n = t.length;
  if (decimal_sep_.size() != 1 || decimal_sep_[0] != '.') {
    number_.assign(p, n);
    const size_t dot = number_.find(U'.');
    if (dot != std::u32string::npos) number_.replace(dot, 1, decimal_sep_);
    p = number_.data();
    n = number_.size();
  }

  // Split into whole digits [i0, i1), fraction digits [f0, f1) and exponent
  // digits [e0, e1).
  size_t i = 0;
  while (i < n && is_digit(p[i])) ++i;
  const size_t i1 = i;
  size_t f0 = i, f1 = i;
  const size_t sep = decimal_sep_.size();
  if (i + sep <= n && std::char_traits<char32_t>::compare(p + i, decimal_sep_.data(), sep) == 0) {
    size_t j = i + sep;
    while (j < n && is_digit(p[j])) ++j;
    if (i1 > 0 || j > i + sep) {
      f0 = i + sep;
      f1 = j;
      i = j;
    }
  }
  if (i1 == 0 && f1 == f0) return 0.0f;  // no digits: nothing readable
  size_t e0 = i, e1 = i;
  if (i + 1 < n && p[i] == 'E' && is_digit(p[i + 1])) {
    e0 = i + 1;
    for (e1 = e0; e1 < n && is_digit(p[e1]);) ++e1;
  }

  // Exact fast path: up to 15 significant digits and a power of ten up to
  // 22 are both exact in a double, so one multiplication or division gives
  // the correctly rounded value, as strtod does. value = mant * 10^scale;
  // zeros after the last other digit wait in `zeros`, so that
  // "512.0000000000" is read as 512.
  static const uint64_t kTens[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull,
                                   1000000ull, 10000000ull, 100000000ull, 1000000000ull,
                                   10000000000ull, 100000000000ull, 1000000000000ull,
                                   10000000000000ull, 100000000000000ull, 1000000000000000ull};
  uint64_t mant = 0;
  int digits = 0, scale = 0, zeros = 0;
  bool fast = e1 - e0 <= 3;
  auto take = [&](size_t from, size_t to, int step) {
    for (size_t k = from; fast && k < to; ++k) {
      const unsigned d = unsigned(p[k] - '0');
      scale += step;
      if (d == 0) {
        if (mant != 0) ++zeros;
        continue;
      }
      digits += zeros + 1;
      if (digits > 15) {
        fast = false;
        break;
      }
      mant = mant * kTens[zeros + 1] + d;
      zeros = 0;
    }
  };
  take(0, i1, 0);
  take(f0, f1, -1);
  if (fast) {
    int exponent = 0;
    for (size_t k = e0; k < e1; ++k) exponent = exponent * 10 + int(p[k] - '0');
    scale += exponent + zeros;
    if (mant == 0) return 0.0f;
    double v;
    if (exact_decimal(mant, scale, &v)) return single(float(v));
  }

  digits_.clear();
  for (size_t k = 0; k < i1; ++k) digits_.push_back(char(p[k]));
  if (f1 > f0 || f0 > i1) {
    digits_.push_back('.');
    for (size_t k = f0; k < f1; ++k) digits_.push_back(char(p[k]));
  }
  if (e1 > e0) {
    digits_.push_back('e');
    for (size_t k = e0; k < e1; ++k) digits_.push_back(char(p[k]));
  }
  return single(float(c_text_to_double(digits_)));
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
  if (!error_.empty()) return 0.0f;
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
  return negative ? -v : v;
}

// <call> = <function> <primary> | <primary>   (no parentheses needed: 'SIN 0')
float Evaluator::call() {
  if (tok_.kind == TOKEN_FUNCTION) {
    const Op op = tok_.op;
    next_token();
    const float v = primary();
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
    v = read_variable(&src_[tok_.start], tok_.length);
  } else if (tok_.kind == TOKEN_NUMBER) {
    v = number_value(tok_);
  } else {
    set_error(kSyntaxError);
    return 0.0f;
  }
  next_token();
  return v;
}

// ---------------------------------------------------------------------------
// Operators and functions

float Evaluator::apply(Op op, float l, float r) {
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
        set_error(kDivisionByZero);
        return 0.0f;
      }
      return single(l / r);
    case OP_POW: return single(float(std::pow(double(l), double(r))));
    case F_ACOS: return single(std::acos(l));
    case F_ASIN: return single(std::asin(l));
    case F_ATAN: return single(std::atan(l));
    case F_ABS: return std::fabs(l);
    case F_COS: return single(std::cos(l));
    case F_INT:
      // Truncated to a 32-bit integer; floats at 2^31 and beyond do not fit.
      if (std::isinf(l)) return 0.0f;
      if (std::isnan(l) || l >= 2147483648.0f || l < -2147483648.0f) return -2147483648.0f;
      return single(float(int32_t(l)));
    case F_LOG: return single(std::log(l));
    case F_LOG10: return single(std::log10(l));
    case F_SIN: return single(std::sin(l));
    case F_SQR: return single(std::sqrt(l));
    case F_TAN: return single(std::tan(l));
    case F_RANDOM: return random_up_to(l);
    case F_TSEC: {
      Clock& c = clock_ ? *clock_ : system_clock();
      return single(float(double(c.now_ms()) / 1000.0));
    }
    case F_TDATE: {
      // Local wall-clock time counted as if it were universal time.
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      return single(float(double(now) + double(local.tm_gmtoff)));
    }
    default: return 0.0f;
  }
}

// RANDOM: x rounded to the nearest integer n (ties to even); a whole number
// drawn uniformly from 0 to n inclusive. A negative n draws from n to 0; an
// infinite or NaN x gives 0.0; draws stop growing at 2^62.
float Evaluator::random_up_to(float x) {
  const float n = std::nearbyint(x);
  if (!std::isfinite(n)) return 0.0f;
  if (!random_seeded_) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    random_.seed(uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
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
  for (int f = 0; f < kFunctionCount; ++f)
    if (name == kFunctions[f]) return apply(Op(F_ACOS + f), left, 0.0f);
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

void Evaluator::value_text(float v, std::string& out) {
  char buf[32];
  const size_t n = write_ten_decimals(v, buf);
  if (n) out.assign(buf, n);
  else out = fixed_text(double(v), 10, true);  // large, infinite or NaN
}

std::string Evaluator::value_text(float v) {
  std::string out;
  value_text(v, out);
  return out;
}

float Evaluator::evaluate_slot_formula(const std::string& formula, const std::string& name1,
                                       const std::string& name2, const std::string& name3,
                                       const std::string& name4, float value1, float value2,
                                       float value3, float value4) {
  const std::string* names[4] = {&name1, &name2, &name3, &name4};
  const float values[4] = {value1, value2, value3, value4};
  // The text so far is `formula` itself until a name is found.
  const std::string* text = &formula;
  for (int i = 0; i < 4; ++i) {
    if (names[i]->empty()) continue;
    std::string& out = text == &subst_a_ ? subst_b_ : subst_a_;
    const float v = values[i];
    if (substitute(*text, *names[i], value_, [&] { value_text(v, value_); }, out)) text = &out;
  }
  return evaluate_formula(*text);
}

}  // namespace dravilo
