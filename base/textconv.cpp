/*
 * Converts text between UTF-8, Latin-1 and UTF-16, with code points as the common middle form.
 * utf8_to_u32 does the decoding of UTF-8 and append_utf8 the encoding, and the other functions
 * build on these two. Bad input raises no error: what cannot be decoded becomes U+FFFD, and what
 * Latin-1 cannot hold becomes a question mark.
 */
#include "base/textconv.h"

#include <cwctype>

namespace dravilo {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

std::u32string utf8_to_u32(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len;
    char32_t c;
    // C0 and C1 could only start overlong forms, and F5 and up no valid character, so they are
    // refused as lead bytes, as are stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07; }
    else { out.push_back(kReplacement); ++i; continue; }
    if (i + size_t(len) > n) { out.push_back(kReplacement); ++i; continue; }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) { ok = false; break; }
      // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if (ok && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF)))
      ok = false;
    // Stepping one byte, not len, keeps a valid character inside the broken sequence: C3 41 gives
    // U+FFFD, then A.
    if (!ok) { out.push_back(kReplacement); ++i; continue; }
    out.push_back(c);
    i += size_t(len);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

std::string u32_to_utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  // As unsigned char, E9 stays 0xE9; a negative char would become a value above U+10FFFF and be
  // replaced.
  for (unsigned char b : bytes) append_utf8(out, b);
  return out;
}

std::string utf8_to_latin1(const std::string& text) {
  std::string out;
  for (char32_t c : utf8_to_u32(text)) out.push_back(c <= 0xFF ? char(c) : '?');
  return out;
}

std::string utf16_to_utf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    append_utf8(out, u);
  }
  return out;
}

std::string utf16le_bytes_to_utf8(const std::string& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd last byte is half a unit and is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  return utf16_to_utf8(units);
}

std::u16string utf8_to_utf16(const std::string& text) {
  std::u16string out;
  for (char32_t c : utf8_to_u32(text)) {
    if (c >= 0x10000) {
      // What is left fits in 20 bits, ten for each surrogate.
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

// Counts code points, with each replaced byte of malformed input as one.
size_t utf8_length(const std::string& text) { return utf8_to_u32(text).size(); }

std::string utf8_upper(const std::string& text) {
  std::u32string cps = utf8_to_u32(text);
  for (char32_t& c : cps) {
    // towupper follows the process locale, so ASCII is converted by hand and gives the same
    // letters in every locale.
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') c -= 32;
    } else if (c <= 0x10FFFF) {
      c = char32_t(std::towupper(wint_t(c)));
    }
  }
  return u32_to_utf8(cps);
}

}  // namespace dravilo
