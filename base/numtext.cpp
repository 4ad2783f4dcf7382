#include "base/numtext.h"

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <locale.h>

namespace dravilo {

std::string fixed_text(double v, int decimals, bool unsigned_zero) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Infinity" : "-Infinity";
  if (unsigned_zero && v == 0.0) v = 0.0;  // drops the sign of -0.0
  // to_chars never looks at the locale; it gives the same digits as printf.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "NaN";
  return std::string(buf, r.ptr);
}

std::string dec3(double v) {
  std::string out;
  append_dec3(out, v);
  return out;
}

void append_dec3(std::string& out, double v) {
  // v * 1000 is exact in a 64-bit long double mantissa (53 + 10 bits), so
  // rounding it to a whole number (ties to even, as printf does for exact
  // ties) gives the same thousandths as the exact decimal expansion. The
  // rounding is done by hand: nearbyintl saves and restores the floating
  // point state at every call and costs more than the rest.
  if (std::numeric_limits<long double>::digits < 64 || !(std::fabs(v) < 1e15)) {
    out += fixed_text(v, 3, true);  // not finite, very large, or no wide long double
    return;
  }
  const long double scaled = std::fabs(static_cast<long double>(v) * 1000.0L);
  uint64_t n = static_cast<uint64_t>(scaled);
  const long double rest = scaled - static_cast<long double>(n);  // exact
  if (rest > 0.5L || (rest == 0.5L && (n & 1) != 0)) ++n;
  if (v < 0) out += '-';  // -0.0004 is "-0.000"; -0.0 is "0.000"
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n / 1000);
  out.append(buf, r.ptr);
  const unsigned frac = unsigned(n % 1000);
  const char digits[4] = {'.', char('0' + frac / 100), char('0' + frac / 10 % 10),
                          char('0' + frac % 10)};
  out.append(digits, 4);
}


bool exact_decimal(uint64_t m, int scale, double* out) {
  // Products and quotients of doubles are rounded once only when the
  // compiler evaluates them in double precision (not on the x87 stack).
  static constexpr bool kDoubleArithmetic = FLT_EVAL_METHOD == 0;
  // The powers of ten a double holds exactly.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!kDoubleArithmetic || m > (uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
  const double v = double(m);
  *out = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
  return true;
}

int64_t text_to_int(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < n && text[i] == '%') {
    base = 2;
    ++i;
  }
  uint64_t value = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else break;
    if (d >= base) break;
    value = value * base + d;  // wraps: only the low bits are ever kept
  }
  if (negative) value = ~value + 1;
  return static_cast<int64_t>(value);
}

double locale_text_to_double(const std::string& text) {
  std::string s = text;
  const char* sep = std::localeconv()->decimal_point;
  std::string dp = sep && *sep ? sep : ".";
  auto dot = s.find('.');
  if (dot != std::string::npos) s.replace(dot, 1, dp);
  return std::strtod(s.c_str(), nullptr);
}

double c_text_to_double(const std::string& text, size_t* end) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const char* start = text.c_str();
  char* stop = nullptr;
  double v = strtod_l(start, &stop, c_locale);
  if (end) *end = size_t(stop - start);
  return v;
}

}  // namespace dravilo
