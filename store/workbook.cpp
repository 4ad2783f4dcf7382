/*
 * Turns the current measurement run and the kept runs into one .xlsx file through libxlsxwriter.
 * save_workbook checks the row limits, opens a temporary file beside the target and sets this
 * thread's number format, then picks the sheet names and has Writer fill a sheet per run and a
 * set-up sheet that describes them. Writer's calls share one error field holding the first
 * failure, which save_workbook weighs after closing the workbook. The temporary file takes the
 * target's place once both the cells and the close have succeeded, so commit() has to stay last.
 */
#include "store/workbook.h"

#include <xlsxwriter.h>

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/atomic_file.h"
#include "base/textconv.h"

namespace dravilo {
namespace {

// Indexed by slot number; table() also uses the list numbers LIST_P to LIST_S as indexes here.
const char* const kSlotLetter[kRunSlots] = {"P", "A", "S", "SA"};

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string kind_text(RunKind kind, const WorkbookWords& w) {
  switch (kind) {
    case RunKind::run: return w.kind_run;
    case RunKind::fast_capture: return w.kind_fast_capture;
    case RunKind::table_file: return w.kind_table_file;
  }
  // Reached when the value matches no case. The switch has no default, so a compiler can warn when
  // a RunKind is added without its word.
  return "?";
}

std::string date_text(int64_t ms) {
  if (ms <= 0) return "";  // not known (a run kept before runs kept their start)
  // Milliseconds are cut to whole seconds (1999 gives 1), and the text is in the local time zone.
  const time_t secs = time_t(ms / 1000);
  struct tm tm;
  if (!localtime_r(&secs, &tm)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
  return buf;
}

bool column_shown(const RunData& run, int list) {
  // P has a column even when empty; A or S with points has one even when its slot is not in use.
  return list == LIST_P || run.setup.slot[list].in_use || !run.lists[list].empty();
}

// A sheet name the format accepts, unique among `taken`.
std::string sheet_name(const std::string& wanted, std::vector<std::string>& taken,
                       const WorkbookWords& w) {
  std::u32string name = utf8_to_u32(wanted);
  // Spreadsheets refuse these characters anywhere in a sheet name and an apostrophe at either end.
  // "[]" becomes "__", while a name of apostrophes alone ends up empty and takes the fallback
  // word.
  for (char32_t& c : name)
    if (c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\' ||
        c < 0x20)
      c = '_';
  while (!name.empty() && name.front() == '\'') name.erase(name.begin());
  while (!name.empty() && name.back() == '\'') name.pop_back();
  if (name.empty()) name = utf8_to_u32(w.unnamed_sheet);
  // The first try has no suffix; later ones shorten the name to make room. For n = 2, " (2)" takes
  // 4 characters, so a 31-character name is cut to 27. Cutting code points rather than bytes keeps
  // the UTF-8 whole.
  for (int n = 1;; ++n) {
    std::u32string candidate = name;
    const std::u32string suffix = n == 1 ? U"" : utf8_to_u32(" (" + std::to_string(n) + ")");
    if (candidate.size() + suffix.size() > 31) candidate.resize(31 - suffix.size());
    candidate += suffix;
    const std::string text = u32_to_utf8(candidate);
    bool used = false;
    // Spreadsheets take names that differ just in case as the same, so "essai" after "Essai"
    // becomes "essai (2)".
    for (const std::string& t : taken) used = used || utf8_upper(t) == utf8_upper(text);
    if (!used) {
      taken.push_back(text);
      return text;
    }
  }
}

// Fills the sheets of an open workbook. Failures are recorded in err instead of being returned, so
// the caller must test it at the end. The caller sets words, wb and bold before the first sheet.
struct Writer {
  const WorkbookWords* words = nullptr;
  lxw_workbook* wb = nullptr;
  lxw_format* bold = nullptr;
  lxw_error err = LXW_NO_ERROR;

  void keep(lxw_error e) {
    // Later failures do not overwrite the first, which is nearest to the cause.
    if (err == LXW_NO_ERROR) err = e;
  }
  void text(lxw_worksheet* ws, size_t row, int col, const std::string& s, lxw_format* f = nullptr) {
    if (!s.empty()) keep(worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), s.c_str(), f));
  }
  void number(lxw_worksheet* ws, size_t row, int col, double v) {
    if (std::isfinite(v)) keep(worksheet_write_number(ws, lxw_row_t(row), lxw_col_t(col), v, nullptr));
  }

