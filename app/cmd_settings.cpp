// Commands 14 and 15 (load and save settings) and the automatic settings
// file read at start-up. The settings library gets the live fields of the
// program state and two loaders: drivers through the host, language files
// onto the main window's menu bar.
#include <memory>
#include <vector>

#include "app/cmd_journal.h"
#include "app/cmd_spectrum.h"
#include "app/commands.h"
#include "app/messages.h"
#include "app/kept_answers.h"
#include "settings/driver_trust.h"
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
  f.result_panel = &st.result_panel.on;  // the result panel
  f.fast = &st.fast_settings;
  f.live_view_port = &st.live_view_port;
  f.class_station = &st.class_station_settings;  // class mode, the station
  return f;
}

// What reading one settings text leaves to tell: each driver that did not
// load (its path, then the reason) and the language files refused.
struct SettingsReport {
  std::vector<std::string> failures;
  std::string notes;
  // Once the user refused one library of this file, the file's other
  // libraries outside the trusted folders are refused without asking again.
  bool refused_once = false;
};

// The most drivers the message lists one by one.
constexpr size_t kFailuresListed = 10;

std::string folder_of_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Asks whether the library at `path`, outside the trusted folders, may be
// loaded for the file `from_file`, unless the user asked for the answer to
// be kept for these very files (kept_answers.h). A kept answer that cannot
// be written is told in the report's notes.
bool user_allows(App& app, const std::string& path, const std::string& from_file,
                 const std::string& title, SettingsReport* report) {
  const KeptAnswers kept;
  const KeptAnswers::Answer earlier = kept.find(from_file, path);
  if (earlier != KeptAnswers::none) return earlier == KeptAnswers::allowed;
  const UiTexts& t = app.st.texts;
  const std::string text = say(t, "ch_pilote_hors_confiance$",
                               {{"bibliotheque", base_of_path(path)},
                                {"dossier", folder_of_path(path)},
                                {"fichier", from_file}});
  bool remember = false;
  const bool yes = app.dialogs.confirm_remember(title, text, t.get("ch_charger_bibliotheque$"),
                                                t.get("ch_ne_pas_charger$"),
                                                t.get("ch_retenir_reponse_fichier$"), &remember);
  std::string why;
  if (remember && !kept.keep(from_file, path, yes, &why))
    report->notes += (report->notes.empty() ? "" : "\n") +
                     say(t, "ch_reponse_non_retenue$", {{"fichier", kept.file()}, {"raison", why}});
  return yes;
}

// Driver paths go through place_of_driver: a library in a trusted folder
// loads as before, a missing one is looked for by its name in the trusted
// folders (never beside `from_file`), and one that exists anywhere else is
// loaded only when the user says so. The slot keeps the path as the file
// stores it. A language file of an "f_lng" line changes texts only; one
// that is not a regular file or is too large is told and not read.
SettingsHooks hooks_of(App& app, SettingsReport* report, const std::string& from_file,
                       const std::string& title) {
  SettingsHooks h;
  auto folders = std::make_shared<std::vector<std::string>>(trusted_driver_folders());
  h.load_driver = [&app, report, from_file, title, folders](int slot, const std::string& path) {
    const SlotId id = static_cast<SlotId>(slot);
    const DriverPlace place = place_of_driver(path, *folders);
    bool refused = false;
    if (place.kind == DriverPlace::untrusted)
      refused = report->refused_once || !user_allows(app, place.path, from_file, title, report);
    if (refused) {
      report->refused_once = true;
      app.host.load(app.st.slots, id, "");
    } else {
      app.host.load(app.st.slots, id, place.path);
    }
    app.st.slots[id].driver_file = path;
    if (!path.empty() && !app.st.slots[id].loaded)
      report->failures.push_back(
          path + "\n" + (refused ? app.st.texts.get("ch_pilote_refuse$") : app.host.last_load_error()));
  };
  h.load_language = [&app, report](const std::string& path) {
    ReadResult why = ReadResult::ok;
    load_language_file(path, app.window, app.st.texts, &why);
    const std::string refusal = refused_file_text(app.st.texts, why, path);
    if (!refusal.empty()) report->notes += (report->notes.empty() ? "" : "\n") + refusal;
  };
  return h;
}

