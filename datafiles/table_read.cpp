#include "datafiles/table.h"

#include <cstdio>
#include <cstring>

#include "base/read_file.h"
#include "base/textconv.h"
#include "datafiles/numbers.h"

namespace dravilo {

namespace {

// How one line's characters are taken once its separators are known: in a
// line holding ";", "," is a decimal mark and ";" separates fields (a
// spreadsheet's French-locale export); in any other line "," separates
// fields. A tab always separates fields.
struct LineStyle {
  bool semicolons;
  bool is_separator(char c) const {
    return c == '\t' || (semicolons ? c == ';' : c == ',');
  }
};

// The value of one field; see read_number. Only plain decimal numbers
// count: "inf", "nan" and hexadecimal texts, which strtod would also take,
// give 0 here.
double field_number(std::string_view field, LineStyle style) {
  return table_numbers::read_number(field, style.semicolons);
}

// Splits off the text before the first separator; `rest` gets what follows
// it. False when the text has no separator (then `rest` is untouched).
bool split(std::string_view text, LineStyle style, std::string_view& head,
           std::string_view& rest) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (style.is_separator(text[i])) {
      head = text.substr(0, i);
      rest = text.substr(i + 1);
      return true;
    }
  }
  return false;
}

// One data line: the time, then up to three values for P, A and S.
void read_line(std::string_view line, PointList lists[3], UserScale& scale) {
  const LineStyle style{std::memchr(line.data(), ';', line.size()) != nullptr};
  std::string_view head, rest;
  double t = 0.0;  // a line without separator is a value at t = 0
  if (split(line, style, head, rest)) t = field_number(head, style);
  else rest = line;
  if (rest.empty()) return;

  std::string_view after;
  if (!split(rest, style, head, after)) {
    lists[LIST_P].push_back({t, field_number(rest, style)});
  } else {
    lists[LIST_P].push_back({t, field_number(head, style)});
    rest = after;
    if (!split(rest, style, head, after)) {
      lists[LIST_A].push_back({t, field_number(rest, style)});
    } else {
      lists[LIST_A].push_back({t, field_number(head, style)});
      // S is the fourth field alone: whatever follows the next separator
      // belongs to later columns and is ignored, also when S is empty.
      std::string_view s = after;
      if (split(after, style, head, rest)) s = head;
      lists[LIST_S].push_back({t, field_number(s, style)});
    }
  }
  scale.widen(lists[LIST_P].back());
}

// Byte-order marks: UTF-8 is skipped; UTF-16 (either byte order) turns the
// whole file into UTF-8 so that a table exported as "Unicode text" reads
// like any other. Returns the text to read as lines.
std::string_view decoded_text(std::string_view bytes, std::string& storage) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return bytes.substr(3);
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    std::string units(bytes.substr(2));
    if (bytes[0] == '\xFE') {
      for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
    }
    storage = utf16le_bytes_to_utf8(units);
    return storage;
  }
  return bytes;
}

}  // namespace

size_t read_table(std::string_view bytes, PointList lists[3], UserScale& scale) {
  std::string storage;
  const std::string_view text = decoded_text(bytes, storage);
  for (int list = LIST_P; list <= LIST_S; ++list) lists[list].clear();

  size_t lines = 0;  // lines seen, the header included
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    size_t end = pos;
    while (end < n && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') ++end;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < n) {
      if (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') pos += 2;
      else pos += 1;
    }
    if (lines++ > 0) read_line(line, lists, scale);
  }
  return lines > 0 ? lines - 1 : 0;
}

bool read_file_bytes(const std::string& path, std::string& bytes, ReadResult* result) {
  const ReadResult r = read_regular_file(path, kTableMaxBytes, bytes);
  if (result) *result = r;
  return r == ReadResult::ok;
}

}  // namespace dravilo
