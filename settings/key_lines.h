// The line format shared by settings files and language files: lines of
// key "=" value, read in one of three decodings that marker lines switch.
//
// How lines are split:
// - One byte per character (Latin-1) and UTF-8: a line ends at a line feed,
//   a carriage return (a line feed right after it belongs to the same line
//   end) or a zero byte.
// - UTF-16 little-endian: the file is read in 16-bit units from where the
//   previous line ended, and a line ends at the unit U+000A, U+000D (with a
//   following U+000A belonging to it) or U+0000. A single byte left over at
//   the end of the file is read as U+FFFD.
// A line end is always read whole in the decoding of the line it ends, so a
// marker line ended by CR LF switches the decoding after the LF.
//
// Markers: a line containing "#QL_UTF8" switches the following lines to
// UTF-8, one containing "#QL_Unicode" switches them to UTF-16 (when a line
// holds both, UTF-16 wins). A marker line is otherwise an ordinary line.
#pragma once

#include <functional>
#include <string>

#include "base/read_file.h"
#include "base/text_encoding.h"

namespace dravilo {

using Decoding = TextEncoding;

// Calls `on_line` with every line of `bytes` in file order, decoded to UTF-8
// (bytes that do not decode become U+FFFD), starting in `start`.
void for_each_line(const std::string& bytes, Decoding start,
                   const std::function<void(const std::string& line)>& on_line);

// Splits a line at its first "=". False when there is none.
bool split_key_value(const std::string& line, std::string& key, std::string& value);

// The most bytes a settings or language file may hold: a few hundred
// lines of texts take a few KB, so anything near this limit is not one.
constexpr size_t kKeyFileMaxBytes = 512 * 1024;

// Reads a whole settings or language file: a regular file of at most
// kKeyFileMaxBytes. False when it cannot be opened, is not a regular file,
// is too large or cannot be read; `result` (when given) tells which.
bool read_key_file(const std::string& path, std::string& bytes, ReadResult* result = nullptr);

}  // namespace dravilo
