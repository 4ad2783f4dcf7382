// Class mode, the station's side (see app/class_station.h).
#include "app/class_station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "app/cmd_journal.h"
#include "app/messages.h"
#include "store/journal.h"

#if DRAVILO_CLASS_STATION
#include "class/publisher.h"
#endif

namespace dravilo {

// Keeps the program linked to a class's broker as a station and publishes its measurements there.
// class_station_tick compares the settings with the station held in ProgramState and builds,
// replaces or drops it; the two commands change the settings and apply them at once. The station
// reads its password from a file, then listens to the data feed and turns begins, points and ends
// into messages for its publisher. Runs to be sent again are read back from the journal, so the
// journal has to outlive the station.
bool write_class_password(const std::string& path, const std::string& password,
                          std::string* error) {
  // A temporary file made 0600 from the start, then renamed over the
  // target: the password is never readable by others, not even briefly.
  const std::string tmp = path + ".tmp";
  // Its folder is made private to its user when it is made here (the data
  // folder of a first start).
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    // Creates the parents one by one: "/a/b" tries "/", then "/a", and the call after the loop
    // makes "/a/b". Results are ignored because most folders exist already, and those keep their
    // mode; a folder that is really absent shows up as a failed open below.
    for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1))
      ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
  }
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if the name exists, hence the unlink just before: the file is new,
  // so 0600 applies from its creation, and a link left under that name is not followed.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  auto fail = [&](int err) {
    if (error) *error = std::strerror(err);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  if (fd < 0) return fail(errno);
  const std::string data = password + "\n";
  if (::write(fd, data.data(), data.size()) != ssize_t(data.size())) return fail(errno ? errno : EIO);
  // The data is flushed before the rename, so that after a crash the target does not name a file
  // whose content never reached the disk.
  if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) return fail(errno);
  // From here on fail() must not be used: it would close fd a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    if (error) *error = std::strerror(err);
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    if (error) *error = std::strerror(err);
    return false;
  }
  return true;
}

std::string read_class_password(const std::string& path) {
  if (path.empty()) return "";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  // One byte more than the longest file accepted: a read that fills all 1025 bytes means the file
  // is too long, and it is refused rather than cut. 1024 bytes, line end included, still pass.
  char buf[1025];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0 || size_t(n) >= sizeof buf) return "";
  std::string p(buf, size_t(n));
  // Takes off one line end, "\n" or "\r\n"; spaces and further empty lines stay part of the
  // password.
  if (!p.empty() && p.back() == '\n') p.pop_back();
  if (!p.empty() && p.back() == '\r') p.pop_back();
  return p;
}

std::string class_account(const std::string& account, const std::string& station,
                          const std::string& machine) {
  if (!account.empty()) return account;
  for (const std::string& name : {station, machine}) {
    // Finds the last group of digits: "salle2-pc10" gives poste10, not poste2. The number stays
    // text, so its length cannot overflow anything, and the zero skipping stops at the last digit,
    // so "pc-00" gives poste0.
    size_t end = name.find_last_of("0123456789");
    if (end == std::string::npos) continue;
    size_t begin = end;
    while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
    while (begin < end && name[begin] == '0') ++begin;  // "labo-07" is poste7
    return "poste" + name.substr(begin, end - begin + 1);
  }
  return "";
}

#if DRAVILO_CLASS_STATION

