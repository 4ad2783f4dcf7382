#include "store/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "store/sqlite_util.h"

namespace dravilo {

using store_sql::Db;
using store_sql::Stmt;
using SteadyClock = std::chrono::steady_clock;

namespace {

// "DRJL" in the database header, so that a journal is told from any other
// SQLite file.
constexpr int kJournalAppId = 0x44524A4C;
constexpr int kJournalVersion = 1;

const char* const kJournalSchema =
    "CREATE TABLE IF NOT EXISTS runs("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL,"
    " interval_s REAL NOT NULL, kind INTEGER NOT NULL,"
    " points INTEGER NOT NULL DEFAULT 0, duration_s REAL NOT NULL DEFAULT 0,"
    " end_ms INTEGER NOT NULL DEFAULT 0, closed INTEGER NOT NULL DEFAULT 0,"
    " recovered INTEGER NOT NULL DEFAULT 0);";

// Units of a run's slots: a row only for a slot whose unit was set.
// Journals without the table (older ones) are given it at their opening;
// their runs have no unit.
const char* const kJournalUnitsSchema =
    "CREATE TABLE IF NOT EXISTS run_units(run_id INTEGER NOT NULL, slot INTEGER NOT NULL,"
    " unit TEXT NOT NULL, PRIMARY KEY(run_id, slot)) WITHOUT ROWID;";

bool write_units(sqlite3* h, int64_t run_id, const RunSetup& setup) {
  store_sql::Stmt st(h, "INSERT OR REPLACE INTO run_units(run_id, slot, unit) VALUES(?,?,?)");
  for (int s = 0; s < kRunSlots; ++s) {
    if (setup.slot[s].unit.empty()) continue;
    st.bind(1, run_id).bind(2, int64_t(s)).bind(3, setup.slot[s].unit);
    if (!st.run()) return false;
  }
  return true;
}

bool read_units(sqlite3* h, int64_t run_id, RunSetup& setup) {
  store_sql::Stmt st(h, "SELECT slot, unit FROM run_units WHERE run_id = ?");
  if (!st.ok()) return true;  // a journal still without the table
  st.bind(1, run_id);
  while (st.step() == SQLITE_ROW) {
    const int64_t s = st.int64(0);
    if (s >= 0 && s < kRunSlots) setup.slot[s].unit = st.text(1);
  }
  return true;
}

int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Creates `dir` and its missing parents. 0 or an errno value.
int make_dirs(const std::string& dir) {
  if (dir.empty()) return ENOENT;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const int err = make_dirs(dir.substr(0, slash));
    if (err) return err;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

StoreError reason_of_errno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return store_reason(StoreError::disk_full);
    case EROFS:
    case EACCES:
    case EPERM:
      return store_reason(StoreError::read_only);
    default:
      return store_reason(StoreError::other, std::strerror(err));
  }
}

StoreError reason_of_sqlite(sqlite3* db, int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return store_reason(StoreError::disk_full);
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return store_reason(StoreError::read_only);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return store_reason(StoreError::damaged);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return store_reason(StoreError::busy);
    default:
      return store_reason(StoreError::write_error, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
}

// The journal's own folder: created 0700; an existing one must be a real
// folder (not a symbolic link) of this user, and loses the rights of the
// group and the others if it had them. False with the reason in `why`.
bool private_folder(const std::string& dir, StoreError* why) {
  int err = make_dirs(dir);
  struct stat st;
  if (!err && lstat(dir.c_str(), &st) != 0) err = errno;
  if (!err && S_ISLNK(st.st_mode)) {
    *why = store_reason(StoreError::folder_is_link);
    return false;
  }
  if (!err && !S_ISDIR(st.st_mode)) err = ENOTDIR;
  if (!err && st.st_uid != geteuid()) {
    *why = store_reason(StoreError::folder_of_other_user);
    return false;
  }
  if (!err && (st.st_mode & 077) != 0 && chmod(dir.c_str(), st.st_mode & 0700) != 0) err = errno;
  if (err) *why = reason_of_errno(err);
  return err == 0;
}

// The database and its companions (-wal, -shm) are never symbolic links,
// and the database is created 0600 (SQLite gives its companions the same
// rights). An existing database of this user loses wider rights. False
// with the reason in `why`.
bool private_file(const std::string& path, StoreError* why) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st;
    const std::string p = path + suffix;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
      *why = store_reason(StoreError::not_regular_file, p);
      return false;
    }
    if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) chmod(p.c_str(), st.st_mode & 0600);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = reason_of_errno(errno);
    return false;
  }
  ::close(fd);
  return true;
}

