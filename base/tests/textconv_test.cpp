/*
 * Checks the conversions between UTF-8, Latin-1 and UTF-16, and that input which cannot be
 * converted gives a substitute character.
 */
#include "base/textconv.h"

#include <gtest/gtest.h>

namespace dravilo {
namespace {

TEST(TextConv, Latin1RoundTrip) {
  EXPECT_EQ(latin1_to_utf8("\xE9t\xE9"), "été");
  EXPECT_EQ(utf8_to_latin1("été"), "\xE9t\xE9");
  EXPECT_EQ(utf8_to_latin1("€"), "?");
}

TEST(TextConv, Utf16SurrogatesAndLoneUnits) {
  const std::u16string pair = {u'a', 0xD83D, 0xDE00, u'b'};
  // The literal is split because a hex escape takes in every hex digit after it, the b included.
  EXPECT_EQ(utf16_to_utf8(pair), "a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80" "b"), pair);
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16le_bytes_to_utf8(std::string("\xE9\x00t\x00", 4)), "ét");
}

TEST(TextConv, MalformedUtf8BecomesReplacementCharacters) {
  // A rejected lead byte uses up one byte only, so the continuation bytes after it are rejected in
  // turn: three surrogate bytes give three replacements.
  struct Row { std::string in; std::u32string want; } rows[] = {
      {"\xC3", U"\uFFFD"},                 // truncated
      {"\xC0\xAF", U"\uFFFD\uFFFD"},       // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"a\xFF" "b", U"a\uFFFDb"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Row& r : rows) EXPECT_EQ(utf8_to_u32(r.in), r.want);
  EXPECT_EQ(utf8_length("éé"), 2u);
}

TEST(TextConv, UpperCase) {
  EXPECT_EQ(utf8_upper("sin(xp)"), "SIN(XP)");
}

}  // namespace
}  // namespace dravilo
