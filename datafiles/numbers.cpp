#include "datafiles/numbers.h"

#include <cstdint>

#include "base/numtext.h"

namespace dravilo {
namespace table_numbers {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double read_number(std::string_view field, bool comma_decimal) {
  size_t i = 0;
  const size_t n = field.size();
  while (i < n && is_space(field[i])) ++i;
  const size_t start = i;
  bool negative = false;
  if (i < n && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';

  // Digits as one whole number m and a power of ten: value = m * 10^exp10.
  uint64_t m = 0;
  int significant = 0;  // digits of m from its first non-zero one
  int digits = 0;
  int exp10 = 0;
  for (; i < n && is_digit(field[i]); ++i, ++digits) {
    if (m != 0 || field[i] != '0') ++significant;
    if (significant <= 19) m = m * 10 + unsigned(field[i] - '0');
    else ++exp10;
  }
  size_t mark = std::string_view::npos;
  if (i < n && (field[i] == '.' || (comma_decimal && field[i] == ','))) {
    mark = i++;
    for (; i < n && is_digit(field[i]); ++i, ++digits) {
      if (m != 0 || field[i] != '0') ++significant;
      if (significant <= 19) {
        m = m * 10 + unsigned(field[i] - '0');
        --exp10;
      }
    }
  }
  if (digits == 0) return 0.0;
  size_t end = i;
  if (i < n && (field[i] == 'e' || field[i] == 'E')) {
    size_t j = i + 1;
    bool exp_negative = false;
    if (j < n && (field[j] == '+' || field[j] == '-')) exp_negative = field[j++] == '-';
    if (j < n && is_digit(field[j])) {
      int e = 0;
      for (; j < n && is_digit(field[j]); ++j)
        if (e < 100000) e = e * 10 + (field[j] - '0');
      exp10 += exp_negative ? -e : e;
      end = j;
    }
  }

  // A whole number below 2^53 and a power of ten up to 10^22 are both
  // exact doubles, so one multiplication or division rounds as strtod does.
  double v;
  if (significant <= 15 && exact_decimal(m, exp10, &v)) return negative ? -v : v;
  std::string text(field.substr(start, end - start));
  if (mark != std::string_view::npos) text[mark - start] = '.';
  return c_text_to_double(text);
}

}  // namespace table_numbers
}  // namespace dravilo