std::string local_date_text(int64_t ms, const char* format) {
  const time_t secs = time_t(ms / 1000);
  struct tm tm;
  if (!localtime_r(&secs, &tm)) return "?";
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The points of one run handed over since the last commit: the run's
// start when it began in this span, its points, and whether it ended.
struct Segment {
  bool begins = false;
  RunSetup setup;
  PointList points[3];
  bool ends = false;
};

// The journal's REAL NOT NULL columns keep a NaN as the text "NaN" (a
// NULL would break the constraint); infinities are REAL values already.
// Both read back as they were.
Stmt& bind_number(Stmt& st, int i, double v) {
  return std::isnan(v) ? st.bind(i, std::string("NaN")) : st.bind(i, v);
}

double number_at(const Stmt& st, int col) {
  if (st.type(col) == SQLITE_TEXT)
    return st.text(col) == "NaN" ? std::numeric_limits<double>::quiet_NaN() : 0.0;
  return st.real(col);
}

size_t points_in(const std::vector<Segment>& batch) {
  size_t n = 0;
  for (const Segment& s : batch)
    for (const PointList& l : s.points) n += l.size();
  return n;
}

// While commits fail, at most this many points wait in memory (32 MB);
// later ones are dropped, and counted in the notice that the journal works
// again.
constexpr size_t kMostHeldPoints = size_t(2) << 20;

}  // namespace

struct Journal::Shared {
  std::string folder;
  std::string path;
  JournalOptions options;

  std::mutex m;
  std::condition_variable wake;     // the writer waits on it
  std::condition_variable settled;  // flush and close wait on it
  // Guarded by m:
  std::vector<Segment> pending;
  bool run_open = false;  // a run is current, as the GUI thread sees it
  bool has_oldest = false;
  SteadyClock::time_point oldest;  // hand-over of the oldest pending point
  uint64_t handed = 0;
  uint64_t committed = 0;
  bool urgent = false;
  bool stop = false;
  bool finished = false;
  bool ready = false;  // the database is open (or could not be)
  std::vector<JournalNotice> notices;
  std::atomic<bool> failed{false};  // not open (yet, or any more)
  bool gave_up = false;  // cannot ever open (no data folder): calls do nothing
  // A commit failed and is being tried again; the points wait in `pending`,
  // at most kMostHeldPoints of them (later ones are dropped and counted).
  bool failing = false;
  std::chrono::milliseconds retry_pause{0};
  size_t held_points = 0;
  uint64_t dropped_points = 0;
  // The file the runs go to: `path`, or this session's own file when
  // another program held the journal (readers use it too).
  std::string active_path;

  // The writer's own:
  int lock_fd = -1;  // flock held while this journal is open, see open_database
  StoreError commit_error;  // why the last commit failed
  Db db;
  int64_t run_id = -1;
  // Pages in the WAL after the last commit, and how many it may hold
  // before the writer copies them into the database.
  int wal_pages = 0;
  static constexpr int kWalPagesBeforeCopy = 1000;
  size_t count[3] = {0, 0, 0};
  double first_t = 0.0, last_t = 0.0;
  // How long the recent commits took, the longest counting: a commit is
  // planned to end in time even when it is as slow as the slowest of them
  // (an fsync of a busy disk, a WAL checkpoint), not just the last one.
  static constexpr int kCommitsKept = 16;
  SteadyClock::duration commit_took[kCommitsKept] = {};
  int next_commit = 0;
  SteadyClock::duration slowest_recent_commit() const {
    return *std::max_element(commit_took, commit_took + kCommitsKept);
  }

