// The measurement table commands: save in one of the three styles (items
// 11, 12, 13), copy the data lines to the clipboard (30, 31, 32), and read
// a table back from a file (10). The table read is journaled; the journal,
// lesson and workbook commands of the same menu register from here too.
#include <string>

#include "app/cmd_derived.h"
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/points_table_commands.h"
#include "datafiles/table.h"
#include "settings/language_file.h"

namespace dravilo {

namespace {

// The save dialog has the same fixed title for all three styles, in any
// language; its one filter is shown as ".txt, .csv, .tab ".
constexpr const char* kSaveTitle = "Sauve (. ,)";
constexpr const char* kSaveFilter = ".txt, .csv, .tab |*.txt;*.csv;*.tab";
constexpr const char* kReadTitle = "lit fichier de mesures";
constexpr const char* kReadFilter = "*.txt;*.csv;*.tab|*.txt;*.csv;*.tab";

void save_table(App& app, TableStyle style) {
  // The columns are those in use when the command starts, before the dialog.
  const TableColumns columns = current_columns(app, true);
  const std::string path = app.dialogs.save_file(kSaveTitle, kSaveFilter);
  if (path.empty()) return;  // cancelled
  std::string error;
  if (!save_table_file(path, style, columns, app.st.lists, &error)) {
    // The old file, if any, is untouched; the user must know the points
    // are not saved.
    app.dialogs.error_box(kSaveTitle, app.st.texts.get("ch_fichier_non_enregistre$") + "\n" +
                                            path + "\n" + error);
  }
}

void copy_table(App& app, TableStyle style) {
  app.window.copy_text(table_clipboard_text(style, current_columns(app, false), app.st.lists));
}

void read_measurement_file(App& app) {
  const std::string path = app.dialogs.open_file(kReadTitle, kReadFilter);
  std::string bytes;
  ReadResult why = ReadResult::ok;
  if (!read_file_bytes(path, bytes, &why)) {
    // Cancelled or cannot be read: nothing changes; a device or a file too
    // large for a table says so.
    const std::string refusal = refused_file_text(app.st.texts, why, path);
    if (!refusal.empty()) app.dialogs.error_box(kReadTitle, refusal);
    return;
  }
  // The table replaces the lists whole through the feed: one redraw once
  // every line is in gives the picture a redraw per line would end with,
  // without drawing the table over and over, and the journal records it.
  // A file without data lines empties the lists and leaves the picture as
  // it is.
  ProgramState& st = app.st;
  PointList lists[3];
  if (read_table(bytes, lists, st.scale) > 0)
    st.feed.replace(feed_begin(app, FeedOrigin::table_file, RunKind::table_file, 0.0), lists);
  else
    st.feed.clear();
}

}  // namespace

namespace {
const char* const kListLetter[3] = {"P", "A", "S"};
}  // namespace

// The columns as the slots are now. Channel names are asked of the drivers
// only for the columns the header will hold.
TableColumns current_columns(App& app, bool with_names) {
  TableColumns columns;
  EnginePause pause(with_names ? app.engine : nullptr);
  for (int list = LIST_P; list <= LIST_S; ++list) {
    const SlotId id = SlotId(list);
    const Slot& slot = app.st.slots[id];
    columns.in_use[list] = slot.in_use();
    columns.formula[list] = app.st.quantities[size_t(list)].formula;
    columns.unit[list] = app.st.quantities[size_t(list)].unit;
    if (!with_names || !(list == LIST_P || columns.in_use[list])) continue;
    // A formula that makes values of its own, in a unit the user set, is
    // named by the list's letter and that unit (its text follows in the
    // header): the channel's name, with the unit a driver writes in it
    // ("EA0 (V)"), names only the raw values. Without a unit the header
    // stays "<channel>|<formula>", the channel and what was made of it.
    const std::string& f = columns.formula[list];
    if (!columns.unit[list].empty() && !f.empty() && !formula_passes_raw(f, list)) {
      columns.channel_name[list] = kListLetter[list];
      continue;
    }
    // A driver stuck in a measurement is not asked: the save never waits
    // for it, and takes the name the engine fetched for the title.
    columns.channel_name[list] = pause.busy(slot.handle)
                                     ? app.engine->texts().input_name[list]
                                     : app.host.input_name(app.st.slots, id, slot.channel);
  }
  columns.time_decimals = fast_time_decimals(app.st);
  columns.first_header = typed_header(app.st);  // typed points head the first column
  // Derived quantities: their columns follow those of the lists.
  for (const analysis::DerivedQuantity& q : app.st.derived.columns())
    columns.extra.push_back({derived_title(q), derived_recipe(q), &q.values});
  return columns;
}


void register_file_commands(CommandTable& table) {
  table.add(CMD_READ_TABLE, read_measurement_file);
  table.add(CMD_SAVE_SEMICOLON, [](App& app) { save_table(app, TableStyle::semicolon); });
  table.add(CMD_SAVE_COMMA, [](App& app) { save_table(app, TableStyle::comma); });
  table.add(CMD_SAVE_TAB, [](App& app) { save_table(app, TableStyle::tab); });
  table.add(CMD_COPY_SEMICOLON, [](App& app) { copy_table(app, TableStyle::semicolon); });
  table.add(CMD_COPY_COMMA, [](App& app) { copy_table(app, TableStyle::comma); });
  table.add(CMD_COPY_TAB, [](App& app) { copy_table(app, TableStyle::tab); });
  register_journal_commands(table);
  register_lesson_commands(table);
}

}  // namespace dravilo
