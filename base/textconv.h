// Conversions between the program's own texts (UTF-8 in std::string) and
// the encodings drivers and files use: Latin-1, UTF-16 little-endian, and
// code points for the places that count characters. Malformed input never
// fails: a byte or unit that cannot be decoded becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravilo {

// UTF-8 text to code points (invalid sequences give U+FFFD each).
std::u32string utf8_to_u32(const std::string& text);
// Code points to UTF-8 (surrogates and values above U+10FFFF give U+FFFD).
std::string u32_to_utf8(const std::u32string& text);
void append_utf8(std::string& out, char32_t c);

// Each byte is the Latin-1 character of the same code.
std::string latin1_to_utf8(const std::string& bytes);
// Characters above U+00FF become "?".
std::string utf8_to_latin1(const std::string& text);

// UTF-16 code units (little-endian when read from bytes) to UTF-8; a pair of
// surrogates is one code point, a lone surrogate U+FFFD.
std::string utf16_to_utf8(const std::u16string& units);
std::string utf16le_bytes_to_utf8(const std::string& bytes);
std::u16string utf8_to_utf16(const std::string& text);

// Number of code points of a UTF-8 text.
size_t utf8_length(const std::string& text);

// Upper-cases every character with the C library's towupper under the
// current locale (code points above its range are kept).
std::string utf8_upper(const std::string& text);

}  // namespace dravilo