  // The journal could not be opened: told once an outage (the openings
  // tried again do not tell again). What was handed over is kept for the
  // next opening, unless it can never come.
  void fail(const StoreError& reason, bool final = false) {
    std::lock_guard<std::mutex> lk(m);
    if (final) {
      gave_up = true;
      pending.clear();
      has_oldest = false;
    }
    if (failed.exchange(true)) return;
    JournalNotice n;
    n.kind = JournalNotice::unavailable;
    n.error = reason;
    n.error.code = StoreError::journal_unavailable;
    n.error.name = path;
    notices.push_back(n);
    settled.notify_all();
  }

  // The journal takes points again (m held): one notice, with the points
  // dropped meanwhile.
  void tell_working_again() {
    JournalNotice n;
    n.kind = JournalNotice::working_again;
    n.error.code = StoreError::journal_working_again;
    n.error.number = int64_t(dropped_points);
    dropped_points = 0;
    notices.push_back(n);
  }

  bool open_database();
  bool open_file(const std::string& file, bool* busy);
  bool trim();
  bool commit(std::vector<Segment>& batch);
  void writer();
};

// Opens the journal; when another program holds it longer than a moment
// (its busy time-out), this session records into a file of its own beside
// it rather than nowhere.
bool Journal::Shared::open_database() {
  if (folder.empty()) {
    fail(store_reason(StoreError::no_data_folder), true);
    return false;
  }
  StoreError why;
  if (!private_folder(folder, &why)) {
    fail(why);
    return false;
  }
  bool busy = false;
  if (open_file(path, &busy)) return true;
  if (!busy) return false;
  db.close();
  if (lock_fd >= 0) ::close(lock_fd);
  lock_fd = -1;
  const std::string own = folder + "/journal-" + std::to_string(getpid()) + "-" +
                          std::to_string(unix_ms_now()) + ".sqlite";
  if (!open_file(own, &busy)) {
    if (busy) fail(reason_of_sqlite(nullptr, SQLITE_BUSY));
    return false;
  }
  JournalNotice n;
  n.kind = JournalNotice::separate_file;
  n.error.code = StoreError::journal_separate;
  n.error.name = own;
  std::lock_guard<std::mutex> lk(m);
  active_path = own;
  notices.push_back(n);
  return true;
}

