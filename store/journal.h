// The journal of runs: every run, its points as they are stored and its
// set-up, kept in one SQLite database in the user's data folder, so that a
// crash, a power cut, a new run or the end of the program never costs the
// measurements taken.
//
// Threads. The GUI thread hands runs and points over (begin_run, add_point,
// end_run): these calls only append to a buffer under a short lock and
// never touch the disk. A writer thread of the journal owns the database
// connection. It commits what was handed over in one transaction early
// enough for the oldest point not yet on disk to be there within a second,
// with room for a busy machine and a slow disk (so at about one commit
// every 0.75 s while points come), and at once after end_run,
// begin_run, flush and close. The database runs in WAL mode with
// synchronous=FULL: every commit waits for its WAL frames to reach the
// disk, so a committed second survives a power cut as well as a crash. (With
// NORMAL, a power cut may roll back every commit since the last
// checkpoint, far more than a second.) The fsync costs the writer thread a
// few milliseconds a second and the GUI thread nothing.
//
// Failure. When the journal cannot be opened (read-only folder, a damaged
// file, another program's file, a symbolic link, a folder of another
// user), the journal is unavailable and take_notices() gives one
// `unavailable` notice with its reason, for one message box. The program
// measures on without it, and the writer tries to open it again after a
// pause (reopen_pause_ms, doubling up to 30 s): the points handed over
// meanwhile wait in memory (as for a failed commit, below), and the first
// opening that succeeds gives a `working_again` notice and commits them.
// Only a missing data folder (neither XDG_DATA_HOME nor HOME) is final:
// every later call then does nothing.
// A commit that fails (a full disk, a non-finite number it could not
// store) is rolled back and tried again after a short pause (50 ms,
// doubling up to 2 s); meanwhile the points wait in memory, up to two
// million of them, and one `failing` notice tells it; one `working_again`
// notice follows the first commit that succeeds. When another program holds
// the journal longer than two seconds at the start, this session records
// into a file of its own beside it (`separate_file`).
//
// Rights. The folder is created 0700 and the database 0600; an existing
// folder of this user with wider rights is narrowed, one of another user
// and symbolic links (folder, database, its -wal and -shm) are refused.
//
// Recovery. A run that end_run (or begin_run of the next, or close) ended
// is marked closed. A run found unclosed when the journal opens was cut
// short by a crash or a power cut: it is marked recovered, and
// take_notices() gives one `recovered` notice naming the newest such run.
// While another program has the same journal open (a lock file beside it
// tells), its unclosed run is its current one: recovery waits for a start
// that has the journal to itself.
//
// Size. The journal keeps the newest `keep_runs` runs (100); older closed
// ones are removed when a run begins and when the journal opens, never the
// run being recorded here or by another program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/types.h"
#include "store/run_data.h"
#include "store/store_error.h"

namespace dravilo {

struct JournalOptions {
  int keep_runs = 100;
  // A point handed over is on disk at most this long after; the writer
  // gathers the points of a commit for up to three quarters of it, less
  // the time the slowest recent commit took.
  int commit_period_ms = 1000;
  // A journal that could not be opened is tried again after this pause,
  // doubling up to 30 s.
  int reopen_pause_ms = 2000;
};

// One run of the journal as "Mesures récentes…" lists it.
struct JournalRunInfo {
  int64_t id = 0;            // for load_run
  int64_t start_ms = 0;      // start date, Unix milliseconds
  double duration_s = 0.0;   // t of the last point of list P less t of its first
  int64_t points = 0;        // number of points of list P
  std::string p_channel;     // slot P's channel name
  RunKind kind = RunKind::run;
  bool recovered = false;    // found unclosed: cut short by a crash or power cut
};

struct JournalNotice {
  // failing: a commit failed (journal_failing with its reason); the points
  // are held in memory and the commit is tried again. working_again: a
  // commit succeeded after `failing` (journal_working_again with the number
  // of points dropped meanwhile). separate_file: another program held the
  // journal, this session records into its own file (journal_separate with
  // the file's path).
  enum Kind { recovered, unavailable, failing, working_again, separate_file };
  Kind kind = unavailable;
  // journal_unavailable with the database's path and the reason,
  // journal_recovered with the run's start, or the code of the kinds above:
  // the program words the message.
  StoreError error;
  int64_t run_id = 0;    // the recovered run (recovered notices)
};

class Journal {
 public:
  // The journal's folder: $XDG_DATA_HOME/dravilo when that variable holds an
  // absolute path, else $HOME/.local/share/dravilo. Empty when neither can
  // be had.
  static std::string default_folder();
  // The database's name inside the folder.
  static constexpr const char* kFileName = "journal.sqlite";

  // Starts the writer, which creates `folder` (and its parents, mode 0700)
  // and opens or creates the database there. Returns at once; an empty
  // folder gives default_folder().
  explicit Journal(const std::string& folder = std::string(), JournalOptions options = {});
  // close(2000).
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // --- GUI thread; none of these waits on the disk ---

  // Starts a new run with `setup`; the run being recorded, if any, is ended
  // first (closed).
  void begin_run(const RunSetup& setup);
  // Appends points to list P, A or S of the current run, in list order.
  // Without a current run they are dropped.
  void add_point(ListId list, const Point& p);
  void add_points(ListId list, const Point* points, size_t n);
  // Hands a whole table over at once: begin_run, the three lists, end_run
  // (a table read from a file, a fast capture at its end, the lists brought
  // back from a lesson file).
  void record_run(const RunData& run);
  // Ends the current run: it is marked closed and committed at once.
  void end_run();

  // What the program must say, each notice once. Cheap; call it from the
  // timer (the first notices come shortly after start, once the writer has
  // opened the database).
  std::vector<JournalNotice> take_notices();
  // False while the journal cannot be opened.
  bool available() const;

  // Waits at most `timeout_ms` until everything handed over so far is
  // committed. True when it is (false on time-out or when unavailable).
  bool flush(int timeout_ms);
  // Ends the current run, commits and stops the writer, waiting at most
  // `timeout_ms`. When the disk does not answer in time, the writer is left
  // to finish on its own; the program may exit regardless (WAL keeps the
  // database whole, losing at most that last transaction). Later calls do
  // nothing. True when everything was committed.
  bool close(int timeout_ms);

  // --- Reading: any thread, on a connection of its own ---

  // The journal's runs, newest first. Points handed over less than a second
  // ago may not be counted yet (flush first to include them).
  std::vector<JournalRunInfo> list_runs(std::string* error = nullptr) const;
  // Reads run `id` whole. False (and `out` unchanged) when it is not there
  // or cannot be read; `error` gets the reason.
  bool load_run(int64_t id, RunData& out, std::string* error = nullptr) const;

  // The database file's path.
  const std::string& path() const { return path_; }
  // The file the runs of this session go to and are read from: path(), or
  // the session's own file beside it when another program held the journal.
  std::string reading_path() const;

  struct Shared;

 private:
  std::string path_;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
  bool closed_ = false;
};

// One line of the "Mesures récentes…" list: local date and time, duration,
// number of points and slot P's channel name, e.g.
// "21/12/2026 13:05:12  —  2 min 05 s  —  125 points  —  EA0 (V)".
std::string journal_run_label(const JournalRunInfo& run);

}  // namespace dravilo