// After settings were read (from a settings file or a lesson): "Affichage
// lisible" shows in the menu and the graph, and drivers that did not load
// are told in one message box naming the file and the loader's reasons;
// their slots are left without a driver, and the title and the graph are
// redrawn to show it.
void after_settings(App& app, const std::string& path, const SettingsReport& report,
                    const std::string& title, bool was_readable) {
  ProgramState& st = app.st;
  app.window.set_item_checked(CMD_READABLE, st.analysis.readable);
  app.window.set_item_checked(CMD_RESULT_PANEL, st.result_panel.on);  // the result panel
  if (!report.notes.empty()) app.dialogs.message_box(title, report.notes);
  if (report.failures.empty()) {
    // (the result panel turned off under a picture that had it, or on:
    // redrawn too)
    if (st.analysis.readable != was_readable || st.result_panel.on != st.result_panel.in_use)
      st.feed.view_changed();
    return;
  }
  if (!st.slots[SLOT_P].in_use()) {
    st.title = "Dravilo";
    app.window.set_title(st.title);
  }
  st.feed.view_changed();
  // A file may name thousands of drivers: the box lists the first ones.
  std::string failures;
  for (size_t i = 0; i < report.failures.size() && i < kFailuresListed; ++i)
    failures += "\n" + report.failures[i] + "\n";
  if (report.failures.size() > kFailuresListed)
    failures += "\n" + say(st.texts, "ch_pilotes_autres$",
                           {{"n", std::to_string(report.failures.size() - kFailuresListed)}}) +
                "\n";
  app.dialogs.error_box(
      title, say(st.texts, "ch_pilote_non_charge$", {{"fichier", path}}) + "\n" + failures);
}

// Reads a settings file with the engine paused (it loads drivers). Its
// class keys would send this station's runs to the broker they name: the
// automatic settings file (put there by whoever set the room up) joins at
// once; a file the user picks joins only once the user says so, naming
// the broker and the class.
void read_settings_of(App& app, const std::string& path, bool automatic = false) {
  SettingsReport report;
  const bool was_readable = app.st.analysis.readable;
  const std::string title = default_item_label(CMD_LOAD_SETTINGS);
  ReadResult why = ReadResult::ok;
  ClassStationSettings asked = app.st.class_station_settings;
  {
    EnginePause pause(app.engine);
    SettingsFields fields = fields_of(app.st);
    fields.class_station = &asked;
    read_settings(path, fields, hooks_of(app, &report, path, title), &why);
  }
  const ClassStationSettings& now = app.st.class_station_settings;
  const bool changes = asked.host != now.host || asked.port != now.port || asked.cls != now.cls ||
                       asked.station != now.station || asked.account != now.account ||
                       asked.password_file != now.password_file;
  if (changes && (automatic || !asked.joined() ||
                  app.dialogs.confirm(title,
                                      say(app.st.texts, "ch_classe_fichier_relie$",
                                          {{"fichier", path},
                                           {"classe", asked.cls},
                                           {"serveur", asked.host + ":" + std::to_string(asked.port)}}),
                                      app.st.texts.get("ch_classe_fichier_oui$"),
                                      app.st.texts.get("ch_classe_fichier_non$"))))
    app.st.class_station_settings = asked;
  const std::string refusal = refused_file_text(app.st.texts, why, path);
  if (!refusal.empty()) report.notes = refusal + (report.notes.empty() ? "" : "\n") + report.notes;
  after_settings(app, path, report, title, was_readable);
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
  leave_spectrum(app);  // a spectrum shown: the scale saved is that of the lists
  const std::string title = default_item_label(CMD_SAVE_SETTINGS);
  const std::string path = app.dialogs.save_file(title, kSettingsFilter);
  if (path.empty()) return;
  std::string error;
  if (!write_settings_file(path, fields_of(app.st), &error))
    app.dialogs.error_box(title, app.st.texts.get("ch_reglages_non_enregistres$") + "\n" +
                                       path + "\n" + error);
}

}  // namespace

std::string current_settings_text(App& app) { return settings_text(fields_of(app.st)); }

void apply_settings_of(App& app, const std::string& text, const std::string& from_file,
                       const std::string& title) {
  SettingsReport report;
  const bool was_readable = app.st.analysis.readable;
  {
    EnginePause pause(app.engine);
    // A lesson travels between pupils: its settings never join a class.
    SettingsFields fields = fields_of(app.st);
    fields.class_station = nullptr;
    apply_settings_text(text, fields, hooks_of(app, &report, from_file, title));
  }
  after_settings(app, from_file, report, title, was_readable);
}

void register_settings_commands(CommandTable& table) {
  table.add(CMD_LOAD_SETTINGS, load_settings_command);
  table.add(CMD_SAVE_SETTINGS, save_settings_command);
}

// Start-up, after the first draw: a scale the file sets is drawn at once
// (the first picture showed the start scale until the next redraw);
// without one the picture stays as drawn.
void read_auto_settings(App& app) {
  const UserScale before = app.st.scale;
  read_settings_of(app, kAutoSettingsFile, true);
  const UserScale& s = app.st.scale;
  if (s.minx != before.minx || s.maxx != before.maxx || s.miny != before.miny ||
      s.maxy != before.maxy)
    redraw_graph(app);
}

}  // namespace dravilo