bool Journal::Shared::open_file(const std::string& file, bool* busy) {
  *busy = false;
  StoreError refusal;
  if (!private_file(file, &refusal)) {
    fail(refusal);
    return false;
  }
  auto busy_or_fail = [&](int rc) {
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) *busy = true;
    else fail(reason_of_sqlite(db.get(), rc));
    return false;
  };
  // Another program running on the same journal holds this lock: its
  // unclosed run is being recorded, not cut short, so recovery is left to
  // a later start. (A killed program's lock goes with it.)
  // (This session's own file needs no lock: nobody else writes to it.)
  if (file == path)
    lock_fd = ::open((folder + "/journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600);
  const bool alone = lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) == 0;
  std::string why;
  if (!db.open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                         SQLITE_OPEN_NOFOLLOW,
               &why)) {
    fail(store_reason(StoreError::read_only));
    return false;
  }
  sqlite3* h = db.get();
  sqlite3_busy_timeout(h, 2000);
  if (sqlite3_db_readonly(h, "main") == 1) {
    fail(store_reason(StoreError::read_only));
    return false;
  }
  // The header tells a journal from another program's database.
  int64_t app_id = 0, tables = 0;
  {
    Stmt a(h, "PRAGMA application_id");
    Stmt t(h, "SELECT count(*) FROM sqlite_schema");
    if (!a.ok() || !t.ok() || a.step() != SQLITE_ROW) {
      return busy_or_fail(sqlite3_errcode(h));
    }
    app_id = a.int64(0);
    if (t.step() != SQLITE_ROW) {
      return busy_or_fail(sqlite3_errcode(h));
    }
    tables = t.int64(0);
  }
  if (tables > 0 && app_id != kJournalAppId) {
    fail(store_reason(StoreError::foreign_file));
    return false;
  }
  // Points are large blobs: in pages of 64 KiB they take a sixteenth of
  // the pages (and of the WAL's frame headers and check sums) they would
  // in 4 KiB ones. Only a new journal can be given its page size.
  if (tables == 0 && !db.exec("PRAGMA page_size=65536", &why)) {
    return busy_or_fail(sqlite3_errcode(h));
  }
  {
    Stmt wal(h, "PRAGMA journal_mode=WAL");
    if (!wal.ok() || wal.step() != SQLITE_ROW || wal.text(0) != "wal") {
      return busy_or_fail(sqlite3_errcode(h));
    }
  }
  // The WAL is copied into the database by the writer itself once a commit
  // is done and told (see writer()), not inside the commit.
  sqlite3_wal_hook(
      h,
      [](void* self, sqlite3*, const char*, int pages) {
        static_cast<Shared*>(self)->wal_pages = pages;
        return SQLITE_OK;
      },
      this);
  std::string schema = "PRAGMA synchronous=FULL; BEGIN IMMEDIATE;";
  schema += kJournalSchema;
  schema += store_sql::kRunTablesSql;
  schema += kJournalUnitsSchema;  // units of the runs' slots
  schema += "PRAGMA application_id=" + std::to_string(kJournalAppId) + ";";
  schema += "PRAGMA user_version=" + std::to_string(kJournalVersion) + ";";
  // Runs left unclosed were cut short: they are kept, marked recovered.
  int64_t recovered_id = 0, recovered_start = 0;
  if (!db.exec(schema.c_str(), &why)) {
    const int rc = sqlite3_errcode(h);
    db.exec("ROLLBACK", nullptr);
    return busy_or_fail(rc);
  }
  if (alone) {
    Stmt q(h, "SELECT id, start_ms FROM runs WHERE closed = 0 ORDER BY id DESC LIMIT 1");
    if (q.ok() && q.step() == SQLITE_ROW) {
      recovered_id = q.int64(0);
      recovered_start = q.int64(1);
    }
  }
  if ((alone && !db.exec("UPDATE runs SET closed = 1, recovered = 1 WHERE closed = 0", &why)) ||
      !trim() ||
      !db.exec("COMMIT", &why)) {
    const int rc = sqlite3_errcode(h);
    db.exec("ROLLBACK", nullptr);
    return busy_or_fail(rc);
  }
  if (recovered_id > 0) {
    JournalNotice n;
    n.kind = JournalNotice::recovered;
    n.run_id = recovered_id;
    n.error.code = StoreError::journal_recovered;
    n.error.number = recovered_start;
    std::lock_guard<std::mutex> lk(m);
    notices.push_back(n);
  }
  return true;
}

// Removes the closed runs beyond the newest keep_runs, never the current
// one nor one that another program is recording.
bool Journal::Shared::trim() {
  sqlite3* h = db.get();
  std::vector<int64_t> old;
  {
    // Only closed runs: an unclosed one is being recorded, here or by
    // another program that holds the journal too.
    Stmt q(h, "SELECT id FROM runs WHERE id <> ? AND closed = 1 ORDER BY id DESC"
              " LIMIT -1 OFFSET ?");
    if (!q.ok()) return false;
    const int keep_others = std::max(0, options.keep_runs - (run_id > 0 ? 1 : 0));
    q.bind(1, run_id).bind(2, int64_t(keep_others));
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) old.push_back(q.int64(0));
    if (rc != SQLITE_DONE) return false;
  }
  Stmt del(h, "DELETE FROM runs WHERE id = ?");
  if (!del.ok()) return false;
  for (int64_t id : old) {
    del.bind(1, id);
    if (!del.run() || !store_sql::delete_run_rows(h, id)) return false;
    Stmt units(h, "DELETE FROM run_units WHERE run_id = ?");
    units.bind(1, id);
    if (units.ok() && !units.run()) return false;
  }
  return true;
}

