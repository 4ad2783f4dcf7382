// The settings file (".cfg"): the user's set-up of the four slots, the user
// scale and the experiment settings as eighteen "key=value" lines, written
// by save and applied line by line when read, loading drivers and language
// files as their lines come.
//
// This library knows nothing of the driver host or of the window: the
// caller hands it the fields to read and write (SettingsFields) and the two
// loaders (SettingsHooks).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/types.h"
#include "settings/key_lines.h"

namespace dravilo {

// The last values of the "Acquisition rapide" dialog. They are saved after
// the eighteen lines, each key only when its value differs from the start
// value below, so that a set-up that never used fast acquisition saves
// the same bytes as before it existed.
struct FastCaptureSettings {
  double interval_ms = 10.0;        // "Intervalle (ms)"
  int32_t count = 500;              // "Nombre de points"
  int32_t trigger = 0;              // "Déclenchement": 0 aucun, 1 montant, 2 descendant
  double level = 0.0;               // "Seuil", in the units of slot P's formula
  double pretrigger_percent = 10.0; // "Avant le déclenchement (%)"
  // "Sortie au déclenchement": a binary output of slot P's driver (its
  // number) set to `output_level` at the trigger sample, -1 "aucune". One
  // key, "acqrapide_sortie=<output>,<level>", written only with an output.
  int32_t trigger_output = -1;
  int32_t output_level = 1;         // 0 or 1
};

// The most binary outputs the dialog offers (as many names as a channel
// list asks for); an output number read from a file must be below it.
constexpr int32_t kMaxTriggerOutputs = 256;

// Reads "<output>,<level>" (or "<output>" alone, the level kept; "-1" for
// none): whole decimal numbers, blanks around them allowed, the output
// -1 .. kMaxTriggerOutputs - 1 and the level 0 or 1. False for anything
// else, and then nothing is written.
bool parse_trigger_output(const std::string& value, int32_t* output, int32_t* level);

// Slot order of the file: P, A, S, SA (the same numbers as SlotId).
constexpr int kSettingsSlots = 4;

// The live fields a settings file reads and writes. Every pointer must be
// set; nothing is owned.
struct SettingsFields {
  struct SlotFields {
    std::string* driver_file;
    int32_t* channel;
    std::string* formula;
    // The unit of the slot's values ("unite_p$"... after the other later
    // keys, written only when not empty); nullptr leaves it out.
    std::string* unit = nullptr;
  };
  SlotFields slot[kSettingsSlots];
  UserScale* scale;
  int16_t* interval;    // whole seconds between points
  int16_t* max_points;
  // "Affichage lisible": the "affichage_lisible=1" line after the eighteen,
  // written only when on; nullptr leaves it out of reading and writing.
  bool* readable = nullptr;
  // Optional: the fast capture's values (keys "acqrapide_..."); null
  // leaves them out of the file and ignores them when read.
  FastCaptureSettings* fast = nullptr;
  // Optional: the live view's port, "vue_en_direct_port=<port>", written
  // only when it is not kDefaultLiveViewPort; a value read outside
  // 1 .. 65535 is ignored.
  int32_t* live_view_port = nullptr;
  // Class mode, the station's link to the class (see ClassStationSettings).
  struct ClassStationSettings* class_station = nullptr;
};

constexpr int32_t kDefaultLiveViewPort = 8765;

// Class mode, a station's link to the class's broker ("Relier à la
// classe…"): one line per field that is set, after every other line, so
// that one settings file copied to every station's dravilo-auto.cfg
// configures a whole room. The class's password is not here: the file
// named by "classe_mot_de_passe_fichier" holds it (readable only by its
// user).
constexpr int32_t kDefaultClassPort = 1883;
struct ClassStationSettings {
  std::string host;           // "classe_serveur": the broker's address
  int32_t port = kDefaultClassPort;  // "classe_port", 1 .. 65535
  std::string cls;            // "classe_nom": the class's name
  std::string station;        // "classe_poste": the station's name, "Binôme 3"
  std::string account;        // "classe_compte": its broker account, "poste3"
  std::string password_file;  // "classe_mot_de_passe_fichier"
  // The station is joined when the broker and the class are named.
  bool joined() const { return !host.empty() && !cls.empty(); }
};

struct SettingsHooks {
  // Loads the driver of slot 0..3 from `path` (also when it is empty).
  std::function<void(int slot, const std::string& path)> load_driver;
  // Loads a language file (an "f_lng" line).
  std::function<void(const std::string& path)> load_language;
};

// Applies every line of a settings file held in memory, in file order; the
// first lines are read one byte per character until a marker switches.
void apply_settings_text(const std::string& bytes, const SettingsFields& fields,
                         const SettingsHooks& hooks);

// Reads the settings file at `path` and applies it. A file that cannot be
// opened, is not a regular file or is larger than kKeyFileMaxBytes changes
// nothing; returns whether it was read, and `result` (when given) why not.
bool read_settings(const std::string& path, const SettingsFields& fields,
                   const SettingsHooks& hooks, ReadResult* result = nullptr);

// The text save writes: a "#QL_UTF8" line, so that non-ASCII driver paths
// and formulas read back as written, then the eighteen lines in their fixed
// order, each ended by a line feed; then the lines of the later settings
// (the readable display, the fast capture's values) that differ from their
// start values.
std::string settings_text(const SettingsFields& fields);

// Writes settings_text to `path` through a temporary file and a rename, so
// that a failed save leaves the previous file whole. On failure `error`
// receives the reason.
bool write_settings_file(const std::string& path, const SettingsFields& fields,
                         std::string* error);

}  // namespace dravilo
