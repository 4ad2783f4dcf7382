// The table's numbers, read fast enough for tables of tens of thousands of
// rows. It gives exactly what the shared c_text_to_double gives: a fast
// path where its result is provably the same, the shared reader for
// everything else. (Writing uses the shared append_dec3.)
#pragma once

#include <string>
#include <string_view>

namespace dravilo {
namespace table_numbers {

// The number at the start of `field`: leading white space, an optional
// sign, digits with an optional decimal mark ("." and, when `comma_decimal`,
// also ","), an optional exponent (e or E, optional sign, digits). The rest
// of the field is ignored; no digits gives 0. The value is the one strtod
// gives for the same text with "." in the C locale.
double read_number(std::string_view field, bool comma_decimal);

}  // namespace table_numbers
}  // namespace dravilo