namespace {

// The points of a committed batch go at once rather than at the next one;
// after a large capture the freed memory is handed back to the system.
template <typename Segments>
void release_points(Segments& batch) {
  size_t points = 0;
  for (const auto& seg : batch)
    for (const PointList& l : seg.points) points += l.size();
  Segments().swap(batch);
#ifdef __GLIBC__
  if (points * sizeof(Point) >= (size_t(8) << 20)) malloc_trim(0);
#endif
}

}  // namespace

bool Journal::Shared::commit(std::vector<Segment>& batch) {
  sqlite3* h = db.get();
  if (!db.exec("BEGIN IMMEDIATE", nullptr)) return false;
  auto close_run = [&]() {
    if (run_id <= 0) return true;
    Stmt up(h, "UPDATE runs SET closed = 1, end_ms = ? WHERE id = ?");
    up.bind(1, unix_ms_now()).bind(2, run_id);
    const bool ok = up.run();
    run_id = -1;
    return ok;
  };
  bool ok = true;
  for (Segment& seg : batch) {
    if (!ok) break;
    if (seg.begins) {
      ok = close_run();
      Stmt ins(h, "INSERT INTO runs(start_ms, interval_s, kind, end_ms) VALUES(?,?,?,?)");
      bind_number(ins.bind(1, seg.setup.start_ms), 2, seg.setup.interval_s)
          .bind(3, int64_t(seg.setup.kind)).bind(4, unix_ms_now());
      ok = ok && ins.run();
      if (ok) {
        run_id = sqlite3_last_insert_rowid(h);
        count[0] = count[1] = count[2] = 0;
        first_t = last_t = 0.0;
        ok = store_sql::write_slots(h, run_id, seg.setup) && write_units(h, run_id, seg.setup) &&
             trim();
      }
    }
    if (ok && run_id > 0) {
      for (int list = 0; list < 3 && ok; ++list) {
        const PointList& pts = seg.points[list];
        ok = store_sql::write_points(h, run_id, list, pts.data(), pts.size(), count[list]);
        if (list == LIST_P && !pts.empty()) {
          if (count[0] == 0) first_t = pts.front().t;
          last_t = pts.back().t;
        }
        count[list] += pts.size();
      }
      Stmt up(h, "UPDATE runs SET points = ?, duration_s = ?, end_ms = ? WHERE id = ?");
      bind_number(up.bind(1, int64_t(count[0])), 2, count[0] ? last_t - first_t : 0.0)
          .bind(3, unix_ms_now()).bind(4, run_id);
      ok = ok && up.run();
    }
    if (ok && seg.ends) ok = close_run();
  }
  if (ok) ok = db.exec("COMMIT", nullptr);
  if (!ok) {
    const int rc = sqlite3_errcode(h);
    commit_error = reason_of_sqlite(h, rc);
    db.exec("ROLLBACK", nullptr);
  }
  return ok;
}

