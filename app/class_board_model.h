// The teacher's side of the class mode, without GTK: the link to the
// class's broker and the board it fills (TeacherSession), what the board's
// window shows of each station (station_tiles), and a station's run brought
// into the main window as a kept run (keep_station_run). The window
// (app/class_board_window.cpp) draws the tiles; the live view's /classe
// page reads the same board (class_page_json).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/curves.h"
#include "app/state.h"
#include "class/board.h"
#include "class/link.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"

namespace dravilo {

// Where the teacher's program finds the class: the settings keys of the
// class mode, as a station's (classe_serveur, classe_port, classe_nom,
// classe_compte: the broker account, classe_mot_de_passe_fichier), or a
// room's folder as dravilo-classe --init writes it.
struct TeacherSettings {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string cls;
  std::string account = "professeur";
  std::string password_file;
  std::string room_dir;  // the room's folder (mosquitto.conf), when known
};

// The teacher's settings from the class mode's keys as the settings file
// read them (ProgramState::class_station_settings): no broker named is
// this computer (127.0.0.1), no account is the teacher's ("professeur"),
// a class or account that cannot be in a topic is left out.
TeacherSettings teacher_settings_of(const ClassStationSettings& keys);

// The teacher's password from `path`: either a file holding the password
// alone (its first line, blanks trimmed) or the room's mots-de-passe.txt,
// whose teacher's line also gives the account and whose "classe" line the
// class. False with the reason when nothing usable is there.
bool read_teacher_password(const std::string& path, TeacherSettings* settings,
                           std::string* password, std::string* error);

// The first "listener" port of a mosquitto.conf text; 0 when none.
int listener_port(const std::string& conf_text);

struct StationTile {
  std::string account;
  std::string name;        // "Binôme 3" (the account until its state came)
  classroom::StationStatus status = classroom::StationStatus::stopped;
  bool known_state = false;
  std::string state_text;  // "mesure en cours", "arrêtée", "hors ligne"
  std::vector<std::string> values;  // "P : EA0 = 1.250 V"
  std::string run;         // its last run; empty: none yet
  size_t runs = 0;
  size_t points = 0;       // of the last run
  std::string curve_label; // the curve's quantity and unit, "P : EA0 (V)"
  PointList curve;         // the last run's first column, thinned
};

// The tiles of the board's stations in station order.
std::vector<StationTile> station_tiles(const classroom::ClassBoard& board, const UiTexts& texts,
                                       size_t max_points);

// A live value as a tile shows it: the name, the value with 3 decimals
// (as the program shows y), its unit; "—" for a missing value.
std::string live_value_text(const classroom::LiveValue& v);

// A station's runs, the newest first, and their rows for a list: the
// start's time of day, the kind and the number of points.
std::vector<std::string> station_runs_newest_first(const classroom::BoardStation& s);
std::string station_run_row(const classroom::BoardRun& run, const UiTexts& texts);

// The lists of a station's run as a kept run takes them: column 0 to P,
// 1 to A, 2 to S (more are left out), every point with its time.
void station_run_lists(const classroom::BoardRun& run, PointList lists[3]);

// Keeps the run beside the current lists under the station's name (with
// its start's time of day when a run of that name is kept already) and
// tells the feed; `full` when as many runs as can be are kept, `empty`
// when the run has no point yet (nothing kept).
analysis::KeptRuns::Result keep_station_run(ProgramState& st, const classroom::ClassBoard& board,
                                            const std::string& account, const std::string& run);

// The link to the class and its board. poll() hands the messages that came
// since the last call to the board on the caller's thread; the network is
// libmosquitto's own thread's. What the teacher's own account publishes
// (the teacher's program joined to the class as a station too) is left
// out: its runs are in its own window already.
class TeacherSession {
 public:
  explicit TeacherSession(const classroom::BrokerConfig& config)
      : link_(config), own_(config.account) {}
  bool start() { return link_.start(); }
  size_t poll();
  const classroom::ClassBoard& board() const { return board_; }
  classroom::LinkStatus status() const { return link_.status(); }
  // Messages refused: by the decoder, then by the board.
  uint64_t refused() const { return link_.bad_messages() + board_.refused(); }

 private:
  classroom::TeacherLink link_;
  classroom::ClassBoard board_;
  std::string own_;
};

// The /classe page's data: {"lang","texts":{every "ch_vd_" key},"link"
// (the link's state text),"stations":board_json}.
std::string class_page_json(const classroom::ClassBoard& board, const UiTexts& texts,
                            const std::string& link_text);

}  // namespace dravilo
