// The table's fast number reader must give exactly what the shared reader
// gives, for every text: checked on the cases where rounding is delicate
// and on many random texts.
#include "datafiles/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "base/numtext.h"

namespace dravilo {
namespace {

using table_numbers::read_number;

// Comparing bit patterns is stricter than comparing doubles with ==, which takes -0.0 and 0.0 as
// equal: here "-0,000" must come back with its sign bit set.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Each row pairs a raw field with the same number cleaned for the shared reader: comma turned to a
// point, blanks and trailing junk removed. "1e+" is paired with "1" because an exponent without
// digits is dropped.
TEST(TableNumbers, ReadMatchesTheSharedReader) {
  struct Row {
    const char* text;
    const char* as_c;  // the same number for the shared reader
  } rows[] = {
      {"0", "0"}, {"-0", "-0"}, {"+0.000", "0"}, {"-0,000", "-0.000"}, {"1,5", "1.5"},
      {"  -2.5e3 ", "-2.5e3"}, {"9007199254740993", "9007199254740993"},
      {"0.1", "0.1"}, {"123456789012345", "123456789012345"},
      {"1234567890123456789012", "1234567890123456789012"},
      {"0.000000000000000000000000001", "0.000000000000000000000000001"},
      {"1e22", "1e22"}, {"1e23", "1e23"}, {"4.35e-23", "4.35e-23"}, {"1e400", "1e400"},
      {"-1e-400", "-1e-400"}, {"2.2250738585072011e-308", "2.2250738585072011e-308"},
      {"1.e5", "1.e5"}, {".5", ".5"}, {"5.", "5."}, {"1e+", "1"}, {"1E-2x", "1E-2"},
      {"00000000000000000000001.5", "1.5"},
      {"1.000000000000000000000000000001", "1.000000000000000000000000000001"},
      {"1e99999999999999", "1e99999999999999"},
  };
  for (const Row& r : rows) {
    const double got = read_number(r.text, true);
    const double want = c_text_to_double(r.as_c);
    EXPECT_EQ(bits(got), bits(want)) << r.text << " gave " << got << ", wanted " << want;
  }
  EXPECT_EQ(read_number("1,5", false), 1.0) << "a comma is no decimal mark here";
  // Texts without a number must give positive zero, so "-" may not leak its sign into the result.
  // The last literal is split in two because a hexadecimal escape would otherwise take the
  // following "1" as one more digit.
  for (const char* none : {"", " ", "-", "+.", ".", "e5", "inf", "nan", "x1", "\xC2\xA0" "1"})
    EXPECT_EQ(bits(read_number(none, true)), bits(0.0)) << "\"" << none << "\"";
}

TEST(TableNumbers, ReadMatchesOnRandomTexts) {
  std::mt19937_64 rng(777);
  // A point position of -1, or one not below the digit count, gives a text without a point; 0
  // gives one that starts with it. Up to 22 digits goes beyond what a 64-bit integer holds.
  std::uniform_int_distribution<int> len(1, 22), digit(0, 9), point(-1, 21), exp(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    std::string text = i % 3 == 0 ? "-" : "";
    const int n = len(rng), at = point(rng);
    for (int k = 0; k < n; ++k) {
      if (k == at) text += '.';
      text += char('0' + digit(rng));
    }
    if (i % 5 == 0) text += "e" + std::to_string(exp(rng));
    ASSERT_EQ(bits(read_number(text, false)), bits(c_text_to_double(text))) << text;
  }
  // Values the writer produces read back to themselves.
  std::uniform_real_distribution<double> unit(-1e6, 1e6);
  for (int i = 0; i < 100000; ++i) {
    // Both readers get the same written text; the number drawn is no reference, as dec3 keeps only
    // three decimals of it.
    const std::string text = dec3(unit(rng));
    ASSERT_EQ(bits(read_number(text, false)), bits(c_text_to_double(text))) << text;
  }
}

}  // namespace
}  // namespace dravilo
