/*
 * Checks number writing and reading against tables of expected results, then compares the fast
 * three-decimal writer with the general one on chosen and random values. The expectation that
 * depends on the locale asks the running process for its decimal separator, so the same tests suit
 * a point or a comma locale.
 */
#include "base/numtext.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace dravilo {
namespace {

bool comma_locale() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

TEST(FixedText, Dec3WritesPointAndSignRulesWhateverTheLocale) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row { double v; const char* want; } rows[] = {
      {0.0, "0.000"},        {-0.0, "0.000"},         {-0.0004, "-0.000"},
      {2.5, "2.500"},        {-0.25, "-0.250"},       {1.0005, "1.000"},  // binary 1.000499..
      {12.0, "12.000"},      {-9.6, "-9.600"},        {1e20, "100000000000000000000.000"},
      {inf, "+Infinity"},    {-inf, "-Infinity"},     {std::nan(""), "NaN"},
  };
  for (const Row& r : rows) EXPECT_EQ(dec3(r.v), r.want) << r.v;
}

TEST(FixedText, OtherPrecisionsKeepPrintfSignUnlessAsked) {
  EXPECT_EQ(fixed_text(-10.0, 5), "-10.00000");
  EXPECT_EQ(fixed_text(1.0, 3), "1.000");
  EXPECT_EQ(fixed_text(-0.0, 10), "-0.0000000000");
  EXPECT_EQ(fixed_text(-0.0, 10, true), "0.0000000000");
  EXPECT_EQ(fixed_text(0.0000123456789, 10), "0.0000123457");
  // The float nearest 1e20 is 100000002004087734272; widening to double keeps it exactly, so the
  // float's error shows in the text.
  EXPECT_EQ(fixed_text(double(1e20f), 10), "100000002004087734272.0000000000");
}

TEST(TextToInt, ReadsSignRadixAndStopsAtOtherCharacters) {
  // In "%102" the 2 is no binary digit, so binary 10 gives 2; in " - 5" the blank after the sign
  // ends the number before any digit.
  struct Row { const char* text; int64_t want; } rows[] = {
      {"", 0},        {"abc", 0},    {"  \t42", 42},  {"-7", -7},       {"+7", 7},
      {"2.5", 2},     {"$10", 16},   {"$ff", 255},    {"%101", 5},      {"-$10", -16},
      {"3abc", 3},    {"%102", 2},   {"$", 0},        {" - 5", 0},      {"70000", 70000},
  };
  for (const Row& r : rows) EXPECT_EQ(text_to_int(r.text), r.want) << r.text;
  // Keeping the low 16 bits takes 65536 off: 70000 leaves 4464, and 40000 has the top bit set, so
  // it reads as 40000 - 65536 = -25536.
  EXPECT_EQ(int16_t(text_to_int("70000")), 4464);
  EXPECT_EQ(int16_t(text_to_int("40000")), -25536);
  // A number far too long keeps its low bits instead of overflowing.
  EXPECT_EQ(uint16_t(text_to_int("$123456789abcdef0123")), 0x0123);
}

TEST(LocaleTextToDouble, PointAlwaysCommaOnlyUnderCommaLocale) {
  EXPECT_DOUBLE_EQ(locale_text_to_double("2.5"), 2.5);
  EXPECT_DOUBLE_EQ(locale_text_to_double("-10.000"), -10.0);
  EXPECT_DOUBLE_EQ(locale_text_to_double("2,5"), comma_locale() ? 2.5 : 2.0);
  EXPECT_DOUBLE_EQ(locale_text_to_double("abc"), 0.0);
  EXPECT_DOUBLE_EQ(locale_text_to_double(""), 0.0);
  EXPECT_TRUE(std::isinf(locale_text_to_double("+Infinity")));
}

TEST(CTextToDouble, IgnoresLocale) {
  size_t end = 0;
  EXPECT_DOUBLE_EQ(c_text_to_double("2.5xyz", &end), 2.5);
  EXPECT_EQ(end, 3u);
  EXPECT_DOUBLE_EQ(c_text_to_double("2,5"), 2.0);
  EXPECT_DOUBLE_EQ(c_text_to_double("  -1e3"), -1000.0);
  EXPECT_DOUBLE_EQ(c_text_to_double("x"), 0.0);
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(Dec3, FastPathEqualsTheGeneralFormOnDelicateValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // 0.0625 and 0.1875 are exact in binary, so times 1000 they are true ties, 62.5 and 187.5, which
  // go to the even 62 and 188. From 1e15 on the fast path hands over to the general form, and the
  // nextafter values lie one step either side of 0.0005.
  const double values[] = {
      0.0, -0.0, 0.0004, -0.0004, 0.0005, -0.0005, 0.0015, 0.0025, 0.0625, 0.1875, 2.0625,
      -2.0625, 1.0005, 0.9995, 999.9995, 123456789.0125, 1e14 + 0.0625, 999999999999999.9,
      1e15, -1e15, 1e300, 5e-324, -5e-324, inf, -inf, std::nan(""),
      std::nextafter(0.0005, 0.0), std::nextafter(0.0005, 1.0)};
  for (double v : values) EXPECT_EQ(dec3(v), fixed_text(v, 3, true)) << "value " << v;
}

TEST(Dec3, FastPathEqualsTheGeneralFormOnRandomValues) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> digits(0, 16);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    double v = unit(rng) * std::pow(10.0, digits(rng));
    if (i % 4 == 0) v = std::round(v * 16) / 16;  // many exact ties at the third decimal
    // Odd multiples of 0.0005 lie halfway between thousandths; where binary cannot hold them they
    // fall just beside the tie.
    if (i % 4 == 1) v = std::round(v * 2000) / 2000;
    ASSERT_EQ(dec3(v), fixed_text(v, 3, true)) << "value " << v << " bits " << bits(v);
  }
}

}  // namespace
}  // namespace dravilo
