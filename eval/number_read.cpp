#include "eval/number_read.h"

#include <langinfo.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/numtext.h"
#include "base/textconv.h"
#include "eval/single.h"

namespace dravilo {

namespace {

inline bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::u32string locale_decimal_separator() {
  const char* dp = nl_langinfo(RADIXCHAR);
  if (!dp || !*dp) return U".";
  if (!dp[1]) return std::u32string(1, char32_t(static_cast<unsigned char>(dp[0])));
  return utf8_to_u32(dp);
}

std::atomic<unsigned> DecimalSeparator::locale_changes_{0};

void note_locale_change() {
  DecimalSeparator::locale_changes_.fetch_add(1, std::memory_order_relaxed);
}

void DecimalSeparator::look_again(unsigned locale) {
  locale_seen_ = locale;
  std::u32string sep = locale_decimal_separator();
  if (sep != sep_ || generation_ == 0) {
    sep_ = std::move(sep);
    // Numbered across all readers, so that a generation names one
    // separator whichever evaluator a recording meets next.
    static std::atomic<unsigned> last{0};
    generation_ = ++last;
  }
}

float read_number_token(const char32_t* token, size_t length, const std::u32string& sep_text,
                        std::u32string& scratch, std::string& text) {
  // The token as strtod would see it: the first "." replaced.
  const char32_t* p = token;
  size_t n = length;
  if (sep_text.size() != 1 || sep_text[0] != '.') {
    scratch.assign(p, n);
    const size_t dot = scratch.find(U'.');
    if (dot != std::u32string::npos) scratch.replace(dot, 1, sep_text);
    p = scratch.data();
    n = scratch.size();
  }

  // Split into whole digits [i0, i1), fraction digits [f0, f1) and exponent
  // digits [e0, e1).
  size_t i = 0;
  while (i < n && is_digit(p[i])) ++i;
  const size_t i1 = i;
  size_t f0 = i, f1 = i;
  const size_t sep = sep_text.size();
  if (i + sep <= n && std::char_traits<char32_t>::compare(p + i, sep_text.data(), sep) == 0) {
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

  text.clear();
  for (size_t k = 0; k < i1; ++k) text.push_back(char(p[k]));
  if (f1 > f0 || f0 > i1) {
    text.push_back('.');
    for (size_t k = f0; k < f1; ++k) text.push_back(char(p[k]));
  }
  if (e1 > e0) {
    text.push_back('e');
    for (size_t k = e0; k < e1; ++k) text.push_back(char(p[k]));
  }
  return single(float(c_text_to_double(text)));
}


}  // namespace dravilo