void Journal::Shared::writer() {
  bool opened = open_database();
  std::unique_lock<std::mutex> lk(m);
  ready = true;
  settled.notify_all();
  // Not opened: tried again after a pause, longer each time, until it
  // opens or the journal is closed.
  auto pause = std::chrono::milliseconds(std::max(1, options.reopen_pause_ms));
  while (!opened && !gave_up) {
    if (wake.wait_for(lk, pause, [&] { return stop; })) break;
    pause = std::min(pause * 2, std::chrono::milliseconds(30000));
    lk.unlock();
    db.close();
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
    opened = open_database();
    lk.lock();
    if (opened) {
      failed = false;
      tell_working_again();
      urgent = true;
    }
  }
  if (opened) {
    const auto period = std::chrono::milliseconds(std::max(1, options.commit_period_ms));
    // The writer is not alone on the machine: between the due time and the
    // commit's end it may wait for a processor, and the commit may take
    // longer than any before it. A quarter of the period is kept for that,
    // so the commits come every three quarters of a period or so.
    const auto margin = period / 4;
    std::vector<Segment> batch;
    for (;;) {
      for (;;) {
        if (stop || urgent || failed) break;
        if (!has_oldest) {
          wake.wait(lk);
          continue;
        }
        // Leave time for the commit itself, so that the oldest point is on
        // disk within the period.
        const auto spare = std::min<SteadyClock::duration>(slowest_recent_commit(), period / 4);
        const auto due = oldest + period - margin - spare;
        if (SteadyClock::now() >= due) break;
        wake.wait_until(lk, due);
      }
      if (failed) break;
      const bool stopping = stop;
      batch.clear();
      batch.swap(pending);
      const uint64_t target = handed;
      has_oldest = false;
      urgent = false;
      lk.unlock();
      const auto t0 = SteadyClock::now();
      // What a failed commit must give back: it was rolled back whole.
      const int64_t run_before = run_id;
      const size_t count_before[3] = {count[0], count[1], count[2]};
      const double first_before = first_t, last_before = last_t;
      const bool ok = batch.empty() || commit(batch);
      if (!batch.empty()) {
        commit_took[next_commit] = SteadyClock::now() - t0;
        next_commit = (next_commit + 1) % kCommitsKept;
      }
      // A committed batch's points go at once, before the commit is told,
      // so that a flush finds their memory handed back (outside the lock:
      // that may take a moment); a failed one is kept to try again.
      size_t done_points = 0;
      if (ok) {
        done_points = points_in(batch);
        // The pages a large commit left in SQLite's cache go too.
        if (done_points * sizeof(Point) >= (size_t(8) << 20)) sqlite3_db_release_memory(db.get());
        release_points(batch);
      }
      lk.lock();
      if (!ok) {
        // A full disk, a file locked for a moment: the batch goes back in
        // front of what came since, and the commit is tried again after a
        // short pause, longer each time up to two seconds.
        run_id = run_before;
        for (int l = 0; l < 3; ++l) count[l] = count_before[l];
        first_t = first_before;
        last_t = last_before;
        pending.insert(pending.begin(), std::make_move_iterator(batch.begin()),
                       std::make_move_iterator(batch.end()));
        batch.clear();
        if (!failing) {
          failing = true;
          JournalNotice n;
          n.kind = JournalNotice::failing;
          n.error = commit_error;
          n.error.code = StoreError::journal_failing;
          notices.push_back(n);
        }
        retry_pause = std::min(std::max(retry_pause * 2, std::chrono::milliseconds(50)),
                               std::chrono::milliseconds(2000));
        if (stopping) break;  // close: what is held is lost with the process
        wake.wait_for(lk, retry_pause, [&] { return stop; });
        urgent = true;
        continue;
      }
      retry_pause = std::chrono::milliseconds(0);
      held_points -= std::min(held_points, done_points);
      if (failing) {
        failing = false;
        tell_working_again();
      }
      committed = target;
      settled.notify_all();
      lk.unlock();
      // What was committed is on disk in the WAL; copying it into the
      // database, once the WAL has grown as far as SQLite would let it
      // (1000 pages), is left until no point waits, so that no commit and
      // no flush waits for it (but not for ever: at four times that, a
      // capture that never pauses waits once). Passive: a reader is never
      // made to wait.
      if (wal_pages >= kWalPagesBeforeCopy) {
        lk.lock();
        const bool due = !stop && (pending.empty() || wal_pages >= 4 * kWalPagesBeforeCopy);
        lk.unlock();
        if (due) {
          sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                    nullptr);
          wal_pages = 0;
        }
      }
      lk.lock();
      if (stopping && pending.empty()) break;
    }
  }
  lk.unlock();
  // Closing the last connection checkpoints the WAL into the database.
  db.close();
  if (lock_fd >= 0) ::close(lock_fd);
  lk.lock();
  finished = true;
  settled.notify_all();
}

std::string Journal::default_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/dravilo";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share/dravilo";
  return std::string();
}

Journal::Journal(const std::string& folder, JournalOptions options)
    : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  s.folder = folder.empty() ? default_folder() : folder;
  while (s.folder.size() > 1 && s.folder.back() == '/') s.folder.pop_back();
  s.path = s.folder.empty() ? std::string() : s.folder + "/" + kFileName;
  s.options = options;
  path_ = s.path;
  std::shared_ptr<Shared> keep = shared_;
  writer_ = std::thread([keep]() { keep->writer(); });
}

