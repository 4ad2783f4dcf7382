#include "datafiles/table.h"

#include <algorithm>
#include <cmath>

#include "base/atomic_file.h"
#include "base/missing.h"
#include "base/numtext.h"

namespace dravilo {

namespace {

const char* header_start(TableStyle style) {
  switch (style) {
    case TableStyle::semicolon: return "t(s) ;";
    case TableStyle::comma: return "t(s),";
    case TableStyle::tab: return "t(s)\t";
  }
  return "";
}

char separator(TableStyle style) {
  switch (style) {
    case TableStyle::semicolon: return ';';
    case TableStyle::comma: return ',';
    case TableStyle::tab: return '\t';
  }
  return '\t';
}

// The semicolon style is written with points first and turned to decimal
// commas at the end, names and formulas of the header included.
void finish(TableStyle style, std::string& text) {
  if (style == TableStyle::semicolon) std::replace(text.begin(), text.end(), '.', ',');
}

bool column_written(const TableColumns& columns, int list) {
  return list == LIST_P || columns.in_use[list];
}

std::string header(TableStyle style, const TableColumns& columns) {
  std::string text = header_start(style);
  // Typed points: their quantity heads the first column.
  if (!columns.first_header.empty())
    text = columns.first_header + text.substr(4);  // the style's gap after "t(s)"
  for (int list = LIST_P; list <= LIST_S; ++list) {
    if (!column_written(columns, list)) continue;
    if (list != LIST_P) text += separator(style);
    text += columns.channel_name[list];
    if (!columns.unit[list].empty()) text += " (" + columns.unit[list] + ")";
    text += '|';
    text += columns.formula[list];
  }
  for (const TableColumns::Extra& e : columns.extra) {
    text += separator(style);
    text += e.title;
    text += '|';
    text += e.recipe;
  }
  text += "\r\n";
  return text;
}

void append_data_lines(std::string& text, TableStyle style, const TableColumns& columns,
                       const PointList lists[3]) {
  const char sep = separator(style);
  const PointList& p = lists[LIST_P];
  // About 10 bytes a field is enough for values below a million.
  text.reserve(text.size() + p.size() * 40);
  const bool fine_times = columns.time_decimals > 3;
  for (size_t i = 0; i < p.size(); ++i) {
    if (fine_times)
      text += fixed_text(p[i].t, columns.time_decimals, true);
    else
      append_dec3(text, p[i].t);
    text += sep;
    // A missing point (its slot gave no answer) is an empty field.
    if (!is_missing(p[i].y)) append_dec3(text, p[i].y);
    for (int list = LIST_A; list <= LIST_S; ++list) {
      if (!columns.in_use[list]) continue;
      text += sep;
      // A slot that came into use during a run, or lists read from a file
      // with fewer columns, can be shorter than list P: the row's field is
      // left empty rather than read past the list.
      if (i < lists[list].size() && !is_missing(lists[list][i].y))
        append_dec3(text, lists[list][i].y);
    }
    for (const TableColumns::Extra& e : columns.extra) {
      text += sep;
      if (e.values && i < e.values->size() && std::isfinite((*e.values)[i].y))
        append_dec3(text, (*e.values)[i].y);
    }
    text += "\r\n";
  }
}

}  // namespace

std::string table_header_line(TableStyle style, const TableColumns& columns) {
  std::string text = header(style, columns);
  finish(style, text);
  return text;
}

std::string table_data_lines(TableStyle style, const TableColumns& columns,
                             const PointList lists[3]) {
  std::string text;
  append_data_lines(text, style, columns, lists);
  finish(style, text);
  return text;
}

std::string table_file_text(TableStyle style, const TableColumns& columns,
                            const PointList lists[3]) {
  std::string text = header(style, columns);
  append_data_lines(text, style, columns, lists);
  text += '\n';
  finish(style, text);
  return text;
}

std::string table_clipboard_text(TableStyle style, const TableColumns& columns,
                                 const PointList lists[3]) {
  return table_data_lines(style, columns, lists);
}

bool save_table_file(const std::string& path, TableStyle style, const TableColumns& columns,
                     const PointList lists[3], std::string* error) {
  return write_file_atomically(path, table_file_text(style, columns, lists), error);
}

}  // namespace dravilo
