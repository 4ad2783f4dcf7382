/*
 * Cuts a byte buffer into lines and hands each to a callback as UTF-8. One position runs through
 * the buffer: the reader for the current decoding moves it past the line end, and the loop then
 * chooses the reader for the next line. Reading the file and splitting a line at its "=" are
 * separate steps left to the caller.
 */
#include "settings/key_lines.h"

#include <cstdio>

#include "base/read_file.h"
#include "base/textconv.h"

namespace dravilo {
namespace {

// One line in the byte decodings, from `pos`; `pos` moves past its end.
std::string byte_line(const std::string& bytes, size_t& pos) {
  const size_t start = pos;
  const size_t n = bytes.size();
  while (pos < n && bytes[pos] != '\n' && bytes[pos] != '\r' && bytes[pos] != '\0') ++pos;
  std::string line = bytes.substr(start, pos - start);
  if (pos < n) {
    const bool cr = bytes[pos] == '\r';
    ++pos;
    // Only a CR takes a following LF with it: "a\r\nb" gives two lines, "a\n\rb" gives three, the
    // middle one empty.
    if (cr && pos < n && bytes[pos] == '\n') ++pos;
  }
  return line;
}

char16_t unit_at(const std::string& bytes, size_t pos) {
  // The casts keep a byte above 0x7F from being sign-extended into the high half: E9 00 gives
  // U+00E9. The caller must ensure that pos + 1 is inside the buffer.
  return char16_t(static_cast<unsigned char>(bytes[pos]) |
                  (static_cast<unsigned char>(bytes[pos + 1]) << 8));
}

// One line in UTF-16LE units, from `pos`; `pos` moves past its end.
std::string utf16_line(const std::string& bytes, size_t& pos) {
  std::u16string units;
  const size_t n = bytes.size();
  while (pos + 1 < n) {
    const char16_t u = unit_at(bytes, pos);
    pos += 2;
    if (u == u'\n' || u == u'\0') return utf16_to_utf8(units);
    if (u == u'\r') {
      if (pos + 1 < n && unit_at(bytes, pos) == u'\n') pos += 2;
      return utf16_to_utf8(units);
    }
    units.push_back(u);
  }
  std::string line = utf16_to_utf8(units);
  if (pos < n) {  // an odd byte at the very end
    append_utf8(line, U'\uFFFD');
    pos = n;
  }
  return line;
}

}  // namespace

void for_each_line(const std::string& bytes, Decoding start,
                   const std::function<void(const std::string& line)>& on_line) {
  Decoding decoding = start;
  size_t pos = 0;
  // Both readers consume at least one byte here, so the loop ends. A line end closing the buffer
  // adds no empty line after it.
  while (pos < bytes.size()) {
    std::string line;
    switch (decoding) {
      case Decoding::kLatin1:
        line = latin1_to_utf8(byte_line(bytes, pos));
        break;
      case Decoding::kUtf8:
        line = u32_to_utf8(utf8_to_u32(byte_line(bytes, pos)));
        break;
      case Decoding::kUtf16le:
        line = utf16_line(bytes, pos);
        break;
    }
    if (line.find("#QL_UTF8") != std::string::npos) decoding = Decoding::kUtf8;
    if (line.find("#QL_Unicode") != std::string::npos) decoding = Decoding::kUtf16le;
    on_line(line);
  }
}

bool split_key_value(const std::string& line, std::string& key, std::string& value) {
  // "a=b=c" gives key "a" and value "b=c". Spaces are kept, and without "=" both outputs stay
  // untouched.
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = line.substr(0, eq);
  value = line.substr(eq + 1);
  return true;
}

bool read_key_file(const std::string& path, std::string& bytes, ReadResult* result) {
  const ReadResult r = read_regular_file(path, kKeyFileMaxBytes, bytes);
  if (result) *result = r;
  return r == ReadResult::ok;
}

}  // namespace dravilo