Journal::~Journal() { close(2000); }

void Journal::begin_run(const RunSetup& setup) {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lk(s.m);
  if (s.gave_up || s.stop) return;
  if (s.run_open && !s.pending.empty()) s.pending.back().ends = true;
  else if (s.run_open) s.pending.emplace_back().ends = true;
  Segment& seg = s.pending.emplace_back();
  seg.begins = true;
  seg.setup = setup;
  s.run_open = true;
  ++s.handed;
  s.urgent = true;
  s.wake.notify_one();
}

void Journal::add_points(ListId list, const Point* points, size_t n) {
  if (n == 0 || list < LIST_P || list > LIST_S) return;
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lk(s.m);
  if (s.gave_up || s.stop || !s.run_open) return;
  // Held back only while the journal cannot take them (a commit failing,
  // or not open): at most kMostHeldPoints wait then.
  if ((s.failing || s.failed) && s.held_points + n > kMostHeldPoints) {
    s.dropped_points += n;
    return;
  }
  s.held_points += n;
  if (s.pending.empty()) s.pending.emplace_back();
  PointList& dst = s.pending.back().points[list];
  dst.insert(dst.end(), points, points + n);
  ++s.handed;
  if (!s.has_oldest) {
    s.has_oldest = true;
    s.oldest = SteadyClock::now();
    s.wake.notify_one();
  }
}

void Journal::add_point(ListId list, const Point& p) { add_points(list, &p, 1); }

void Journal::end_run() {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lk(s.m);
  if (s.gave_up || s.stop || !s.run_open) return;
  if (s.pending.empty()) s.pending.emplace_back();
  s.pending.back().ends = true;
  s.run_open = false;
  ++s.handed;
  s.urgent = true;
  s.wake.notify_one();
}

void Journal::record_run(const RunData& run) {
  begin_run(run.setup);
  for (int list = LIST_P; list <= LIST_S; ++list)
    add_points(ListId(list), run.lists[list].data(), run.lists[list].size());
  end_run();
}

// The lists move into the segment the writer commits: no copy of them.
void Journal::record_run(RunData&& run) {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lk(s.m);
  if (s.failed || s.stop) return;
  if (s.run_open && !s.pending.empty()) s.pending.back().ends = true;
  else if (s.run_open) s.pending.emplace_back().ends = true;
  Segment& seg = s.pending.emplace_back();
  seg.begins = true;
  seg.setup = std::move(run.setup);
  size_t n = 0;
  for (const PointList& l : run.lists) n += l.size();
  if (s.failing && s.held_points + n > kMostHeldPoints) {
    s.dropped_points += n;
  } else {
    s.held_points += n;
    for (int list = LIST_P; list <= LIST_S; ++list) seg.points[list] = std::move(run.lists[list]);
  }
  seg.ends = true;
  s.run_open = false;
  s.handed += 3;  // begin, points, end
  s.urgent = true;
  s.wake.notify_one();
}

std::vector<JournalNotice> Journal::take_notices() {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lk(s.m);
  std::vector<JournalNotice> out;
  out.swap(s.notices);
  return out;
}

bool Journal::available() const { return !shared_->failed; }

std::string Journal::reading_path() const {
  std::lock_guard<std::mutex> lk(shared_->m);
  return shared_->active_path.empty() ? path_ : shared_->active_path;
}

bool Journal::flush(int timeout_ms) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lk(s.m);
  const uint64_t target = s.handed;
  s.urgent = true;
  s.wake.notify_one();
  return s.settled.wait_for(lk, std::chrono::milliseconds(std::max(0, timeout_ms)), [&] {
    return s.failed || s.finished || (s.ready && s.committed >= target);
  }) && !s.failed && s.ready && s.committed >= target;
}

