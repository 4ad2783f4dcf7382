// Writing values into slot formulas.
#pragma once

#include <cstddef>
#include <string>

namespace dravilo {

// A value as slot formulas receive it: printf's "%.10f" with "." whatever
// the locale, "0.0000000000" for -0.0, "+Infinity", "-Infinity", "NaN".
// Replaces the content of `out`.
void slot_value_text(float v, std::string& out);

// Writes a float as printf's "%.10f" writes it (exact binary value rounded
// half to even at the tenth decimal) into buf, for magnitudes below 2^30,
// where the value times 10^10 fits 64 bits. Returns the length, or 0 when
// the value is out of that range.
size_t write_ten_decimals(float v, char* buf);

// The number that the digits of |v|'s ten-decimal text (without its sign)
// read back as in a formula, computed without writing them, where that is
// quick: below 2^30 and with at most 15 significant digits. Returns false
// otherwise, and the text must be read.
bool ten_decimal_value(float v, float* out);

}  // namespace dravilo