  void table(const std::string& name, const RunData& run, const std::string& first = "",
             const std::vector<WorkbookColumn>& extra = {}) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    if (!ws) return keep(LXW_ERROR_MEMORY_MALLOC_FAILED);
    text(ws, 0, 0, first.empty() ? "t (s)" : first, bold);  // typed points head it with theirs
    // -1 marks a list without a column. With A hidden, P gets column 1, S column 2 and the first
    // extra column is 3.
    int cols[3] = {-1, -1, -1};
    int col = 1;
    for (int list = LIST_P; list <= LIST_S; ++list) {
      if (!column_shown(run, list)) continue;
      cols[list] = col;
      const RunSlot& slot = run.setup.slot[list];
      // The channel names the values only while the formula passes its raw
      // value through; otherwise the formula is what the column holds.
      std::string head = !formula_passes_raw(slot.formula, list) && !slot.formula.empty()
                             ? slot.formula
                         : slot.channel_name.empty() ? kSlotLetter[list]
                                                     : slot.channel_name;
      if (!slot.unit.empty()) head += " (" + slot.unit + ")";  // only when set
      text(ws, 0, col++, head, bold);
    }
    const int first_extra = col;
    for (const WorkbookColumn& e : extra) text(ws, 0, col++, e.head, bold);
    worksheet_set_column(ws, 0, lxw_col_t(col - 1), 14, nullptr);
    worksheet_freeze_panes(ws, 1, 0);
    // List P sets the number of rows and gives the times; points of A or S past its end get no
    // row.
    const PointList& p = run.lists[LIST_P];
    const size_t rows = std::min(p.size(), kWorkbookMaxRows);
    // In constant-memory mode the library flushes a row once a later one is begun, so the cells
    // are written row by row and not list by list. The first error ends the loop.
    for (size_t i = 0; i < rows && err == LXW_NO_ERROR; ++i) {
      number(ws, i + 1, 0, p[i].t);
      for (int list = LIST_P; list <= LIST_S; ++list)
        if (cols[list] >= 0 && i < run.lists[list].size())
          number(ws, i + 1, cols[list], run.lists[list][i].y);
      for (size_t k = 0; k < extra.size(); ++k)
        if (i < extra[k].values.size())
          number(ws, i + 1, first_extra + int(k), extra[k].values[i].y);
    }
  }

  // Writes one run's block from `row` down and returns where the next one starts. With the four
  // slots, a block begun at row 0 has its title there, labels in 1 to 4, headings in 5 and slots
  // in 6 to 9; it returns 11, which leaves row 10 blank.
  size_t setup_block(lxw_worksheet* ws, size_t row, const std::string& title, const RunData& run) {
    const WorkbookWords& w = *words;
    text(ws, row++, 0, title, bold);
    text(ws, row, 0, w.interval);
    number(ws, row++, 1, run.setup.interval_s);
    text(ws, row, 0, w.start);
    text(ws, row++, 1, date_text(run.setup.start_ms));
    text(ws, row, 0, w.kind);
    text(ws, row++, 1, kind_text(run.setup.kind, w));
    text(ws, row, 0, w.points);
    number(ws, row++, 1, double(run.lists[LIST_P].size()));
    const std::string* heads[] = {&w.slot,         &w.driver,  &w.channel,
                                  &w.channel_name, &w.formula, &w.in_use};
    for (int c = 0; c < 6; ++c) text(ws, row, c, *heads[c], bold);
    ++row;
    for (int s = 0; s < kRunSlots; ++s, ++row) {
      const RunSlot& slot = run.setup.slot[s];
      text(ws, row, 0, kSlotLetter[s]);
      text(ws, row, 1, slot.driver_file);
      number(ws, row, 2, double(slot.channel));
      text(ws, row, 3, slot.channel_name);
      text(ws, row, 4, slot.formula);
      text(ws, row, 5, slot.in_use ? w.yes : w.no);
    }
    return row + 1;
  }
};

}  // namespace

