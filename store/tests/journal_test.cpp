#include "store/journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "store/tests/doubles.h"
#include "store/tests/helper_points.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

using test::TempDir;

using test::kInf;
using test::kNaN;
using test::same_bits;

void expect_same_lists(const RunData& want, const RunData& got) {
  for (int l = 0; l < 3; ++l) {
    ASSERT_EQ(want.lists[l].size(), got.lists[l].size()) << "list " << l;
    for (size_t i = 0; i < want.lists[l].size(); ++i) {
      ASSERT_TRUE(same_bits(want.lists[l][i].t, got.lists[l][i].t)) << "list " << l << " row " << i;
      ASSERT_TRUE(same_bits(want.lists[l][i].y, got.lists[l][i].y)) << "list " << l << " row " << i;
    }
  }
}

void expect_same_setup(const RunSetup& want, const RunSetup& got) {
  EXPECT_EQ(want.start_ms, got.start_ms);
  EXPECT_TRUE(same_bits(want.interval_s, got.interval_s));
  EXPECT_EQ(int(want.kind), int(got.kind));
  for (int s = 0; s < kRunSlots; ++s) {
    EXPECT_EQ(want.slot[s].driver_file, got.slot[s].driver_file) << "slot " << s;
    EXPECT_EQ(want.slot[s].channel, got.slot[s].channel) << "slot " << s;
    EXPECT_EQ(want.slot[s].channel_name, got.slot[s].channel_name) << "slot " << s;
    EXPECT_EQ(want.slot[s].formula, got.slot[s].formula) << "slot " << s;
    EXPECT_EQ(want.slot[s].in_use, got.slot[s].in_use) << "slot " << s;
  }
}

// A run with the values that a careless store loses: NaN, -0.0, the
// infinities, a list A shorter than P, non-ASCII texts.
RunData odd_run(int64_t start_ms = 1766322312345) {
  RunData r;
  r.setup.start_ms = start_ms;
  r.setup.interval_s = 2.0;
  r.setup.kind = RunKind::run;
  r.setup.slot[LIST_P] = {"/opt/pilotes/drv_systempc.so", 3, "Tension U₁ (V)", "xp*1.5", true};
  r.setup.slot[LIST_A] = {"drv_arduino.so", 0, "EA0 é", "xa", true};
  r.setup.slot[LIST_S] = {"", -1, "", "xs", false};
  r.setup.slot[kRunSlotSa] = {"drv_arduino.so", 1, "SA1", "sin(xt)", true};
  const double ys[] = {0.1, -0.0, kNaN, kInf, -kInf, 1e-310, 123456.789012345678, -2.5};
  for (size_t i = 0; i < sizeof ys / sizeof ys[0]; ++i) {
    r.lists[LIST_P].push_back({2.0 * double(i), ys[i]});
    if (i < 5) r.lists[LIST_A].push_back({2.0 * double(i), double(i) / 3.0});
  }
  return r;
}

class JournalTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string folder() const { return dir.file("data/dravilo"); }
};

