// The measurement table as text: row i holds the time of the i-th point of
// list P and the i-th value of lists P, A and S. It is written in three
// styles that differ in their separators, to a file (with a header line) or
// to the clipboard (data lines only), and read back from a file of any of
// the three styles or a similar table made by another program.
//
// The functions take plain pieces (point lists, the user scale, a small
// record of the columns) and know nothing of slots, drivers or windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/read_file.h"
#include "base/types.h"

namespace dravilo {

// The three styles. Numbers are always written with three decimals.
enum class TableStyle {
  semicolon,  // "t(s) ;" header, ";" between fields, "," as decimal mark
  comma,      // "t(s),"  header, "," between fields, "." as decimal mark
  tab,        // "t(s)" and a tab, tab between fields, "." as decimal mark
};

// What the writer needs to know of slots P, A and S (index LIST_P, LIST_A,
// LIST_S): the name of the slot's channel and its formula, for the header,
// and whether the slot is in use now. The P column is always written,
// whatever `in_use[LIST_P]` says; the A and S columns only when in use.
struct TableColumns {
  std::string channel_name[3];
  std::string formula[3];
  // The unit of each list's values; when set, the header shows
  // "<name> (<unit>)" in place of the name. Empty: the header as always.
  std::string unit[3];
  bool in_use[3] = {true, false, false};
  // Decimals of the time column; more than 3 only for a capture whose
  // step needs them (times written with "." and these many decimals).
  int time_decimals = 3;
  // Typed points: the header of the first column, whose values are then
  // the typed ones ("V (mL)"); empty: "t(s)", the time, as always.
  std::string first_header;
  // Columns after those of the lists (derived quantities): a header
  // written as "<title>|<recipe>" and the values, row i from point i (an
  // empty field past the end or for a missing value). None: the table is
  // as it always was.
  struct Extra {
    std::string title;
    std::string recipe;
    const PointList* values = nullptr;
  };
  std::vector<Extra> extra;
};

// The header line, CR LF included: the style's start, then
// "<name>|<formula>" of P, and of A and S when they are in use (the name
// followed by " (<unit>)" when the list's unit is set).
std::string table_header_line(TableStyle style, const TableColumns& columns);

// One line per point of list P, each ended by CR LF: dec3 of t and y of P,
// then dec3 of y of A and of S when they are in use. A slot in use whose
// list has no point at that row gets an empty field.
std::string table_data_lines(TableStyle style, const TableColumns& columns,
                             const PointList lists[3]);

// The whole text of a saved file: header line, data lines and one last
// line feed. In the semicolon style every "." of the text (the header's
// names and formulas included) is a ",".
std::string table_file_text(TableStyle style, const TableColumns& columns,
                            const PointList lists[3]);

// The clipboard text: the data lines only (semicolon style rewritten the
// same way). The empty text for an empty list P.
std::string table_clipboard_text(TableStyle style, const TableColumns& columns,
                                 const PointList lists[3]);

// Saves the file text of the table to `path`, replacing the file whole or
// not at all: the text goes to a temporary file in the same folder that is
// then renamed over `path`. On failure (folder not writable, disk full, a
// name that cannot be created) the old file is untouched and `error`
// receives the reason.
bool save_table_file(const std::string& path, TableStyle style, const TableColumns& columns,
                     const PointList lists[3], std::string* error = nullptr);

// Reads a table from the bytes of a file and replaces the three lists with
// its rows. The first line is always the header and is dropped. A UTF-8
// byte-order mark is skipped; a file that starts with a UTF-16 byte-order
// mark (FF FE or FE FF) is decoded from UTF-16 as a whole first. Lines end
// at LF, CR, CR LF or a zero byte. In a line holding ";", "," is a decimal
// mark and ";" separates fields; otherwise "," separates fields as a tab
// does. The fields are the time and the values of P, A and S (later fields
// are ignored); a field that is not a number gives 0, and a line with
// nothing after the time adds no point. Every point added to list P widens
// `scale`. Returns the number of lines after the header, 0 when the file
// has none (the caller redraws the graph only when it is not 0).
size_t read_table(std::string_view bytes, PointList lists[3], UserScale& scale);

// The most bytes a table file may hold: the longest list the program makes
// (a fast capture of a million points) saved with four columns of long
// numbers stays well below it.
constexpr size_t kTableMaxBytes = size_t(256) << 20;

// The whole content of a table file, a regular file of at most
// kTableMaxBytes; false (and `bytes` unchanged) when it cannot be opened,
// is not a regular file, is too large or cannot be read. `result` (when
// given) tells which.
bool read_file_bytes(const std::string& path, std::string& bytes, ReadResult* result = nullptr);

}  // namespace dravilo