bool save_workbook(const std::string& path, const RunData& current,
                   const std::vector<KeptRun>& kept, StoreError* error,
                   const WorkbookWords& words, const std::vector<WorkbookColumn>& extra) {
  // Returns false so that a caller can fill `error`, which may be null, and leave in one
  // statement.
  auto fail = [&](const std::string& why, StoreError::Reason reason = StoreError::other) {
    if (error) *error = {StoreError::workbook_not_saved, reason, base_name(path), why};
    return false;
  };
  if (path.empty()) return fail(std::strerror(ENOENT));
  // An oversized run is refused before the temporary file is made; otherwise table() would cut its
  // rows at the limit.
  if (current.lists[LIST_P].size() > kWorkbookMaxRows) return fail("", StoreError::too_many_points);
  for (const KeptRun& k : kept)
    if (k.run.lists[LIST_P].size() > kWorkbookMaxRows) return fail("", StoreError::too_many_points);

  // The temporary file beside the target keeps the target's mode, as every
  // other save of the program does. The library opens it by name.
  ReplacementFile tmp_file(path);
  if (!tmp_file.ok()) return fail(std::strerror(tmp_file.error()));
  tmp_file.close_fd();
  const std::string& tmp = tmp_file.path();

  // The library writes numbers with printf, which follows LC_NUMERIC: under
  // a French locale it would write "2,5", which no spreadsheet reads as a
  // number. This thread writes in the C locale for the time of the save.
  struct CNumbers {
    // Copies the global locale and replaces its numeric category alone; if that fails, the
    // thread's locale is left as it was.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE));
    locale_t before = c ? uselocale(c) : nullptr;
    ~CNumbers() {
      if (c) {
        // The former locale goes back first, because freeing one the thread still uses is
        // undefined.
        uselocale(before);
        freelocale(c);
      }
    }
  } c_numbers;

  lxw_workbook_options options = {};
  // Rows go to temporary files as they are written, so memory does not grow with their number. In
  // return, rows must be written in increasing order within a sheet.
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  Writer w;
  w.words = &words;
  w.wb = workbook_new_opt(tmp.c_str(), &options);
  if (!w.wb) return fail("", StoreError::out_of_memory);
  w.bold = workbook_add_format(w.wb);
  format_set_bold(w.bold);
  std::vector<std::string> taken;
  // The set-up and current sheets claim their names before the kept runs, so a kept run of the
  // same name is the one that gets " (2)".
  const std::string setup_sheet = sheet_name(words.setup_sheet, taken, words);
  const std::string current_sheet = sheet_name(words.current_sheet, taken, words);
  w.table(current_sheet, current, words.current_first_header, extra);
  // Keeps the final sheet names, in step with `kept`, so that the titles in the set-up sheet match
  // the tabs.
  std::vector<std::string> kept_names;
  for (const KeptRun& k : kept) {
    kept_names.push_back(sheet_name(k.name, taken, words));
    w.table(kept_names.back(), k.run);
  }
  // Tabs follow the order of creation, which puts this sheet last although its name was reserved
  // first.
  if (lxw_worksheet* ws = workbook_add_worksheet(w.wb, setup_sheet.c_str())) {
    size_t row = w.setup_block(ws, 0, current_sheet, current);
    for (size_t i = 0; i < kept.size(); ++i) row = w.setup_block(ws, row, kept_names[i], kept[i].run);
    worksheet_set_column(ws, 0, 0, 16, nullptr);
    worksheet_set_column(ws, 1, 5, 18, nullptr);
  } else {
    w.keep(LXW_ERROR_MEMORY_MALLOC_FAILED);
  }
  // Called even after a cell error, since it also frees the workbook and its formats. The .xlsx is
  // assembled here, so its result counts as much as w.err.
  const lxw_error closed = workbook_close(w.wb);
  const lxw_error err = w.err != LXW_NO_ERROR ? w.err : closed;
  if (err != LXW_NO_ERROR) {
    // Read at once, before another call can change errno. For the file errors below it can give
    // the system's reason; when it is 0 the library's own text serves.
    const int saved = errno;
    if (err == LXW_ERROR_CREATING_XLSX_FILE || err == LXW_ERROR_CREATING_TMPFILE ||
        err == LXW_ERROR_ZIP_FILE_OPERATION || err == LXW_ERROR_ZIP_CLOSE)
      return fail(saved ? std::strerror(saved) : lxw_strerror(err));
    return fail(lxw_strerror(err));
  }
  if (!tmp_file.commit()) return fail(std::strerror(tmp_file.error()));
  return true;
}

}  // namespace dravilo
