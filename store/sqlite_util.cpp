/*
 * Wraps SQLite connections and statements, and moves the slots and points of a run between memory
 * and two tables. A Stmt is prepared once, then bound, stepped and reset, and its failures come
 * back as result codes or false rather than exceptions. Points are cut into chunks on writing; on
 * reading, the lists grow chunk by chunk and each chunk's stored index is checked against the
 * length reached so far. On little-endian machines the bytes go directly between the point arrays
 * and SQLite's blob handles, elsewhere through encode_points and decode_points. No function here
 * opens a transaction, so grouping several writes is left to the caller.
 */
#include "store/sqlite_util.h"

#include <cmath>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>

namespace dravilo {
namespace store_sql {

bool Db::open(const std::string& path, int flags, std::string* error) {
  close();
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite normally hands back a handle even when opening fails, and the reason is read from it,
    // so this must come before close(). The handle is null only when it could not be allocated;
    // the text then comes from the code alone.
    if (error) *error = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    close();
    return false;
  }
  // From here on results carry the detailed codes, so a test for a primary error code has to mask
  // with 0xff first.
  sqlite3_extended_result_codes(db_, 1);
  return true;
}

void Db::close() {
  // The v2 close accepts statements that are not yet finalized: the connection is then released
  // with the last of them, so a Stmt may be destroyed after its Db is closed.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Db::exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    if (error) *error = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

std::string Db::message() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

// A statement that does not compile leaves st_ null: the binds then do nothing and step() gives
// SQLITE_MISUSE. Only the first statement in `sql` is compiled; use Db::exec for several.
Stmt::Stmt(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
}

Stmt::~Stmt() { sqlite3_finalize(st_); }

// Parameters are numbered from 1, while the columns read back below are numbered from 0.
Stmt& Stmt::bind(int i, int64_t v) {
  if (st_) sqlite3_bind_int64(st_, i, v);
  return *this;
}

Stmt& Stmt::bind(int i, double v) {
  if (st_) {
    if (std::isnan(v))
      sqlite3_bind_null(st_, i);
    else
      sqlite3_bind_double(st_, i, v);
  }
  return *this;
}

Stmt& Stmt::bind(int i, const std::string& v) {
  // SQLite takes its own copy, so `v` may be a temporary.
  if (st_) sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bind_blob(int i, const void* data, size_t size) {
  // No copy is taken: `data` must stay alive and unchanged until the statement is reset or
  // destroyed. With size 0 a non-null pointer is passed, because a null one would bind NULL
  // instead of an empty blob.
  if (st_) sqlite3_bind_blob64(st_, i, size ? data : "", size, SQLITE_STATIC);
  return *this;
}

int Stmt::step() { return st_ ? sqlite3_step(st_) : SQLITE_MISUSE; }

bool Stmt::run() {
  // The code is kept before reset(), which makes the statement ready for another round but drops
  // its bindings, so each parameter must be bound again before the next run().
  const int rc = step();
  reset();
  return rc == SQLITE_DONE;
}

void Stmt::reset() {
  if (st_) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }

double Stmt::real(int col) const {
  // SQLite would read NULL as 0.0; this test turns it back into the NaN that bind() stored as
  // NULL.
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
  return sqlite3_column_double(st_, col);
}

std::string Stmt::text(int col) const {
  // The text is fetched before its length, since fetching may convert the value and the length
  // must be that of the converted form. Using the length keeps any zero bytes inside the text.
  const unsigned char* t = sqlite3_column_text(st_, col);
  const int n = sqlite3_column_bytes(st_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), size_t(n)) : std::string();
}

// The pointer lasts only until the next step, reset or destruction of the statement, and is null
// for an empty blob.
const void* Stmt::blob(int col) const { return sqlite3_column_blob(st_, col); }
size_t Stmt::bytes(int col) const { return size_t(sqlite3_column_bytes(st_, col)); }
int Stmt::type(int col) const { return sqlite3_column_type(st_, col); }

namespace {

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The deadline is a fixed moment, not a time per statement: with 2.5 seconds, all statements on
// the connection together must end within 2,500,000,000 ns of this call.
DefensiveGuard::DefensiveGuard(sqlite3* db, double seconds)
    : db_(db), deadline_ns_(steady_ns() + int64_t(seconds * 1e9)) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // The handler runs about every 1000 virtual machine instructions and holds `this`, so the guard
  // has to stay at the same address until its destructor removes the handler.
  sqlite3_progress_handler(db, 1000, &DefensiveGuard::on_progress, this);
}

DefensiveGuard::~DefensiveGuard() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int DefensiveGuard::on_progress(void* self) {
  DefensiveGuard* g = static_cast<DefensiveGuard*>(self);
  if (steady_ns() < g->deadline_ns_) return 0;
  g->timed_out_ = true;
  // A non-zero result makes SQLite interrupt the running statement; timed_out_ lets the caller
  // tell this from other errors.
  return 1;
}

// Takes the allowed table names from the text between each creation mark and the next "(", so
// `create_sql` must have no blank between a name and its parenthesis.
SchemaCheck check_schema(sqlite3* db, const std::string& create_sql) {
  std::set<std::string> tables;
  static const char* const kCreate[] = {"CREATE TABLE IF NOT EXISTS ", "CREATE TABLE "};
  for (const char* c : kCreate) {
    const std::string mark = c;
    for (size_t at = create_sql.find(mark); at != std::string::npos;
         at = create_sql.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      const size_t end = create_sql.find('(', from);
      if (end == std::string::npos) continue;
      const std::string name = create_sql.substr(from, end - from);
      // The shorter mark also matches the longer statements and yields "IF NOT EXISTS points";
      // such a match is dropped, as the longer mark has already given "points".
      if (name.rfind("IF NOT EXISTS", 0) != 0) tables.insert(name);
    }
  }
  Stmt st(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema");
  if (!st.ok()) return SchemaCheck::unreadable;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    const std::string type = st.text(0), name = st.text(1), table = st.text(2), sql = st.text(3);
    if (type == "table") {
      if (!tables.count(name) || name != table) return SchemaCheck::foreign;
      if (sql.rfind("CREATE TABLE ", 0) != 0) return SchemaCheck::foreign;  // a virtual table
    } else if (type == "index") {
      // An automatic index has no SQL of its own, which the query's coalesce turns into an empty
      // text; an index made by a statement has some and is refused.
      if (name.rfind("sqlite_autoindex_", 0) != 0 || !tables.count(table) || !sql.empty())
        return SchemaCheck::foreign;
    } else {
      return SchemaCheck::foreign;  // a view or a trigger
    }
  }
  return rc == SQLITE_DONE ? SchemaCheck::ok : SchemaCheck::unreadable;
}

// Columns without a declared type keep what is stored in them as it is:
// no affinity turns a REAL -0.0 into the integer 0.
const char* const kRunTablesSql =
    "CREATE TABLE IF NOT EXISTS run_slots("
    " run_id INTEGER NOT NULL, slot INTEGER NOT NULL, driver TEXT NOT NULL,"
    " channel INTEGER NOT NULL, channel_name TEXT NOT NULL, formula TEXT NOT NULL,"
    " in_use INTEGER NOT NULL, PRIMARY KEY(run_id, slot)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS points("
    " run_id INTEGER NOT NULL, list INTEGER NOT NULL, first INTEGER NOT NULL,"
    " data BLOB NOT NULL, PRIMARY KEY(run_id, list, first));";

namespace {

// Lowest byte first whatever the machine's order: 1.0 has the bits 0x3FF0000000000000, so out[6]
// is 0xF0, out[7] is 0x3F and the others are 0.
inline void put_double(unsigned char* out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline double get_double(const unsigned char* in) {
  uint64_t bits = 0;
  // Each byte is widened before the shift, since shifts reach 56 bits and would overflow an int.
  for (int i = 0; i < 8; ++i) bits |= uint64_t(in[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

}  // namespace

std::string encode_points(const Point* points, size_t n) {
  std::string out(n * 16, '\0');
  if (kPointsAsStored) {
    if (n) std::memcpy(&out[0], points, n * 16);
    return out;
  }
  unsigned char* p = reinterpret_cast<unsigned char*>(&out[0]);
  for (size_t i = 0; i < n; ++i, p += 16) {
    put_double(p, points[i].t);
    put_double(p + 8, points[i].y);
  }
  return out;
}

bool decode_points(const void* data, size_t size, PointList& list) {
  // A size of 40 leaves 8 bytes over and is refused before the list is touched.
  if (size % 16 != 0) return false;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const size_t n = size / 16, at = list.size();
  list.resize(at + n);
  if (kPointsAsStored) {
    if (n) std::memcpy(&list[at], p, size);
    return true;
  }
  for (size_t i = 0; i < n; ++i, p += 16) list[at + i] = {get_double(p), get_double(p + 8)};
  return true;
}

bool write_slots(sqlite3* db, int64_t run_id, const RunSetup& setup) {
  Stmt st(db,
          "INSERT OR REPLACE INTO run_slots(run_id, slot, driver, channel, channel_name,"
          " formula, in_use) VALUES(?,?,?,?,?,?,?)");
  if (!st.ok()) return false;
  for (int s = 0; s < kRunSlots; ++s) {
    const RunSlot& slot = setup.slot[s];
    st.bind(1, run_id).bind(2, int64_t(s)).bind(3, slot.driver_file)
        .bind(4, int64_t(slot.channel)).bind(5, slot.channel_name).bind(6, slot.formula)
        .bind(7, int64_t(slot.in_use ? 1 : 0));
    // run() has cleared the bindings, so each pass binds all seven values anew.
    if (!st.run()) return false;
  }
  return true;
}

thread_local std::atomic<uint64_t>* points_counted = nullptr;

// With n = 150000 and first_index = 10, the chunks hold 65536, 65536 and 18928 points and their
// `first` values are 10, 65546 and 131082. Chunks inserted before a failure stay unless the caller
// rolls back.
bool write_points(sqlite3* db, int64_t run_id, int list, const Point* points, size_t n,
                  size_t first_index) {
  if (n == 0) return true;
  Stmt st(db, "INSERT INTO points(run_id, list, first, data) VALUES(?,?,?,?)");
  if (!st.ok()) return false;
  std::string data;
  for (size_t done = 0; done < n;) {
    const size_t k = std::min(kChunkPoints, n - done);
    // The points themselves where they are already as stored.
    const void* bytes = points + done;
    if (!kPointsAsStored) {
      data = encode_points(points + done, k);
      bytes = data.data();
    }
    // The row is made with room for the chunk and the chunk written into
    // that room: SQLite copies the points once, into its pages, and builds
    // no record holding them all in between.
    st.bind(1, run_id).bind(2, int64_t(list)).bind(3, int64_t(first_index + done));
    if (st.ok() && sqlite3_bind_zeroblob64(st.get(), 4, sqlite3_uint64(k * 16)) != SQLITE_OK)
      return false;
    if (!st.run()) return false;
    sqlite3_blob* blob = nullptr;
    // The row id is that of the insert just made, so no other insert may come between on this
    // connection. The size fits an int because a chunk is at most 1 MiB.
    const bool written =
        sqlite3_blob_open(db, "main", "points", "data", sqlite3_last_insert_rowid(db), 1,
                          &blob) == SQLITE_OK &&
        sqlite3_blob_write(blob, bytes, int(k * 16), 0) == SQLITE_OK;
    // The blob is closed even after a failed write, and closing can itself report an error, so the
    // chunk counts only when both succeed.
    if (sqlite3_blob_close(blob) != SQLITE_OK || !written) return false;
    done += k;
    if (points_counted) *points_counted += k;
  }
  return true;
}

// The lists are emptied first, but a slot without a row keeps what `run` held before. On false,
// `run` may be partly filled.
bool read_slots_and_points(sqlite3* db, int64_t run_id, RunData& run, std::string* error) {
  auto bad = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  {
    Stmt st(db,
            "SELECT slot, driver, channel, channel_name, formula, in_use FROM run_slots"
            " WHERE run_id = ? ORDER BY slot");
    if (!st.ok()) return bad("table run_slots");
    st.bind(1, run_id);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
      const int64_t s = st.int64(0);
      if (s < 0 || s >= kRunSlots) return bad("slot number");
      RunSlot& slot = run.setup.slot[s];
      slot.driver_file = st.text(1);
      slot.channel = static_cast<int32_t>(st.int64(2));
      slot.channel_name = st.text(3);
      slot.formula = st.text(4);
      slot.in_use = st.int64(5) != 0;
    }
    if (rc != SQLITE_DONE) return bad(sqlite3_errmsg(db));
  }
  for (PointList& l : run.lists) l.clear();
  {
    // Each list reserved at its final size, so that it is one block.
    Stmt sizes(db, "SELECT list, sum(length(data)) FROM points WHERE run_id = ? GROUP BY list");
    if (!sizes.ok()) return bad("table points");
    sizes.bind(1, run_id);
    while (sizes.step() == SQLITE_ROW) {
      // The sum only serves to reserve memory: a list number or size out of range is passed over
      // here, and the reading below makes the real checks.
      const int64_t list = sizes.int64(0), bytes = sizes.int64(1);
      if (list >= 0 && list <= 2 && bytes > 0 && bytes / 16 < int64_t(1) << 32)
        run.lists[list].reserve(size_t(bytes / 16));
    }
  }
  if (kPointsAsStored) {
    // Each chunk read by SQLite's blob reader straight into its list, with
    // no copy of it in between; a table without row ids (not one this
    // program writes) is read below.
    Stmt st(db,
            "SELECT list, first, typeof(data), length(data), rowid FROM points WHERE run_id = ?"
            " ORDER BY list, first");
    // Without row ids this query does not compile, and control falls through to the reader below
    // with the lists still empty.
    if (st.ok()) {
      st.bind(1, run_id);
      int rc;
      while ((rc = st.step()) == SQLITE_ROW) {
        const int64_t list = st.int64(0);
        if (list < 0 || list > 2) return bad("list number");
        PointList& l = run.lists[list];
        // A chunk must begin where its list ends: after 65536 points only first = 65536 is
        // accepted, so a gap, an overlap or a missing first chunk stops the reading.
        if (st.type(1) != SQLITE_INTEGER || st.int64(1) != int64_t(l.size()))
          return bad("points out of order");
        const int64_t size = st.int64(3);
        if (st.text(2) != "blob") {
          if (size != 0) return bad("points not stored as data");
          continue;
        }
        if (size % 16 != 0) return bad("points cut short");
        if (size == 0) continue;
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(db, "main", "points", "data", st.int64(4), 0, &blob) != SQLITE_OK) {
          sqlite3_blob_close(blob);
          return bad(sqlite3_errmsg(db));
        }
        const size_t at = l.size();
        l.resize(at + size_t(size / 16));
        const bool read = sqlite3_blob_bytes(blob) == size &&
                          sqlite3_blob_read(blob, &l[at], int(size), 0) == SQLITE_OK;
        sqlite3_blob_close(blob);
        if (!read) return bad("points cut short");
        if (points_counted) *points_counted += uint64_t(size / 16);
      }
      if (rc != SQLITE_DONE) return bad(sqlite3_errmsg(db));
      return true;
    }
  }
  Stmt st(db, "SELECT list, first, data FROM points WHERE run_id = ? ORDER BY list, first");
  if (!st.ok()) return bad("table points");
  st.bind(1, run_id);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    const int64_t list = st.int64(0);
    if (list < 0 || list > 2) return bad("list number");
    PointList& l = run.lists[list];
    if (st.type(1) != SQLITE_INTEGER || st.int64(1) != int64_t(l.size()))
      return bad("points out of order");
    // A value that is not a blob passes only when it has no bytes, and then adds no points.
    if (st.type(2) != SQLITE_BLOB && st.bytes(2) != 0) return bad("points not stored as data");
    if (!decode_points(st.blob(2), st.bytes(2), l)) return bad("points cut short");
    if (points_counted) *points_counted += uint64_t(st.bytes(2) / 16);
  }
  if (rc != SQLITE_DONE) return bad(sqlite3_errmsg(db));
  return true;
}

bool delete_run_rows(sqlite3* db, int64_t run_id) {
  Stmt a(db, "DELETE FROM run_slots WHERE run_id = ?");
  Stmt b(db, "DELETE FROM points WHERE run_id = ?");
  // Both statements are checked before either runs, so a missing table leaves the other untouched.
  // A run without rows still gives true.
  if (!a.ok() || !b.ok()) return false;
  a.bind(1, run_id);
  b.bind(1, run_id);
  return a.run() && b.run();
}

}  // namespace store_sql
}  // namespace dravilo
