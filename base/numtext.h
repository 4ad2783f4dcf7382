// Number texts: the program's own way of writing numbers (always with "."),
// and the two ways of reading them (locale-independent, and under the
// user's locale as the dialogs do).
#pragma once

#include <cstdint>
#include <string>

namespace dravilo {

// A double in fixed notation with `decimals` digits after a "." whatever the
// locale, as printf's "%.<decimals>f" writes it; "+Infinity", "-Infinity"
// and "NaN" for values that are not finite. With `unsigned_zero`, an exact
// zero of either sign is written without a "-".
std::string fixed_text(double v, int decimals, bool unsigned_zero = false);

// The shared three-decimal form of the window title, axis labels, scaling
// dialogs and measurement table: fixed_text(v, 3, true). -0.0004 gives
// "-0.000", -0.0 gives "0.000".
std::string dec3(double v);
// Appends dec3(v) to `out`; fast enough for tables of tens of thousands of
// rows.
void append_dec3(std::string& out, double v);

// Text to whole number: skips blanks and tabs, takes an optional sign, then
// "$" and hexadecimal digits, "%" and binary digits, or decimal digits,
// stopping at the first other character. No digits gives 0. The result
// wraps modulo 2^64; callers keep the low bits their field has
// (static_cast<int16_t> keeps the low 16).
int64_t text_to_int(const std::string& text);

// Text to decimal number under the user's locale, as the dialogs read it:
// the first "." becomes the locale's decimal separator and the text is read
// by strtod, so "." always works and "," works as well where the locale
// writes decimals with a comma. Nothing readable gives 0.0. The process
// locale is only read, never changed.
double locale_text_to_double(const std::string& text);

// Text to decimal number with "." as decimal point whatever the locale
// (strtod's syntax in the C locale). `end`, when given, receives the number
// of bytes consumed. Nothing readable gives 0.0.
double c_text_to_double(const std::string& text, size_t* end = nullptr);

// The double nearest to m x 10^scale, when one multiplication or division
// of exact doubles gives it (m up to 2^53, |scale| up to 22): the value
// strtod gives for the same digits, without its cost. False when the fast
// way would not be exact; the caller then reads the text with strtod.
bool exact_decimal(uint64_t m, int scale, double* out);

}  // namespace dravilo
