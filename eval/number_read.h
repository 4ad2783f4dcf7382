// Reading the number tokens of formulas.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace dravilo {

// The locale's decimal separator as code points ("." when it has none).
// Only looked at, never changed.
std::u32string locale_decimal_separator();

// The program calls this after each change of its locale (setlocale):
// decimal separators are looked up again at their next use, and only then.
// Formulas evaluated between a change and this call read their numbers
// with the separator from before, by every route alike.
void note_locale_change();

// The locale's decimal separator, kept between calls: the locale is looked
// at again only after note_locale_change() (and on first use), and its
// text converted again only when it has changed. `generation` is a new
// number at each change seen (unique among all DecimalSeparator objects),
// so that work done under one separator can tell it still holds.
class DecimalSeparator {
 public:
  const std::u32string& current() {
    const unsigned locale = locale_changes_.load(std::memory_order_relaxed);
    if (locale != locale_seen_ || generation_ == 0) look_again(locale);
    return sep_;
  }
  unsigned generation() {
    current();
    return generation_;
  }

  // The count of note_locale_change() calls.
  static std::atomic<unsigned> locale_changes_;

 private:
  void look_again(unsigned locale);
  unsigned locale_seen_ = 0;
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