namespace {

std::string machine_name() {
  // Zero-filled and one byte longer than what gethostname may write, so a name cut at the limit
  // still ends with a zero.
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string station_name(const ClassStationSettings& s) {
  return s.station.empty() ? machine_name() : s.station;
}

// Compares the password file's path, not its content: a new password in the same file does not
// make the tick join again, which is why join_command calls join itself.
bool same_settings(const ClassStationSettings& a, const ClassStationSettings& b) {
  return a.host == b.host && a.port == b.port && a.cls == b.cls && a.station == b.station &&
         a.account == b.account && a.password_file == b.password_file;
}

// The password file the join dialog writes when the settings name none:
// beside the journal, in the user's own data folder.
std::string default_password_file(const std::string& cls) {
  // Without a data folder the name stands alone, relative to the working directory.
  const std::string folder = Journal::default_folder();
  const std::string name = "classe-" + cls + ".mdp";
  return folder.empty() ? name : folder + "/" + name;
}

const char* const kListName[3] = {"P", "A", "S"};

}  // namespace

using classroom::LinkStatus;

// The station joined: its publisher and outbox state, subscribed to the
// feed for as long as it lives.
class ClassStation : public FeedSubscriber {
 public:
  ClassStation(App& app, const ClassStationSettings& s) : st_(app.st), settings_(s) {
    classroom::BrokerConfig c;
    c.host = s.host;
    c.port = s.port;
    c.cls = s.cls;
    c.account = class_account(s.account, s.station, machine_name());
    c.password = read_class_password(s.password_file);
    // The outbox state lies in the journal's folder. Without a journal outbox_ stays null, and
    // load_stored has nothing to send again.
    if (st_.journal) {
      const std::string& j = st_.journal->reading_path();
      const size_t slash = j.rfind('/');
      outbox_ = std::make_unique<classroom::OutboxState>(
          (slash == std::string::npos ? std::string() : j.substr(0, slash + 1)) +
          classroom::OutboxState::kFileName);
    }
    Journal* journal = st_.journal;
    pub_ = std::make_unique<classroom::Publisher>(
        c, station_name(s), outbox_.get(),
        [journal](const classroom::SentRun& r, classroom::StoredRun* out) {
          return load_stored(journal, r, out);
        });
    // A run already measuring is published from its start, not sent again
    // from the journal.
    const FeedBegin& b = st_.feed.current();
    // Decided once, before subscribing, so that the begin and the points already in the lists are
    // published by hand exactly when the feed's own begin was missed.
    const bool live = st_.feed.open() && published(b.origin);
    // Started in a thread of its own: resolving the broker's name may wait
    // on the network. What is published meanwhile waits in the publisher.
    if (live) lists_begun(b);
    // The thread gets its own copy of run_ and a plain pointer to the publisher, so it never
    // touches members the feed callbacks change. lists_begun has to come first, as it sets the
    // run_ copied here.
    starter_ = std::thread([p = pub_.get(), run = run_] { p->start(run); });
    st_.feed.subscribe(this, FeedOrder::class_mode);
    if (live) {
      // One batch for all that was measured before the join: with 300 points in P it starts at 0
      // and counts 300. Later batches come through the feed.
      FeedBatch all;
      all.first = {{0, 0, 0}};
      for (int l = 0; l < 3; ++l) all.count[size_t(l)] = st_.lists[l].size();
      points_added(all);
    }
  }
  // A run still open is not ended here: what the broker did not
  // acknowledge of it is sent again from the journal at the next join.
  ~ClassStation() override {
    // Unsubscribing comes first, so that no feed call reaches a station being destroyed. The
    // thread is joined before the members go because it uses pub_; this waits until start()
    // returns.
    st_.feed.unsubscribe(this);
    starter_.join();
  }

  const ClassStationSettings& settings() const { return settings_; }
  LinkStatus status() const { return pub_->status(); }

  void lists_begun(const FeedBegin& b) override {
    // Cleared before the origin is checked: for lists that are not published run_ stays empty, and
    // points_added and lists_ended then ignore them.
    run_.clear();
    if (!published(b.origin)) return;
    begin_ = b;
    // The run's id is its start, which the begin tells too; two runs begun
    // in the same millisecond get two.
    const int64_t start = std::max(b.setup.start_ms, last_start_ + 1);
    last_start_ = start;
    run_ = "r" + std::to_string(start);
    columns_.clear();
    classroom::RunBegin rb;
    rb.kind = b.origin == FeedOrigin::run ? "acquisition" : "rapide";
    rb.interval_s = b.setup.interval_s;
    rb.start_ms = start;
    for (int l = 0; l < 3; ++l) {
      // P is always a column, as the other lists are aligned on its points; A and S only when in
      // use. columns_ remembers which list each column came from: with P and S in use, column 1 is
      // list S.
      if (l != LIST_P && !b.setup.slot[l].in_use) continue;
      columns_.push_back(l);
      rb.columns.push_back({column_name(l, b.setup.slot[l].channel_name), b.quantities[size_t(l)].unit});
    }
    const bool run = b.origin == FeedOrigin::run;
    // A fast capture has no journal start yet, so 0 is given; load_stored refuses a run with 0,
    // and lists_ended supplies the real start.
    pub_->begin(run_, rb, int(run ? RunKind::run : RunKind::fast_capture), run ? b.setup.start_ms : 0);
  }

