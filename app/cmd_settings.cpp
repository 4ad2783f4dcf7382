// Commands 14 and 15 (load and save settings) and the automatic settings
// file read at start-up. The settings library gets the live fields of the
// program state and two loaders: drivers through the host, language files
// onto the main window's menu bar.
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/messages.h"
#include "settings/language_file.h"
#include "settings/settings_file.h"

namespace dravilo {
namespace {

constexpr const char* kSettingsFilter = "*.cfg|*.cfg";
// The open dialog also shows every file, for a settings file saved without
// its extension.
std::string settings_open_filter(const UiTexts& t) {
  return std::string(kSettingsFilter) + "|" + t.get("ch_tous_fichiers$") + "|*";
}
constexpr const char* kAutoSettingsFile = "dravilo-auto.cfg";

SettingsFields fields_of(ProgramState& st) {
  SettingsFields f;
  for (int s = 0; s < kSettingsSlots; ++s) {
    Slot& slot = st.slots.slot[s];
    Quantity& q = st.quantities[size_t(s)];
    f.slot[s] = {&slot.driver_file, &slot.channel, &q.formula, &q.unit};
  }
  f.scale = &st.scale;
  f.interval = &st.experiment.interval;
  f.max_points = &st.experiment.max_points;
  f.readable = &st.analysis.readable;
  f.fast = &st.fast_settings;
  f.live_view_port = &st.live_view_port;
  return f;
}

// `failures` collects, for each driver the file names that did not load,
// its path and the loader's reason. A driver path that does not exist is
// looked for beside `from_file` and beside the program; the slot keeps the
// path as the file stores it.
SettingsHooks hooks_of(App& app, std::string* failures, const std::string& from_file) {
  SettingsHooks h;
  h.load_driver = [&app, failures, from_file](int slot, const std::string& path) {
    const SlotId id = static_cast<SlotId>(slot);
    const std::string found = travelling_driver_path(path, from_file);
    app.host.load(app.st.slots, id, found);
    app.st.slots[id].driver_file = path;
    if (!path.empty() && !app.st.slots[id].loaded)
      *failures += "\n" + path + "\n" + app.host.last_load_error() + "\n";
  };
  h.load_language = [&app](const std::string& path) {
    load_language_file(path, app.window, app.st.texts);
  };
  return h;
}

// After settings were read (from a settings file or a lesson): "Affichage
// lisible" shows in the menu and the graph, and drivers that did not load
// are told in one message box naming the file and the loader's reasons;
// their slots are left without a driver, and the title and the graph are
// redrawn to show it.
void after_settings(App& app, const std::string& path, const std::string& failures,
                    const std::string& title, bool was_readable) {
  ProgramState& st = app.st;
  app.window.set_item_checked(CMD_READABLE, st.analysis.readable);
  if (failures.empty()) {
    if (st.analysis.readable != was_readable) st.feed.view_changed();
    return;
  }
  if (!st.slots[SLOT_P].in_use()) {
    st.title = "Dravilo";
    app.window.set_title(st.title);
  }
  st.feed.view_changed();
  app.dialogs.message_box(
      title, say(st.texts, "ch_pilote_non_charge$", {{"fichier", path}}) + "\n" + failures);
}

// Reads a settings file with the engine paused (it loads drivers).
void read_settings_of(App& app, const std::string& path) {
  std::string failures;
  const bool was_readable = app.st.analysis.readable;
  {
    EnginePause pause(app.engine);
    read_settings(path, fields_of(app.st), hooks_of(app, &failures, path));
  }
  after_settings(app, path, failures, default_item_label(CMD_LOAD_SETTINGS), was_readable);
}

// 14: the dialog title is the item's French label, whatever the menu shows.
void load_settings_command(App& app) {
  const std::string path = app.dialogs.open_file(default_item_label(CMD_LOAD_SETTINGS),
                                                 settings_open_filter(app.st.texts));
  if (path.empty()) return;
  read_settings_of(app, path);
}

// 15: a cancelled dialog is silent; a save that fails says why, and the
// previous file stays as it was.
void save_settings_command(App& app) {
  const std::string title = default_item_label(CMD_SAVE_SETTINGS);
  const std::string path = app.dialogs.save_file(title, kSettingsFilter);
  if (path.empty()) return;
  std::string error;
  if (!write_settings_file(path, fields_of(app.st), &error))
    app.dialogs.message_box(title, app.st.texts.get("ch_reglages_non_enregistres$") + "\n" +
                                       path + "\n" + error);
}

}  // namespace

std::string current_settings_text(App& app) { return settings_text(fields_of(app.st)); }

void apply_settings_of(App& app, const std::string& text, const std::string& from_file,
                       const std::string& title) {
  std::string failures;
  const bool was_readable = app.st.analysis.readable;
  {
    EnginePause pause(app.engine);
    apply_settings_text(text, fields_of(app.st), hooks_of(app, &failures, from_file));
  }
  after_settings(app, from_file, failures, title, was_readable);
}

void register_settings_commands(CommandTable& table) {
  table.add(CMD_LOAD_SETTINGS, load_settings_command);
  table.add(CMD_SAVE_SETTINGS, save_settings_command);
}

// Start-up: the graph is not redrawn here; the scale read shows at the next
// redraw.
void read_auto_settings(App& app) { read_settings_of(app, kAutoSettingsFile); }

}  // namespace dravilo
