// Commands 14 and 15 (load and save settings) and the automatic settings
// file read at start-up. The settings library gets the live fields of the
// program state and two loaders: drivers through the host, language files
// onto the main window's menu bar.
#include "app/commands.h"
#include "settings/language_file.h"
#include "settings/settings_file.h"

namespace dravilo {
namespace {

constexpr const char* kSettingsFilter = "*.cfg|*.cfg";
constexpr const char* kAutoSettingsFile = "dravilo-auto.cfg";

SettingsFields fields_of(ProgramState& st) {
  SettingsFields f;
  for (int s = 0; s < kSettingsSlots; ++s) {
    Slot& slot = st.slots.slot[s];
    f.slot[s] = {&slot.driver_file, &slot.channel, &slot.formula};
  }
  f.scale = &st.scale;
  f.interval = &st.experiment.interval;
  f.max_points = &st.experiment.max_points;
  f.fast = &st.fast_settings;
  return f;
}

// `failures` collects, for each driver the file names that did not load,
// its path and the loader's reason.
SettingsHooks hooks_of(App& app, std::string* failures) {
  SettingsHooks h;
  h.load_driver = [&app, failures](int slot, const std::string& path) {
    const SlotId id = static_cast<SlotId>(slot);
    app.host.load(app.st.slots, id, path);
    if (!path.empty() && !app.st.slots[id].loaded)
      *failures += "\n" + path + "\n" + app.host.last_load_error() + "\n";
  };
  h.load_language = [&app](const std::string& path) {
    load_language_file(path, app.window, app.st.texts);
  };
  return h;
}

// Reads a settings file with the engine paused (it loads drivers). Drivers
// that do not load are told in one message box naming the settings file
// and the loader's reasons; their slots are left without a driver, and
// the title and the graph are redrawn to show it.
void read_settings_of(App& app, const std::string& path) {
  std::string failures;
  {
    EnginePause pause(app.engine);
    read_settings(path, fields_of(app.st), hooks_of(app, &failures));
  }
  if (failures.empty()) return;
  ProgramState& st = app.st;
  if (!st.slots[SLOT_P].in_use()) {
    st.title = "Dravilo";
    app.window.set_title(st.title);
  }
  redraw_graph(app);
  app.dialogs.message_box(default_item_label(CMD_LOAD_SETTINGS),
                          "Pilote non chargé, lu dans " + path + " :\n" + failures);
}

// 14: the dialog title is the item's French label, whatever the menu shows.
void load_settings_command(App& app) {
  const std::string path = app.dialogs.open_file(default_item_label(CMD_LOAD_SETTINGS), kSettingsFilter);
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
    app.dialogs.message_box(title, "Impossible d'enregistrer les réglages dans\n" + path +
                                       "\n" + error);
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add(CMD_LOAD_SETTINGS, load_settings_command);
  table.add(CMD_SAVE_SETTINGS, save_settings_command);
}

// Start-up: the graph is not redrawn here; the scale read shows at the next
// redraw.
void read_auto_settings(App& app) { read_settings_of(app, kAutoSettingsFile); }

}  // namespace dravilo