  void points_added(const FeedBatch& batch) override {
    if (run_.empty() || batch.count[LIST_P] == 0) return;
    classroom::RunPoints p;
    p.first = batch.first[LIST_P];
    const PointList& P = st_.lists[LIST_P];
    // The count comes from the batch but is cut at the list's present size, so a batch announcing
    // more than P holds cannot read past its end.
    for (size_t i = p.first; i < p.first + batch.count[LIST_P] && i < P.size(); ++i)
      p.t.push_back(P[i].t);
    p.y.resize(columns_.size());
    // Each column gets as many values as there are times. If P has 10 points and A only 8, a batch
    // from 0 sends NaN for A at 8 and 9.
    for (size_t c = 0; c < columns_.size(); ++c) {
      const PointList& L = st_.lists[columns_[c]];
      for (size_t i = p.first; i < p.first + p.t.size(); ++i)
        p.y[c].push_back(i < L.size() ? L[i].y : std::nan(""));
    }
    pub_->points(run_, p);
  }

  void lists_ended(FeedEnd why) override {
    if (run_.empty()) return;
    static const char* const kReason[4] = {"complete", "stopped", "full", "lost"};
    classroom::RunEnd e;
    // The reason is picked by position, so this array has to follow the order of FeedEnd; the mask
    // keeps the index within its four entries.
    e.reason = kReason[int(why) & 3];
    e.count = st_.lists[LIST_P].size();
    // A fast capture is journaled at its end, with that time as its start.
    const int64_t journal_start =
        begin_.origin == FeedOrigin::run ? begin_.setup.start_ms : st_.lists_start_ms;
    pub_->end(run_, e, journal_start);
    run_.clear();
  }

  // The live state, once a second.
  void publish_state(App& app) {
    classroom::StationState s;
    s.name = station_name(settings_);
    s.status = st_.run.running || st_.fast.running ? classroom::StationStatus::measuring
                                                    : classroom::StationStatus::stopped;
    s.time_ms = unix_time_ms();
    if (st_.slots[SLOT_P].in_use()) {
      const double y[3] = {st_.run.yp, st_.run.ya, st_.run.ys};
      for (int l = 0; l < 3; ++l) {
        if (l != LIST_P && !st_.slots[SlotId(l)].in_use()) continue;
        // With an engine the channel names are those it holds; otherwise the host is asked for the
        // slot's channel.
        const std::string channel = app.engine ? app.engine->texts().input_name[l]
                                               : app.host.input_name(st_.slots, SlotId(l),
                                                                     st_.slots[SlotId(l)].channel);
        // A quantity in use that is not answering keeps its place in the message, with NaN as its
        // value.
        s.values.push_back({column_name(l, channel), st_.quantities[size_t(l)].unit,
                            st_.run.answering[l] ? y[l] : std::nan("")});
      }
    }
    pub_->state(s);
  }

  // Far enough in the past for the first tick to publish at once; half the minimum, because
  // subtracting INT64_MIN itself from the clock would overflow.
  int64_t last_state_ms = INT64_MIN / 2;
  std::string shown_note;

