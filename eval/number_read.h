// Reading the number tokens of formulas.
#pragma once

#include <cstddef>
#include <string>

namespace dravilo {

// The locale's decimal separator as code points ("." when it has none).
// Only looked at, never changed.
std::u32string locale_decimal_separator();

// The value of a number token (upper-cased code points, starting with a
// digit or "."): its first "." becomes `sep_text`, and the longest leading
// part of the form digits [separator digits] [E digits] is read as strtod
// reads it in a locale with that separator, then rounded to single
// precision. Only that decimal form is read: "0X10" gives 0, as "2X" gives
// 2. `scratch` and `text` are buffers reused between calls.
float read_number_token(const char32_t* token, size_t length, const std::u32string& sep_text,
                        std::u32string& scratch, std::string& text);

}  // namespace dravilo