bool Journal::close(int timeout_ms) {
  if (closed_) return false;
  closed_ = true;
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lk(s.m);
  if (s.run_open && !s.gave_up) {
    if (s.pending.empty()) s.pending.emplace_back();
    s.pending.back().ends = true;
    s.run_open = false;
    ++s.handed;
  }
  const uint64_t target = s.handed;
  s.stop = true;
  s.wake.notify_one();
  // The writer thread holds its own reference to the shared record: when it
  // is still busy at the time-out it finishes (or is ended with the
  // process) without us.
  s.settled.wait_for(lk, std::chrono::milliseconds(std::max(0, timeout_ms)),
                     [&] { return s.finished; });
  const bool finished = s.finished;
  const bool ok = finished && !s.failed && s.committed >= target;
  lk.unlock();
  if (finished)
    writer_.join();
  else
    writer_.detach();
  return ok;
}

namespace {

bool open_reader(const std::string& path, Db& db, std::string* error) {
  if (!db.open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, error)) return false;
  sqlite3_busy_timeout(db.get(), 1000);
  return true;
}

}  // namespace

std::vector<JournalRunInfo> Journal::list_runs(std::string* error) const {
  std::vector<JournalRunInfo> out;
  Db db;
  if (!open_reader(reading_path(), db, error)) return out;
  Stmt q(db.get(),
         "SELECT r.id, r.start_ms, r.duration_s, r.points, r.kind, r.recovered,"
         " coalesce(s.channel_name, '') FROM runs r LEFT JOIN run_slots s"
         " ON s.run_id = r.id AND s.slot = 0 ORDER BY r.id DESC");
  if (!q.ok()) {
    if (error) *error = db.message();
    return out;
  }
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    JournalRunInfo r;
    r.id = q.int64(0);
    r.start_ms = q.int64(1);
    r.duration_s = number_at(q, 2);
    r.points = q.int64(3);
    r.kind = RunKind(q.int64(4));
    r.recovered = q.int64(5) != 0;
    r.p_channel = q.text(6);
    out.push_back(r);
  }
  if (rc != SQLITE_DONE && error) *error = db.message();
  return out;
}

bool Journal::load_run(int64_t id, RunData& out, std::string* error) const {
  Db db;
  if (!open_reader(reading_path(), db, error)) return false;
  RunData run;
  {
    Stmt q(db.get(), "SELECT start_ms, interval_s, kind FROM runs WHERE id = ?");
    if (!q.ok()) {
      if (error) *error = db.message();
      return false;
    }
    q.bind(1, id);
    if (q.step() != SQLITE_ROW) {
      if (error) *error = "no such run";
      return false;
    }
    run.setup.start_ms = q.int64(0);
    run.setup.interval_s = number_at(q, 1);
    run.setup.kind = RunKind(q.int64(2));
  }
  // One read transaction, so that a commit of the writer in between cannot
  // give the lists of two different moments.
  if (!db.exec("BEGIN", error)) return false;
  const bool ok = store_sql::read_slots_and_points(db.get(), id, run, error) &&
                  read_units(db.get(), id, run.setup);
  db.exec("COMMIT", nullptr);
  if (!ok) return false;
  out = std::move(run);
  return true;
}

std::string journal_run_label(const JournalRunInfo& run) {
  const long secs = run.duration_s > 0 ? long(run.duration_s + 0.5) : 0;
  char dur[48];
  if (secs >= 3600)
    std::snprintf(dur, sizeof dur, "%ld h %02ld min %02ld s", secs / 3600, secs / 60 % 60, secs % 60);
  else if (secs >= 60)
    std::snprintf(dur, sizeof dur, "%ld min %02ld s", secs / 60, secs % 60);
  else if (run.duration_s > 0 && run.duration_s < 1)
    std::snprintf(dur, sizeof dur, "%ld ms", long(run.duration_s * 1000 + 0.5));
  else
    std::snprintf(dur, sizeof dur, "%ld s", secs);
  std::string label = local_date_text(run.start_ms, "%d/%m/%Y %H:%M:%S");
  label += "  —  ";
  label += dur;
  label += "  —  " + std::to_string(run.points) + (run.points == 1 ? " point" : " points");
  if (!run.p_channel.empty()) label += "  —  " + run.p_channel;
  return label;
}

}  // namespace dravilo
