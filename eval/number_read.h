// Reading the number tokens of formulas.
#pragma once

#include <cstddef>
#include <string>

namespace dravilo {

// The locale's decimal separator as code points ("." when it has none).
// Only looked at, never changed.
std::u32string locale_decimal_separator();

// The same, kept between calls: the locale's text is looked at on each
// call (a pointer and a byte or two) and converted again only when it has
// changed. `generation` counts the changes seen, so that work done under
// one separator can tell it still holds.
class DecimalSeparator {
 public:
  const std::u32string& current() {
    const char* dp = locale_radix();
    if (dp != seen_ || !same_as_copy(dp)) changed(dp);
    return sep_;
  }
  unsigned generation() const { return generation_; }

 private:
  static const char* locale_radix();
  bool same_as_copy(const char* dp) const {
    for (size_t i = 0;; ++i) {
      if (dp[i] != copy_[i]) return false;
      if (!dp[i]) return true;
    }
  }
  void changed(const char* dp);
  const char* seen_ = nullptr;
  char copy_[8] = {};
  std::u32string sep_;
  unsigned generation_ = 0;
};

// The value of a number token (upper-cased code points, starting with a
// digit or "."): its first "." becomes `sep_text`, and the longest leading
// part of the form digits [separator digits] [E digits] is read as strtod
// reads it in a locale with that separator, then rounded to single
// precision. Only that decimal form is read: "0X10" gives 0, as "2X" gives
// 2. `scratch` and `text` are buffers reused between calls.
float read_number_token(const char32_t* token, size_t length, const std::u32string& sep_text,
                        std::u32string& scratch, std::string& text);

}  // namespace dravilo