 private:
  static bool published(FeedOrigin o) {
    return o == FeedOrigin::run || o == FeedOrigin::fast_capture;
  }
  // "P" and channel "EA0" give "P : EA0"; an empty channel gives "P". Live values, begins and
  // stored runs all use it, so their column names are built alike.
  static std::string column_name(int l, const std::string& channel) {
    return channel.empty() ? kListName[l] : std::string(kListName[l]) + " : " + channel;
  }
  // A run of the journal, as class messages: the journal's run with the
  // outbox state's start and kind; its begin's start is the run's id.
  static bool load_stored(Journal* journal, const classroom::SentRun& r,
                          classroom::StoredRun* out) {
    if (!journal || r.journal_start_ms == 0) return false;
    // A run of this session that just ended may not be all on disk yet:
    // the journal commits within a second.
    RunData data;
    JournalRunInfo info;
    for (int tries = 0;; ++tries) {
      info = JournalRunInfo();
      // The first run with this start and kind is taken. The list is read anew at each try, since
      // the run may only just be getting written.
      for (const JournalRunInfo& i : journal->list_runs())
        if (!info.id && i.start_ms == r.journal_start_ms && int(i.kind) == r.kind) info = i;
      if (!info.id || !journal->load_run(info.id, data)) return false;
      // A run not marked ended has no final count to wait for. An ended one is read again until it
      // holds r.count points, or until 20 waits of 100 ms, about 2 s, have passed; then what was
      // read is sent.
      if (!r.ended || data.lists[LIST_P].size() >= r.count || tries >= 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The begin's start is the run's id.
    classroom::RunBegin& b = out->begin;
    b.kind = data.setup.kind == RunKind::run ? "acquisition" : "rapide";
    b.interval_s = data.setup.interval_s;
    // Skips the "r": "r5001" gives 5001. This can differ from the journal's start when lists_begun
    // had to move the id forward.
    b.start_ms = std::atoll(r.run.c_str() + 1);
    const PointList& P = data.lists[LIST_P];
    out->points.first = 0;
    for (const Point& p : P) out->points.t.push_back(p.t);
    for (int l = 0; l < 3; ++l) {
      if (l != LIST_P && !data.setup.slot[l].in_use) continue;
      b.columns.push_back({column_name(l, data.setup.slot[l].channel_name), ""});
      std::vector<double> y;
      // Padded with NaN to P's length, as points_added does for live points.
      for (size_t i = 0; i < P.size(); ++i)
        y.push_back(i < data.lists[l].size() ? data.lists[l][i].y : std::nan(""));
      out->points.y.push_back(std::move(y));
    }
    out->reason = info.recovered ? "lost" : "stopped";
    return true;
  }

  ProgramState& st_;
  ClassStationSettings settings_;
  // Declared before pub_, which is given a pointer to it: members are destroyed in reverse order,
  // so the publisher goes first.
  std::unique_ptr<classroom::OutboxState> outbox_;
  std::unique_ptr<classroom::Publisher> pub_;
  std::thread starter_;
  std::string run_;  // the run being published; empty: none
  int64_t last_start_ = 0;
  FeedBegin begin_;
  std::vector<int> columns_;
};

namespace {

const char* status_key(LinkStatus s) {
  switch (s) {
    case LinkStatus::linked: return "ch_classe_relie$";
    case LinkStatus::offline: return "ch_classe_hors_ligne$";
    case LinkStatus::refused: return "ch_classe_refuse$";
    default: return "ch_classe_connexion$";
  }
}

void show_note(App& app) {
  ProgramState& st = app.st;
  const std::string note = class_station_note(st);
  ClassStation* s = st.class_station.get();
  const std::string& shown = s ? s->shown_note : std::string();
  // Called at every tick of a joined station, so an unchanged note returns before the title is
  // touched. With no station the note is empty and the plain title is put back.
  if (s && note == shown) return;
  if (s) s->shown_note = note;
  // The acquisition's title, refreshed every second, carries the note
  // itself; without it, the note joins the title as it is.
  if (!st.slots[SLOT_P].loaded && !st.fast.running)
    app.window.set_title(note.empty() ? st.title : st.title + "   " + note);
}

void leave(App& app) {
  // The tick calls leave whenever the settings name no class; the title is restored only on the
  // call that really ended a station.
  const bool was = app.st.class_station != nullptr;
  app.st.class_station.reset();
  if (was) show_note(app);
}

void join(App& app) {
  ProgramState& st = app.st;
  // The old station is destroyed before the new one is built. A plain assignment would build
  // first, and two stations would share the feed and the outbox file for a moment.
  st.class_station.reset();
  st.class_station = std::make_shared<ClassStation>(app, st.class_station_settings);
  show_note(app);
}

}  // namespace

void class_station_tick(App& app) {
  ProgramState& st = app.st;
  const ClassStationSettings& want = st.class_station_settings;
  if (!want.joined()) {
    leave(app);
    return;
  }
  if (!st.class_station || !same_settings(st.class_station->settings(), want)) join(app);
  ClassStation& s = *st.class_station;
  const int64_t now = app.clock.monotonic_ms();
  if (now - s.last_state_ms >= 1000) {
    s.last_state_ms = now;
    s.publish_state(app);
  }
  show_note(app);
}

std::string class_station_note(const ProgramState& st) {
  if (!st.class_station) return "";
  return say(st.texts, "ch_classe_etat$",
             {{"classe", st.class_station->settings().cls},
              {"etat", st.texts.get(status_key(st.class_station->status()))}});
}

// The settings are left alone, so a tick after this would join again.
void stop_class_station(ProgramState& st) { st.class_station.reset(); }

namespace {

void join_command(App& app) {
  ProgramState& st = app.st;
  const UiTexts& t = st.texts;
  const std::string title = t.get("ch_classe_titre$");
  // Works on a copy: cancelling the form, or failing to write the password, leaves the settings
  // and the current link as they were.
  ClassStationSettings s = st.class_station_settings;
  std::vector<FormField> f = {
      {t.get("ch_classe_serveur$"), s.host.empty() ? "127.0.0.1" : s.host, false},
      {t.get("ch_classe_port$"), std::to_string(s.port), false},
      {t.get("ch_classe_nom$"), s.cls, false},
      {t.get("ch_classe_poste$"), s.station.empty() ? machine_name() : s.station, false},
      {t.get("ch_classe_compte$"), class_account(s.account, s.station, machine_name()), false},
      {t.get("ch_classe_mot_de_passe$"), read_class_password(s.password_file), true},
  };
  // f keeps what was typed, so after a message the form comes back with the same entries.
  for (;;) {
    if (!app.dialogs.form(title, f)) return;
    s.host = f[0].value;
    s.cls = f[2].value;
    s.station = f[3].value;
    // An account equal to the derived one is stored as empty, so it goes on following the
    // station's name: "poste3" typed for "Binôme 3" is stored as "", while "prof2" is kept.
    const std::string derived = class_account("", s.station, machine_name());
    s.account = f[4].value == derived ? "" : f[4].value;
    const std::string account = class_account(s.account, s.station, machine_name());
    char* end = nullptr;
    // end stops at the first character that is not part of the number, so "1883x" is refused; a
    // number too large for long comes back as its limit and fails the range check.
    const long port = std::strtol(f[1].value.c_str(), &end, 10);
    if (s.host.empty()) {
      app.dialogs.message_box(title, t.get("ch_classe_serveur_vide$"));
    } else if (f[1].value.empty() || *end || port < 1 || port > 65535) {
      app.dialogs.message_box(title, t.get("ch_classe_port_invalide$"));
    } else if (!classroom::topic_safe(s.cls) || !classroom::topic_safe(account)) {
      app.dialogs.message_box(title, t.get("ch_classe_nom_invalide$"));
    } else {
      s.port = int32_t(port);
      break;
    }
  }
  // Done after the loop, when the class name that goes into the file name has passed topic_safe. A
  // file already named by the settings is written over.
  if (s.password_file.empty()) s.password_file = default_password_file(s.cls);
  std::string error;
  // Has to succeed before the join: the station's constructor reads the password back from this
  // file.
  if (!write_class_password(s.password_file, f[5].value, &error)) {
    app.dialogs.message_box(title, say(t, "ch_classe_mdp_erreur$",
                                       {{"fichier", s.password_file}, {"raison", error}}));
    return;
  }
  st.class_station_settings = s;
  join(app);  // again, also with the same settings: the password may be new
}

void leave_command(App& app) {
  // Cleared before leaving; with the old settings in place the next tick would join the class
  // again.
  app.st.class_station_settings = ClassStationSettings();
  leave(app);
}

}  // namespace

void register_class_station_commands(CommandTable& table) {
  table.add(CMD_JOIN_CLASS, join_command);
  table.add(CMD_LEAVE_CLASS, leave_command);
}

#else

void register_class_station_commands(CommandTable& table) {
  auto absent = [](App& app) {
    app.dialogs.message_box(app.st.texts.get("ch_classe_titre$"),
                            app.st.texts.get("ch_classe_absente$"));
  };
  table.add(CMD_JOIN_CLASS, absent);
  table.add(CMD_LEAVE_CLASS, absent);
}

// Same functions as in the other build, so callers need no condition of their own; here the
// settings may name a class without anything being joined.
void class_station_tick(App&) {}
std::string class_station_note(const ProgramState&) { return ""; }
void stop_class_station(ProgramState& st) { st.class_station.reset(); }

#endif

}  // namespace dravilo
