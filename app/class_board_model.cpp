/*
 * Prepares what the teacher sees of a class: the connection settings and password, the station
 * tiles, the rows of runs and the page's JSON. TeacherSession::poll applies the link's messages to
 * the board, and the display functions only read that board. What read_teacher_password finds in a
 * room's file replaces values in the settings, so it has to run after teacher_settings_of.
 * keep_station_run is the one path from the board into the program's own state: it copies a
 * station's run among the kept runs.
 */
#include "app/class_board_model.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "analysis/readout_texts.h"
#include "app/quantity_names.h"
#include "base/read_file.h"

namespace dravilo {

using classroom::BoardRun;
using classroom::BoardStation;
using classroom::ClassBoard;
using classroom::StationStatus;

namespace {

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The lines of a small text file, blanks at either end dropped.
std::vector<std::string> trimmed_lines(const std::string& text) {
  // A blank line inside the text gives an empty string, while a final newline adds no extra line.
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(trimmed(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

bool whole_number(const std::string& s, int lo, int hi, int* out) {
  const std::string t = trimmed(s);
  // At most nine digits, so that stoi cannot overflow an int; a sign is refused by the digit test.
  if (t.empty() || t.size() > 9) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  const int v = std::stoi(t);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

const char* state_key(StationStatus s) {
  switch (s) {
    case StationStatus::measuring: return "ch_vd_classe_mesure$";
    case StationStatus::offline: return "ch_vd_classe_hors_ligne$";
    default: return "ch_vd_classe_arretee$";
  }
}

}  // namespace

// A blank host, or a class or account that topic_safe refuses, leaves the default of
// TeacherSettings in place; the port is taken as it is.
TeacherSettings teacher_settings_of(const ClassStationSettings& keys) {
  TeacherSettings out;
  if (!trimmed(keys.host).empty()) out.host = trimmed(keys.host);
  out.port = keys.port;
  if (classroom::topic_safe(trimmed(keys.cls))) out.cls = trimmed(keys.cls);
  if (classroom::topic_safe(trimmed(keys.account))) out.account = trimmed(keys.account);
  out.password_file = trimmed(keys.password_file);
  return out;
}

// Takes two forms of file: a room's file, known by a complete "professeur" line, or else a file
// whose first line is the password. On failure `settings` is unchanged and `error` holds the path.
bool read_teacher_password(const std::string& path, TeacherSettings* settings,
                           std::string* password, std::string* error) {
  std::string bytes;
  if (read_regular_file(path, 64 * 1024, bytes) != ReadResult::ok) {
    *error = path;
    return false;
  }
  // The room's file: "classe NAME", "professeur : compte ACCOUNT, mot de
  // passe PASSWORD".
  const std::string account_mark = " : compte ", password_mark = ", mot de passe ";
  bool room = false;
  std::string cls, account, pw;
  for (const std::string& line : trimmed_lines(bytes)) {
    if (line.rfind("classe ", 0) == 0) cls = trimmed(line.substr(7));
    if (line.rfind("professeur", 0) == 0) {
      const size_t a = line.find(account_mark), b = line.find(password_mark);
      // The account mark contains no comma, so a password mark found after it starts at or beyond
      // its end, and the length computed below cannot wrap around. If several lines match, the
      // last one wins.
      if (a != std::string::npos && b != std::string::npos && b > a) {
        account = line.substr(a + account_mark.size(), b - a - account_mark.size());
        pw = trimmed(line.substr(b + password_mark.size()));
        room = true;
      }
    }
  }
  if (room) {
    if (!classroom::topic_safe(account) || pw.empty()) {
      *error = path;
      return false;
    }
    settings->account = account;
    if (classroom::topic_safe(cls)) settings->cls = cls;
    const size_t slash = path.rfind('/');
    // "room/acces.txt" gives "room" and a bare file name gives ".", so the broker's configuration
    // is looked for beside the password file.
    settings->room_dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string conf;
    // The port already in the settings stays when the configuration cannot be read or names no
    // valid listener.
    if (read_regular_file(settings->room_dir + "/mosquitto.conf", 64 * 1024, conf) == ReadResult::ok) {
      const int port = listener_port(conf);
      if (port > 0) settings->port = port;
    }
    *password = pw;
    return true;
  }
  // Without a newline `nl` is npos, and substr then takes the whole text.
  const size_t nl = bytes.find('\n');
  *password = trimmed(bytes.substr(0, nl));
  if (password->empty()) {
    *error = path;
    return false;
  }
  return true;
}

// Gives the first valid port, or 0 when there is none. "listener 1883 localhost" is cut at the
// space and gives 1883; a line whose port is not a number from 1 to 65535 is passed over and the
// search goes on.
int listener_port(const std::string& conf_text) {
  for (const std::string& line : trimmed_lines(conf_text)) {
    if (line.rfind("listener ", 0) != 0) continue;
    std::string rest = trimmed(line.substr(9));
    rest = rest.substr(0, rest.find(' '));
    int port = 0;
    if (whole_number(rest, 1, 65535, &port)) return port;
  }
  return 0;
}

std::string live_value_text(const classroom::LiveValue& v) {
  std::string out = v.name + " = ";
  // A value that is not finite shows a dash and no unit.
  if (!std::isfinite(v.value)) return out + "—";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v.value);
  out += buf;
  if (!v.unit.empty()) out += " " + v.unit;
  return out;
}

std::vector<StationTile> station_tiles(const ClassBoard& board, const UiTexts& texts,
                                       size_t max_points) {
  std::vector<StationTile> out;
  for (const std::string& account : classroom::station_order(board)) {
    // The dereference relies on station_order naming only accounts that this board holds.
    const BoardStation& s = *board.station(account);
    StationTile t;
    t.account = account;
    t.known_state = s.has_state;
    t.name = s.has_state && !s.state.name.empty() ? s.state.name : account;
    // Before a station's first state this is only a filler: known_state is false and no state text
    // is set, so the tile need not claim that the station stopped.
    t.status = s.has_state ? s.state.status : StationStatus::stopped;
    if (s.has_state) t.state_text = texts.get(state_key(t.status));
    for (const classroom::LiveValue& v : s.state.values) t.values.push_back(live_value_text(v));
    t.runs = s.run_order.size();
    if (const std::string* id = classroom::last_run_of(s)) {
      const BoardRun& r = s.runs.at(*id);
      t.run = *id;
      t.points = r.t.size();
      if (!r.begin.columns.empty()) {
        const classroom::Column& c = r.begin.columns[0];
        t.curve_label = c.unit.empty() ? c.name : c.name + " (" + c.unit + ")";
      }
      // Column 0 only, the same one the label above describes.
      for (const auto& p : classroom::thin_curve(r, 0, max_points)) t.curve.push_back({p.first, p.second});
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> station_runs_newest_first(const BoardStation& s) {
  return std::vector<std::string>(s.run_order.rbegin(), s.run_order.rend());
}

namespace {

// The run's start as the time of day, "14:02:10".
std::string start_text(const BoardRun& run) {
  // Stays empty if localtime_r fails. Otherwise the time is in this computer's time zone, with the
  // milliseconds cut off.
  char when[32] = "";
  const time_t secs = time_t(run.begin.start_ms / 1000);
  struct tm tm {};
  if (localtime_r(&secs, &tm)) std::strftime(when, sizeof when, "%H:%M:%S", &tm);
  return when;
}

}  // namespace

std::string station_run_row(const BoardRun& run, const UiTexts& texts) {
  const std::string when = start_text(run);
  std::string columns;
  for (const classroom::Column& c : run.begin.columns)
    columns += (columns.empty() ? "" : ", ") + (c.unit.empty() ? c.name : c.name + " (" + c.unit + ")");
  return analysis::fill(texts.get("ch_tc_ligne_mesure$"),
                        {{"heure", when},
                         {"points", std::to_string(run.t.size())},
                         {"grandeurs", columns}});
}

void station_run_lists(const BoardRun& run, PointList lists[3]) {
  for (size_t c = 0; c < 3; ++c) {
    lists[c].clear();
    // The list was cleared first, so a run with fewer than three columns leaves the remaining
    // lists empty rather than with old points.
    if (c >= run.y.size()) continue;
    // Time and column may differ in length; only the points that have both are copied.
    const size_t n = std::min(run.t.size(), run.y[c].size());
    lists[c].reserve(n);
    for (size_t i = 0; i < n; ++i) lists[c].push_back({run.t[i], run.y[c][i]});
  }
}

analysis::KeptRuns::Result keep_station_run(ProgramState& st, const ClassBoard& board,
                                            const std::string& account, const std::string& run) {
  const BoardStation* s = board.station(account);
  const BoardRun* r = board.run(account, run);
  if (!s || !r) return analysis::KeptRuns::empty;
  // Tested before any points are copied, and told apart from the unknown station or run above,
  // which gives `empty`.
  if (st.analysis.kept.is_full()) return analysis::KeptRuns::full;
  PointList lists[3];
  station_run_lists(*r, lists);
  std::string name = s->has_state && !s->state.name.empty() ? s->state.name : account;
  // Another run of the same station kept already: this one's start tells
  // them apart in the legend.
  for (const analysis::KeptRun& k : st.analysis.kept.runs())
    if (k.name == name) {
      // "Poste 3" becomes "Poste 3 (14:02:10)". The loop must end here, since `name` no longer is
      // the name being searched for.
      name += " (" + start_text(*r) + ")";
      break;
    }
  const analysis::KeptRuns::Result res = st.analysis.kept.keep(lists, name);
  if (res != analysis::KeptRuns::kept) return res;
  // The kept run's set-up, as the station sent it: its quantities (named
  // as they were there, "P : EA0 (V)" read as "EA0 (V)") and units, its
  // kind, interval and start, for its legend, sheet and lesson entry.
  RunSetup setup;
  setup.kind = r->begin.kind == "rapide" ? RunKind::fast_capture : RunKind::run;
  setup.interval_s = r->begin.interval_s;
  setup.start_ms = r->begin.start_ms;
  for (size_t c = 0; c < 3 && c < r->begin.columns.size(); ++c) {
    const classroom::Column& col = r->begin.columns[c];
    RunSlot& slot = setup.slot[c];
    const size_t colon = col.name.find(" : ");
    // Only a prefix of one or two bytes is cut: "P : EA0" has its mark at 1 and gives "EA0",
    // whereas "Tension : U" has it at 7 and stays whole.
    slot.channel_name = colon != std::string::npos && colon <= 2 ? col.name.substr(colon + 3) : col.name;
    slot.channel = int32_t(c);
    slot.unit = col.unit;
    slot.in_use = true;
  }
  note_kept(st, setup);
  // The index is that of the last kept run, so nothing may be added or removed between keep() and
  // this call.
  st.feed.kept_added(st.analysis.kept.size() - 1);
  return res;
}

// Messages from the teacher's own account are not applied but still count in the result, so a
// count above 0 does not prove that the board changed.
size_t TeacherSession::poll() {
  std::vector<classroom::Message> got = link_.take();
  for (const classroom::Message& m : got)
    if (m.account != own_) board_.apply(m);
  return got.size();
}

// Points of each station's curve on the page: about a tile's width; the
// data of 30 stations is then about 100 KB (asked twice a second).
constexpr size_t kPageCurvePoints = 200;

std::string class_page_json(const ClassBoard& board, const UiTexts& texts,
                            const std::string& link_text) {
  nlohmann::json page_texts = nlohmann::json::object();
  for (const auto& row : UiTexts::defaults()) {
    const std::string key = row.first;
    // The keys come from the defaults but the words from `texts`, so the page follows the language
    // in use.
    if (key.rfind("ch_vd_", 0) == 0) page_texts[key] = texts.get(key);
  }
  nlohmann::json out = {{"lang", texts.get("ch_vd_langue$")},
                        {"texts", page_texts},
                        {"link", link_text}};
  // With `replace`, invalid UTF-8 in a text becomes a replacement character; the default handler
  // would throw.
  std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The stations, already JSON, in the place of the closing brace.
  text.pop_back();
  // The object always has members before this point, so the comma is valid: {"link":"x"} loses its
  // brace and continues as {"link":"x","stations":... up to the new brace. This spares parsing the
  // board's JSON again.
  return text + ",\"stations\":" + classroom::board_json(board, kPageCurvePoints) + "}";
}

}  // namespace dravilo