// Recorded point by point and as a whole table, a run comes back bit for
// bit, and the list gives its date, duration, number of points and slot P's
// channel name.
TEST_F(JournalTest, RunsComeBackBitForBit) {
  const RunData a = odd_run();
  RunData b = odd_run(1766322999000);
  b.setup.kind = RunKind::table_file;
  {
    Journal j(folder());
    j.begin_run(a.setup);
    for (size_t i = 0; i < a.lists[LIST_P].size(); ++i) {
      j.add_point(LIST_P, a.lists[LIST_P][i]);
      if (i < a.lists[LIST_A].size()) j.add_point(LIST_A, a.lists[LIST_A][i]);
    }
    j.end_run();
    j.record_run(b);
    ASSERT_TRUE(j.flush(5000));
    EXPECT_TRUE(j.take_notices().empty());
    const std::vector<JournalRunInfo> runs = j.list_runs();
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(b.setup.start_ms, runs[0].start_ms);  // newest first
    EXPECT_EQ(int(RunKind::table_file), int(runs[0].kind));
    EXPECT_EQ(a.setup.start_ms, runs[1].start_ms);
    EXPECT_EQ(8, runs[1].points);
    EXPECT_DOUBLE_EQ(14.0, runs[1].duration_s);
    EXPECT_EQ("Tension U₁ (V)", runs[1].p_channel);
    EXPECT_FALSE(runs[1].recovered);
    RunData got;
    ASSERT_TRUE(j.load_run(runs[1].id, got));
    expect_same_setup(a.setup, got.setup);
    expect_same_lists(a, got);
    ASSERT_TRUE(j.load_run(runs[0].id, got));
    expect_same_lists(b, got);
    std::string error;
    EXPECT_FALSE(j.load_run(runs[0].id + 100, got, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(j.close(5000));
  }
  // Closed properly: the next start has nothing to say.
  Journal again(folder());
  ASSERT_TRUE(again.flush(5000));
  EXPECT_TRUE(again.take_notices().empty());
  EXPECT_EQ(2u, again.list_runs().size());
}

// Lists longer than one chunk, handed over in pieces of any size, come
// back whole and in order; a new run ends the one before it.
TEST_F(JournalTest, LongListsAndBackToBackRuns) {
  RunData big;
  big.setup.kind = RunKind::fast_capture;
  big.setup.interval_s = 0.0001;
  for (long i = 0; i < 150000; ++i)
    for (int l = 0; l < 3; ++l) big.lists[l].push_back(test::helper_point(l, i));
  Journal j(folder());
  j.begin_run(big.setup);
  for (size_t done = 0; done < big.lists[0].size();) {
    const size_t n = std::min<size_t>(big.lists[0].size() - done, 1 + done % 70001);
    for (int l = 0; l < 3; ++l) j.add_points(ListId(l), big.lists[l].data() + done, n);
    done += n;
  }
  j.begin_run(odd_run().setup);  // ends the capture
  j.add_point(LIST_P, {0.0, 1.0});
  ASSERT_TRUE(j.flush(10000));
  const auto runs = j.list_runs();
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(1, runs[0].points);
  RunData got;
  ASSERT_TRUE(j.load_run(runs[1].id, got));
  expect_same_lists(big, got);
  ASSERT_TRUE(j.close(5000));
  // Both were closed: nothing is reported as recovered.
  Journal again(folder());
  again.flush(5000);
  EXPECT_TRUE(again.take_notices().empty());
}

// The journal keeps the newest runs and never removes the run being
// recorded, even when the limit leaves room for no other.
TEST_F(JournalTest, KeepsTheNewestRuns) {
  struct Case {
    int keep;
    int runs;
    size_t listed;
  } cases[] = {{100, 103, 100}, {100, 100, 100}, {3, 10, 3}, {0, 4, 1}};
  for (const Case& c : cases) {
    TempDir d;
    JournalOptions opt;
    opt.keep_runs = c.keep;
    Journal j(d.path(), opt);
    RunData r = odd_run();
    for (int i = 0; i < c.runs - 1; ++i) {
      r.setup.start_ms = i;
      j.record_run(r);
    }
    r.setup.start_ms = c.runs - 1;
    j.begin_run(r.setup);  // the current run, still open
    j.add_point(LIST_P, {0.0, 42.0});
    ASSERT_TRUE(j.flush(10000)) << c.keep << "/" << c.runs;
    const auto runs = j.list_runs();
    ASSERT_EQ(c.listed, runs.size()) << c.keep << "/" << c.runs;
    EXPECT_EQ(c.runs - 1, runs.front().start_ms) << "the current run is kept";
    EXPECT_EQ(c.runs - int(c.listed), runs.back().start_ms) << "the oldest are removed";
    RunData got;
    ASSERT_TRUE(j.load_run(runs.front().id, got));
    ASSERT_EQ(1u, got.lists[LIST_P].size());
    // No points of removed runs stay behind.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(j.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(DISTINCT run_id) FROM points", -1, &st, nullptr);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_EQ(int64_t(c.listed), sqlite3_column_int64(st, 0)) << c.keep << "/" << c.runs;
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

// Two programs on one journal: the second does not take the first's run,
// still being recorded, for one cut short; both runs are kept.
TEST_F(JournalTest, SecondProgramLeavesTheFirstsRunAlone) {
  Journal first(folder());
  first.begin_run(odd_run(1).setup);
  first.add_point(LIST_P, {0, 1});
  ASSERT_TRUE(first.flush(5000));
  {
    Journal second(folder());
    ASSERT_TRUE(second.flush(5000));
    EXPECT_TRUE(second.take_notices().empty());
    second.record_run(odd_run(2));
    ASSERT_TRUE(second.close(5000));
  }
  first.add_point(LIST_P, {1, 2});
  ASSERT_TRUE(first.close(5000));
  Journal third(folder());
  ASSERT_TRUE(third.flush(5000));
  EXPECT_TRUE(third.take_notices().empty());
  const auto runs = third.list_runs();
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(2, runs[1].points);
  EXPECT_FALSE(runs[0].recovered || runs[1].recovered);
}

// Times and intervals that are not finite (a table whose times read as
// 1e400, a capture's NaN step) once made a NaN duration that broke a NOT
// NULL column: the commit failed and nothing more was journaled that
// session. They are stored, come back as they were, and the journal goes
// on with the next run.
TEST_F(JournalTest, NonFiniteTimesAndIntervalsRoundTrip) {
  const struct {
    const char* what;
    double interval;
    std::vector<double> times;
    double duration;  // NaN when the duration itself is one
  } cases[] = {
      {"times of 1e400", 0.5, {kInf, kInf}, kNaN},
      {"a NaN step", kNaN, {0.0, 1.0}, 1.0},
      {"an infinite step and a last time", kInf, {0.0, kInf}, kInf},
      {"a time of -inf first", 1.0, {-kInf, 3.0}, kInf},
  };
  Journal j(folder());
  for (const auto& c : cases) {
    RunData r = odd_run();
    r.setup.interval_s = c.interval;
    r.lists[LIST_P].clear();
    for (double t : c.times) r.lists[LIST_P].push_back({t, 1.0});
    j.record_run(r);
    ASSERT_TRUE(j.flush(5000)) << c.what;
    EXPECT_TRUE(j.available()) << c.what;
    EXPECT_TRUE(j.take_notices().empty()) << c.what;
    const auto runs = j.list_runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(same_bits(c.duration, runs[0].duration_s) || (std::isnan(c.duration) && std::isnan(runs[0].duration_s)))
        << c.what << ": " << runs[0].duration_s;
    RunData got;
    ASSERT_TRUE(j.load_run(runs[0].id, got)) << c.what;
    EXPECT_TRUE(same_bits(c.interval, got.setup.interval_s) ||
                (std::isnan(c.interval) && std::isnan(got.setup.interval_s)))
        << c.what;
    expect_same_lists(r, got);
  }
  EXPECT_EQ(4u, j.list_runs().size()) << "every run was journaled";
}

// A second program's trim (its hundred newest runs) once removed the run
// the first one was recording. An unclosed run is never trimmed.
TEST_F(JournalTest, TrimNeverTakesARunAnotherProgramRecords) {
  JournalOptions keep3;
  keep3.keep_runs = 3;
  Journal first(folder(), keep3);
  first.begin_run(odd_run(1).setup);
  first.add_point(LIST_P, {0, 1});
  ASSERT_TRUE(first.flush(5000));
  {
    Journal second(folder(), keep3);
    for (int i = 0; i < 6; ++i) second.record_run(odd_run(10 + i));
    ASSERT_TRUE(second.close(5000));
  }
  first.add_point(LIST_P, {1, 2});
  ASSERT_TRUE(first.flush(5000));
  const auto runs = first.list_runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(1, runs.back().start_ms) << "the recording run was trimmed";
  EXPECT_EQ(2, runs.back().points);
  ASSERT_TRUE(first.close(5000));
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The journal is the user's own: its folder is 0700 and its files 0600
// (a wider folder is narrowed), and symbolic links are refused, for the
// folder and for the database, whose target is left as it was.
TEST_F(JournalTest, FolderAndFilesArePrivateAndNeverLinks) {
  {
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder() + "' && chmod 0777 '" + folder() + "'").c_str()));
    Journal j(folder());
    j.record_run(odd_run());
    ASSERT_TRUE(j.flush(5000));
    EXPECT_EQ(0700u, mode_of(folder()));
    EXPECT_EQ(0600u, mode_of(folder() + "/journal.sqlite"));
    EXPECT_EQ(0600u, mode_of(folder() + "/journal.sqlite-wal"));
    EXPECT_EQ(0600u, mode_of(folder() + "/journal.lock"));
  }
  // A linked folder.
  const std::string real = dir.file("elsewhere");
  ASSERT_EQ(0, mkdir(real.c_str(), 0700));
  ASSERT_EQ(0, symlink(real.c_str(), dir.file("linked").c_str()));
  {
    Journal j(dir.file("linked"));
    j.record_run(odd_run());
    EXPECT_FALSE(j.flush(5000));
    EXPECT_FALSE(j.available());
    const auto said = j.take_notices();
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(StoreError::journal_unavailable, said[0].error.code);
    EXPECT_EQ(StoreError::folder_is_link, said[0].error.reason);
  }
  EXPECT_EQ("", test::dir_listing(real)) << "nothing was written through the link";
  // A linked database: an empty file of the user's does not become a journal.
  const std::string own = dir.file("own");
  ASSERT_EQ(0, mkdir(own.c_str(), 0700));
  const std::string target = dir.file("notes.txt");
  test::write_bytes(target, "");
  ASSERT_EQ(0, symlink(target.c_str(), (own + "/journal.sqlite").c_str()));
  {
    Journal j(own);
    j.record_run(odd_run());
    EXPECT_FALSE(j.flush(5000));
    EXPECT_FALSE(j.available());
    const auto said = j.take_notices();
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(StoreError::not_regular_file, said[0].error.reason);
    EXPECT_EQ(own + "/journal.sqlite", said[0].error.detail);
  }
  EXPECT_EQ("", test::slurp(target));
}

// Two programs started at once: when the other one holds the journal
// longer than a moment, this session records into a file of its own
// beside it rather than nowhere, and says so.
TEST_F(JournalTest, AJournalHeldByAnotherProgramGivesAFileOfItsOwn) {
  {
    Journal make(folder());
    ASSERT_TRUE(make.flush(5000));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((folder() + "/journal.sqlite").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  Journal j(folder());
  j.record_run(odd_run());
  ASSERT_TRUE(j.flush(10000));
  EXPECT_TRUE(j.available());
  const auto said = j.take_notices();
  ASSERT_EQ(1u, said.size());
  EXPECT_EQ(JournalNotice::separate_file, said[0].kind);
  EXPECT_NE(j.path(), j.reading_path());
  EXPECT_EQ(StoreError::journal_separate, said[0].error.code);
  EXPECT_EQ(said[0].error.name, j.reading_path());
  const auto runs = j.list_runs();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(8, runs[0].points);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// Waits at most `timeout_ms` until no journal has `folder` open: a writer
// holds the lock file beside the database until it has closed it. True
// when the lock is free.
bool wait_until_journal_closed(const std::string& folder, int timeout_ms) {
  const int fd = open((folder + "/journal.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const timespec step = {0, 10000000};
  bool free = false;
  for (int waited = 0; !free && waited <= timeout_ms; waited += 10) {
    free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!free) nanosleep(&step, nullptr);
  }
  close(fd);  // releases the lock
  return free;
}

// close() gives up waiting at its time-out; the writer then finishes on its
// own and the run it was writing is whole and closed. The next journal is
// opened once that writer has let the journal go (the lock file tells), as
// the next start of the program would be: opened earlier, it would share
// the journal with a writer still at work, and see its run only once that
// writer had committed it.
TEST_F(JournalTest, CloseWaitsNoLongerThanItsTimeOut) {
  RunData big;
  for (long i = 0; i < 1000000; ++i)
    for (int l = 0; l < 3; ++l) big.lists[l].push_back(test::helper_point(l, i));
  {
    Journal j(folder());
    ASSERT_TRUE(j.flush(10000)) << "open, and holding the lock file";
    j.record_run(big);
    EXPECT_FALSE(j.close(0)) << "48 MB committed at once";
  }
  ASSERT_TRUE(wait_until_journal_closed(folder(), 60000)) << "the writer left on its own never ends";
  Journal again(folder());
  ASSERT_TRUE(again.flush(30000));
  EXPECT_TRUE(again.take_notices().empty());
  const auto runs = again.list_runs();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(1000000, runs[0].points);
  EXPECT_FALSE(runs[0].recovered);
}

TEST(JournalFolder, FollowsXdgDataHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;
    const char* want;
  } cases[] = {{"/srv/data", "/home/ana", "/srv/data/dravilo"},
               {nullptr, "/home/ana", "/home/ana/.local/share/dravilo"},
               {"", "/home/ana", "/home/ana/.local/share/dravilo"},
               {"relative/path", "/home/ana", "/home/ana/.local/share/dravilo"},
               {nullptr, nullptr, ""}};
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  for (const Case& c : cases) {
    if (c.xdg) setenv("XDG_DATA_HOME", c.xdg, 1); else unsetenv("XDG_DATA_HOME");
    if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
    EXPECT_EQ(c.want, Journal::default_folder()) << (c.xdg ? c.xdg : "(unset)");
  }
  if (old_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

// A file in the journal's place that is not a journal is reported once and
// left as it was; the journal then does nothing and never waits.
TEST(JournalFile, ForeignOrDamagedFileIsLeftAlone) {
  struct Case {
    const char* what;
    std::string bytes;  // empty: another program's SQLite database
    StoreError::Reason reason;
  } cases[] = {{"another program's database", "", StoreError::foreign_file},
               {"random bytes", std::string(8192, '\x5a'), StoreError::damaged}};
  for (const Case& c : cases) {
    TempDir d;
    const std::string path = d.file(Journal::kFileName);
    if (c.bytes.empty()) {
      sqlite3* db = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE carnet(nom TEXT); INSERT INTO carnet "
                                            "VALUES('x')", nullptr, nullptr, nullptr));
      sqlite3_close(db);
    } else {
      test::write_bytes(path, c.bytes);
    }
    const std::string before = test::slurp(path);
    Journal j(d.path());
    j.begin_run(odd_run().setup);
    j.add_point(LIST_P, {0, 1});
    EXPECT_FALSE(j.flush(5000)) << c.what;
    EXPECT_FALSE(j.available()) << c.what;
    const auto notices = j.take_notices();
    ASSERT_EQ(1u, notices.size()) << c.what;
    EXPECT_EQ(JournalNotice::unavailable, notices[0].kind);
    EXPECT_EQ(StoreError::journal_unavailable, notices[0].error.code) << c.what;
    EXPECT_EQ(c.reason, notices[0].error.reason) << c.what;
    EXPECT_EQ(path, notices[0].error.name) << c.what;
    EXPECT_TRUE(j.take_notices().empty());
    j.add_point(LIST_P, {1, 2});
    j.end_run();
    j.close(5000);
    EXPECT_EQ(before, test::slurp(path)) << c.what;
    EXPECT_EQ(std::string("journal.lock ") + Journal::kFileName, d.listing()) << c.what;
  }
}

// The same, put right while the program runs (the user moves the foreign
// file away): the journal is tried again, says it works again, and holds
// the whole run, the points taken while it could not be opened included.
TEST(JournalFile, AJournalThatCouldNotOpenIsTriedAgain) {
  TempDir d;
  const std::string path = d.file(Journal::kFileName);
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE carnet(nom TEXT)", nullptr, nullptr,
                                    nullptr));
  sqlite3_close(db);
  JournalOptions o;
  o.reopen_pause_ms = 20;
  Journal j(d.path(), o);
  RunData run = odd_run();
  j.begin_run(run.setup);
  const size_t half = run.lists[LIST_P].size() / 2;
  j.add_points(LIST_P, run.lists[LIST_P].data(), half);
  std::vector<JournalNotice> notices;
  for (int i = 0; i < 1000 && notices.empty(); ++i) {
    notices = j.take_notices();
    if (notices.empty()) usleep(2000);
  }
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(JournalNotice::unavailable, notices[0].kind);
  EXPECT_EQ(StoreError::foreign_file, notices[0].error.reason);
  usleep(100000);  // several openings tried meanwhile: told once
  EXPECT_TRUE(j.take_notices().empty());
  EXPECT_FALSE(j.available());
  ASSERT_EQ(0, rename(path.c_str(), d.file("carnet.sqlite").c_str()));
  j.add_points(LIST_P, run.lists[LIST_P].data() + half, run.lists[LIST_P].size() - half);
  for (int l = LIST_A; l <= LIST_S; ++l)
    j.add_points(ListId(l), run.lists[l].data(), run.lists[l].size());
  j.end_run();
  notices.clear();
  for (int i = 0; i < 5000 && notices.empty(); ++i) {
    notices = j.take_notices();
    if (notices.empty()) usleep(2000);
  }
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(JournalNotice::working_again, notices[0].kind);
  EXPECT_EQ(0, notices[0].error.number) << "no point dropped";
  EXPECT_TRUE(j.available());
  ASSERT_TRUE(j.flush(5000));
  const auto runs = j.list_runs();
  ASSERT_EQ(1u, runs.size());
  RunData back;
  ASSERT_TRUE(j.load_run(runs[0].id, back));
  expect_same_setup(run.setup, back.setup);
  expect_same_lists(run, back);
  j.close(5000);
}

TEST(JournalLabel, DateDurationPointsAndChannel) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    double duration;
    int64_t points;
    const char* channel;
    const char* want;
  } cases[] = {
      {125.0, 125, "EA0 (V)", "21/12/2025 13:05:12  —  2 min 05 s  —  125 points  —  EA0 (V)"},
      {0.0, 1, "", "21/12/2025 13:05:12  —  0 s  —  1 point"},
      {0.2, 2000, "sinus 50 Hz", "21/12/2025 13:05:12  —  200 ms  —  2000 points  —  sinus 50 Hz"},
      {3725.0, 3726, "T", "21/12/2025 13:05:12  —  1 h 02 min 05 s  —  3726 points  —  T"},
  };
  for (const Case& c : cases) {
    JournalRunInfo r;
    r.start_ms = 1766322312345;
    r.duration_s = c.duration;
    r.points = c.points;
    r.p_channel = c.channel;
    EXPECT_EQ(c.want, journal_run_label(r));
  }
  unsetenv("TZ");
  tzset();
}

// --- Tests in a process of their own (store_journal_helper) ---

std::map<std::string, std::string> run_helper(const std::string& args) {
  std::map<std::string, std::string> out;
  FILE* p = popen((std::string(STORE_JOURNAL_HELPER) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const auto eq = s.find('=');
    if (eq == std::string::npos) {
      out["output"] += s + "\n";
      continue;
    }
    std::string key = s.substr(0, eq);
    if (out.count(key)) key += "#2";
    out[key] = s.substr(eq + 1);
  }
  out["status"] = std::to_string(pclose(p));
  return out;
}

// A program killed with SIGKILL in the middle of a run loses at most the
// last second: every row handed over more than a second before the kill is
// in the journal, exact, and the next start says once that the run was
// recovered. The helper's commits come about every 0.75 s (near 1.5 s,
// 2.3 s and 3.05 s into its run), so the kills fall at several places
// between two commits, the first and last ones just before a commit would
// have ended, where the oldest rows not on disk are closest to a second old.
TEST(JournalCrash, KilledRunKeepsAllButTheLastSecond) {
  const long kill_after_rows[] = {2200, 2600, 2800, 2950, 3020};
  const size_t n = sizeof kill_after_rows / sizeof kill_after_rows[0];
  const long capacity = 20000;
  struct Child {
    TempDir dir;
    pid_t pid = -1;
    const std::atomic<uint64_t>* slots = nullptr;
    uint64_t kill_ns = 0;
    long handed = 0;
    long due = 0;
  };
  std::vector<Child> children(n);
  for (Child& c : children) {
    const std::string times = c.dir.file("times");
    const int fd = open(times.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, (capacity + 1) * 8));
    void* mem = mmap(nullptr, size_t(capacity + 1) * 8, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, mem);
    c.slots = static_cast<const std::atomic<uint64_t>*>(mem);
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
      execl(STORE_JOURNAL_HELPER, STORE_JOURNAL_HELPER, "run", c.dir.file("dravilo").c_str(),
            times.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  const timespec wait = {0, 1000000};
  for (size_t k = 0, left = n; left > 0;) {
    for (k = 0; k < n; ++k) {
      Child& c = children[k];
      if (c.kill_ns || c.slots[0].load(std::memory_order_acquire) < uint64_t(kill_after_rows[k]))
        continue;
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      c.kill_ns = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
      ASSERT_EQ(0, kill(c.pid, SIGKILL));
      --left;
    }
    nanosleep(&wait, nullptr);
  }
  for (size_t k = 0; k < n; ++k) {
    Child& c = children[k];
    int status = 0;
    waitpid(c.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    c.handed = long(c.slots[0].load(std::memory_order_acquire));
    while (c.due < c.handed && c.slots[1 + c.due].load() + 1000000000u <= c.kill_ns) ++c.due;
    munmap(const_cast<std::atomic<uint64_t>*>(c.slots), size_t(capacity + 1) * 8);
    ASSERT_GT(c.due, 1000);

    const std::string folder = c.dir.file("dravilo");
    Journal j(folder);
    ASSERT_TRUE(j.flush(5000));
    const auto notices = j.take_notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(JournalNotice::recovered, notices[0].kind);
    EXPECT_EQ(StoreError::journal_recovered, notices[0].error.code);
    const auto runs = j.list_runs();
    ASSERT_EQ(1u, runs.size());
    EXPECT_TRUE(runs[0].recovered);
    EXPECT_EQ(notices[0].run_id, runs[0].id);
    EXPECT_EQ(notices[0].error.number, runs[0].start_ms);
    RunData got;
    ASSERT_TRUE(j.load_run(runs[0].id, got));
    for (int l = 0; l < 3; ++l) {
      EXPECT_GE(long(got.lists[l].size()), c.due) << "list " << l << ", kill " << k;
      EXPECT_LE(long(got.lists[l].size()), c.handed) << "list " << l;
      for (size_t i = 0; i < got.lists[l].size(); ++i) {
        const Point want = test::helper_point(l, long(i));
        ASSERT_TRUE(same_bits(want.t, got.lists[l][i].t) && same_bits(want.y, got.lists[l][i].y))
            << "list " << l << " row " << i;
      }
    }
    EXPECT_EQ(long(got.lists[LIST_P].size()), runs[0].points);
    std::printf("killed after %ld rows; %ld of them a second before the kill; %zu kept\n",
                c.handed, c.due, got.lists[LIST_P].size());
    j.close(5000);
    // Said once: the run is now marked recovered and closed.
    Journal later(folder);
    later.flush(5000);
    EXPECT_TRUE(later.take_notices().empty());
    ASSERT_EQ(1u, later.list_runs().size());
    EXPECT_TRUE(later.list_runs()[0].recovered);
  }
}

// A disk that fills up in the middle of a run: told once ("disque
// plein"), the journal keeps the points in memory and tries again; once
// there is space again it says so and every point of the run is there,
// those taken while the disk was full included. A small tmpfs in a private
// mount namespace where the process may mount one, else a file-size limit.
TEST(JournalDisk, FullDiskIsToldOnceAndTheJournalWorksAgain) {
  TempDir d;
  auto out = run_helper("fulldisk " + d.path());
  ASSERT_EQ("0", out["status"]) << out["output"];
  std::printf("full disk made with: %s\n", out["method"].c_str());
  EXPECT_EQ("1", out["available"]);
  // It failed in the middle of the run, not when opening.
  EXPECT_GT(std::stol(out["rows_when_full"]), 1000);
  EXPECT_LT(std::stol(out["rows_when_full"]), 400000);
  ASSERT_TRUE(out.count("notice")) << out["output"];
  EXPECT_EQ(0u, out["notice"].find("failing|disk_full|")) << out["notice"];
  EXPECT_EQ("1", out["flush_after"]);
  ASSERT_TRUE(out.count("notice#2")) << out["output"];
  EXPECT_EQ(0u, out["notice#2"].find("working_again|")) << out["notice#2"];
  EXPECT_EQ("1", out["closed"]);
  EXPECT_EQ(out["rows"], out["stored"]);
  EXPECT_EQ("1", out["same"]);
}

// A read-only home: the journal folder cannot be made, or the journal in
// it cannot be written. Reported once, never blocking.
TEST(JournalDisk, ReadOnlyFolderIsReportedOnce) {
  for (const char* existing : {"0", "1"}) {
    TempDir d;
    auto out = run_helper("readonly " + d.path() + " " + existing);
    ASSERT_EQ("0", out["status"]) << out["output"];
    std::printf("read-only folder made with: %s\n", out["method"].c_str());
    EXPECT_EQ("0", out["flush"]) << existing;
    EXPECT_EQ("0", out["available"]) << existing;
    ASSERT_TRUE(out.count("notice")) << out["output"];
    EXPECT_FALSE(out.count("notice#2"));
    EXPECT_EQ(0u, out["notice"].find("unavailable|read_only|")) << out["notice"];
  }
}

// Units of a run's slots: kept for the slots that have one, none for the
// others, also when the run's other slots are the same.
TEST_F(JournalTest, UnitsComeBackWithTheirRun) {
  RunData with = odd_run();
  with.setup.slot[LIST_P].unit = "°C";
  with.setup.slot[kRunSlotSa].unit = "V";
  const RunData without = odd_run(1766322999000);
  Journal j(folder());
  j.record_run(with);
  j.record_run(without);
  ASSERT_TRUE(j.flush(5000));
  const std::vector<JournalRunInfo> runs = j.list_runs();
  ASSERT_EQ(2u, runs.size());
  RunData got;
  ASSERT_TRUE(j.load_run(runs[1].id, got));
  EXPECT_EQ(got.setup.slot[LIST_P].unit, "°C");
  EXPECT_EQ(got.setup.slot[LIST_A].unit, "");
  EXPECT_EQ(got.setup.slot[kRunSlotSa].unit, "V");
  expect_same_setup(with.setup, got.setup);
  RunData plain;
  ASSERT_TRUE(j.load_run(runs[0].id, plain));
  for (int s = 0; s < kRunSlots; ++s) EXPECT_EQ(plain.setup.slot[s].unit, "") << s;
}

}  // namespace
}  // namespace dravilo
