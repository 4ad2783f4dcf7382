// Small helpers over the SQLite C interface shared by the journal and the
// lesson files (not part of the store's public interface): an owning
// connection and statement, and the tables that hold a run.
//
// A run's tables, the same in both kinds of file:
//   run_slots(run_id, slot, driver, channel, channel_name, formula, in_use)
//   points(run_id, list, first, data)  -- PRIMARY KEY(run_id, list, first)
// A list is stored as chunks of points; a chunk's `first` is the index of
// its first point in the list and `data` holds its points as pairs of
// little-endian IEEE 754 doubles (t, y), 16 bytes a point, so that every
// value comes back bit for bit. The chunks of a list follow each other
// without gaps.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "store/run_data.h"

namespace dravilo {
namespace store_sql {

class Db {
 public:
  Db() = default;
  ~Db() { close(); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens with sqlite3_open_v2; on failure `error` gets SQLite's reason and
  // the handle is closed.
  bool open(const std::string& path, int flags, std::string* error);
  void close();
  sqlite3* get() const { return db_; }
  // Runs one or more statements without results. False with the reason in
  // `error` when one fails.
  bool exec(const char* sql, std::string* error);
  std::string message() const;

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, double v);  // a NaN is stored as NULL
  Stmt& bind(int i, const std::string& v);
  Stmt& bind_blob(int i, const void* data, size_t size);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // step() of a statement without result rows: true on SQLITE_DONE.
  bool run();
  void reset();
  sqlite3_stmt* get() const { return st_; }

  int64_t int64(int col) const;
  double real(int col) const;  // NULL gives NaN
  std::string text(int col) const;
  const void* blob(int col) const;
  size_t bytes(int col) const;
  int type(int col) const;

 private:
  sqlite3_stmt* st_ = nullptr;
};

// A database from anyone (a lesson file) is opened under these settings
// before any statement runs: SQLite's defensive mode, no view and no
// trigger obeyed, no function of the file's schema trusted, and a progress
// handler that ends any statement still running `seconds` after this
// call, so that a file built to loop (a recursive view, a huge join) can
// not freeze the program. The Guard must outlive the connection's use.
class DefensiveGuard {
 public:
  DefensiveGuard(sqlite3* db, double seconds);
  ~DefensiveGuard();
  DefensiveGuard(const DefensiveGuard&) = delete;
  DefensiveGuard& operator=(const DefensiveGuard&) = delete;
  bool timed_out() const { return timed_out_; }

 private:
  static int on_progress(void* self);
  sqlite3* db_;
  int64_t deadline_ns_;
  bool timed_out_ = false;
};

// The schema check made before any other query of a database from anyone:
// `ok` when its schema holds only tables that `create_sql` creates (its
// "CREATE TABLE [IF NOT EXISTS] name(" statements) and their automatic
// indexes; `foreign` when it holds anything else (a view, a trigger,
// another index, a virtual table, another table); `unreadable` when the
// schema cannot be read (a damaged file, the time limit).
enum class SchemaCheck { ok, foreign, unreadable };
SchemaCheck check_schema(sqlite3* db, const std::string& create_sql);

// The statements that create the two tables of runs (IF NOT EXISTS).
extern const char* const kRunTablesSql;

// A chunk's data is the points' doubles, t then y, each little-endian:
// on a little-endian machine the very bytes of a PointList.
constexpr bool kPointsAsStored =
    sizeof(Point) == 16 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Encodes `n` points as a chunk's data.
std::string encode_points(const Point* points, size_t n);
// Appends the points of a chunk's data to `list`. False when the size is
// not a whole number of points.
bool decode_points(const void* data, size_t size, PointList& list);

// Chunks hold at most this many points (1 MiB of data).
constexpr size_t kChunkPoints = 65536;

// While set, write_points and read_slots_and_points on this thread add the
// points they have written or read to it, chunk by chunk, so that another
// thread can show how far a long save or opening has gone. Set and reset
// by a PointsCounting of the caller.
extern thread_local std::atomic<uint64_t>* points_counted;
struct PointsCounting {
  explicit PointsCounting(std::atomic<uint64_t>* to) { points_counted = to; }
  ~PointsCounting() { points_counted = nullptr; }
  PointsCounting(const PointsCounting&) = delete;
  PointsCounting& operator=(const PointsCounting&) = delete;
};

// Writes the slots of `setup` and the three lists of a run (points from
// index `from[list]` on, in chunks starting there). False on a SQLite error.
bool write_slots(sqlite3* db, int64_t run_id, const RunSetup& setup);
bool write_points(sqlite3* db, int64_t run_id, int list, const Point* points, size_t n,
                  size_t first_index);
// Reads the slots and lists of run `run_id` into `run` (its setup's dates,
// interval and kind are the caller's). False with a reason when the data
// is not what the writer makes.
bool read_slots_and_points(sqlite3* db, int64_t run_id, RunData& run, std::string* error);
// Removes the slots and points of a run.
bool delete_run_rows(sqlite3* db, int64_t run_id);

}  // namespace store_sql
}  // namespace dravilo
