#include "store/lesson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "datafiles/table.h"
#include "store/sqlite_util.h"

namespace dravilo {

using store_sql::Db;
using store_sql::Stmt;

namespace {

// "DRLS" in the database header.
constexpr int kLessonAppId = 0x44524C53;

// Version 1. Columns that hold numbers have no declared type, so that
// SQLite keeps each double as it was bound (a NaN is stored as NULL).
const char* const kLessonSchemaV1 =
    "CREATE TABLE lesson(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE settings(pos INTEGER PRIMARY KEY, key TEXT NOT NULL, value TEXT NOT NULL);"
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, role INTEGER NOT NULL, name TEXT NOT NULL,"
    " start_ms INTEGER NOT NULL, interval_s, kind INTEGER NOT NULL);"
    "CREATE TABLE results(pos INTEGER PRIMARY KEY, kind TEXT NOT NULL, text TEXT NOT NULL);"
    "CREATE TABLE result_params(result INTEGER NOT NULL, pos INTEGER NOT NULL,"
    " name TEXT NOT NULL, value, PRIMARY KEY(result, pos)) WITHOUT ROWID;"
    "CREATE TABLE zoom(pos INTEGER PRIMARY KEY, minx, maxx, miny, maxy);"
    "CREATE TABLE display(pos INTEGER PRIMARY KEY, key TEXT NOT NULL, value TEXT NOT NULL);";

// Typed points (version 2): the typed quantity of the current lists.
const char* const kLessonSchemaTyped =
    "CREATE TABLE typed(pos INTEGER PRIMARY KEY, name TEXT NOT NULL, unit TEXT NOT NULL,"
    " by_hand INTEGER NOT NULL);";
bool has_typed(const Lesson& l) { return !l.typed.name.empty(); }

// A lesson file larger than this is not read (ten million points take
// 160 MB).
constexpr size_t kLessonMaxBytes = size_t(2) << 30;
// The whole opening must end within this time, every statement included.
constexpr double kLessonReadSeconds = 30.0;

// Role of a row of `runs`.
enum { kRoleCurrent = 0, kRoleKept = 1 };

// A check sum over everything a lesson holds, stored with it: SQLite's own
// checks find a damaged structure, this one a damaged value (a changed byte
// inside a list of points or a text).
class Digest {
 public:
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    // A large block (a list's points) is summed in parts side by side and
    // the parts' sums combined: the same sum, a fraction of the time.
    constexpr size_t kPart = size_t(4) << 20;
    constexpr int kMostParts = 4;
    if (n >= 2 * kPart) {
      const int parts = int(std::min<size_t>(kMostParts, n / kPart));
      const size_t size = n / size_t(parts);
      uLong sums[kMostParts] = {};
      std::thread others[kMostParts];
      auto length = [&](int i) { return i + 1 < parts ? size : n - size * size_t(i); };
      auto sum_part = [&](int i) { sums[i] = part_sum(b + size * size_t(i), length(i)); };
      for (int i = 1; i < parts; ++i) {
        try {
          others[i] = std::thread(sum_part, i);
        } catch (const std::system_error&) {
          sum_part(i);  // no thread to be had: here, then
        }
      }
      sum_part(0);
      for (int i = 0; i < parts; ++i) {
        if (others[i].joinable()) others[i].join();
        crc_ = crc32_combine(crc_, sums[i], z_off_t(length(i)));
      }
      return;
    }
    crc_ = sum_from(crc_, b, n);
  }
  void number(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    bytes(b, 8);
  }
  void real(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // NaN is stored as NULL: every NaN reads back as the same one.
    number(v != v ? 0x7FF8000000000000ull : bits);
  }
  void text(const std::string& s) {
    number(s.size());
    bytes(s.data(), s.size());
  }
  void pairs(const KeyValues& kv) {
    number(kv.size());
    for (const auto& p : kv) {
      text(p.first);
      text(p.second);
    }
  }
  void run(const RunData& r) {
    number(uint64_t(r.setup.start_ms));
    real(r.setup.interval_s);
    number(uint64_t(r.setup.kind));
    for (const RunSlot& s : r.setup.slot) {
      text(s.driver_file);
      number(uint64_t(int64_t(s.channel)));
      text(s.channel_name);
      text(s.formula);
      number(s.in_use);
    }
    for (const PointList& l : r.lists) {
      number(l.size());
      // Over the bytes as stored: the list's own where they are the same.
      if (store_sql::kPointsAsStored) {
        bytes(l.data(), l.size() * sizeof(Point));
      } else {
        const std::string data = store_sql::encode_points(l.data(), l.size());
        bytes(data.data(), data.size());
      }
    }
  }
  uint32_t value() const { return uint32_t(crc_); }

 private:
  static uLong sum_from(uLong crc, const unsigned char* b, size_t n) {
    while (n > 0) {
      const uInt k = uInt(std::min<size_t>(n, 1u << 30));
      crc = crc32(crc, b, k);
      b += k;
      n -= k;
    }
    return crc;
  }
  static uLong part_sum(const unsigned char* b, size_t n) {
    return sum_from(crc32(0L, Z_NULL, 0), b, n);
  }

  uLong crc_ = crc32(0L, Z_NULL, 0);
};

uint32_t lesson_digest(const Lesson& l) {
  Digest d;
  d.pairs(l.settings);
  d.run(l.current);
  d.number(l.kept.size());
  for (const KeptRun& k : l.kept) {
    d.text(k.name);
    d.run(k.run);
  }
  d.number(l.results.size());
  for (const AnalysisResult& r : l.results) {
    d.text(r.kind);
    d.number(r.params.size());
    for (const auto& p : r.params) {
      d.text(p.first);
      d.real(p.second);
    }
    d.text(r.text);
  }
  d.number(l.zoom.size());
  for (const UserScale& z : l.zoom) {
    d.real(z.minx);
    d.real(z.maxx);
    d.real(z.miny);
    d.real(z.maxy);
  }
  d.pairs(l.display);
  // Typed points: only when there are some, so a version 1 sum is unchanged.
  if (has_typed(l)) {
    d.text(l.typed.name);
    d.text(l.typed.unit);
    d.number(l.typed.by_hand);
  }
  return d.value();
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_run(sqlite3* db, int64_t id, int role, const std::string& name, const RunData& run) {
  Stmt st(db, "INSERT INTO runs(id, role, name, start_ms, interval_s, kind) VALUES(?,?,?,?,?,?)");
  st.bind(1, id).bind(2, int64_t(role)).bind(3, name).bind(4, run.setup.start_ms)
      .bind(5, run.setup.interval_s).bind(6, int64_t(run.setup.kind));
  if (!st.run() || !store_sql::write_slots(db, id, run.setup)) return false;
  for (int list = 0; list < 3; ++list)
    if (!store_sql::write_points(db, id, list, run.lists[list].data(), run.lists[list].size(), 0))
      return false;
  return true;
}

// Key and value lines in order, through `insert` ("... VALUES(pos, key,
// value)").
bool write_key_values(sqlite3* db, const char* insert, const KeyValues& lines) {
  Stmt st(db, insert);
  for (size_t i = 0; i < lines.size(); ++i) {
    st.bind(1, int64_t(i)).bind(2, lines[i].first).bind(3, lines[i].second);
    if (!st.run()) return false;
  }
  return true;
}

bool write_contents(sqlite3* db, const Lesson& lesson);

bool write_lesson(sqlite3* db, const Lesson& lesson) {
  // The check sum is computed while SQLite writes, and stored last.
  std::future<uint32_t> digest;
  try {
    digest = std::async(std::launch::async, lesson_digest, std::cref(lesson));
  } catch (const std::system_error&) {
    digest = std::async(std::launch::deferred, lesson_digest, std::cref(lesson));
  }
  {
    Stmt st(db, "INSERT INTO lesson(key, value) VALUES(?,?)");
    st.bind(1, std::string("program")).bind(2, std::string("Dravilo"));
    if (!st.run()) return false;
  }
  if (!write_contents(db, lesson)) return false;
  Stmt st(db, "INSERT INTO lesson(key, value) VALUES(?,?)");
  st.bind(1, std::string("crc32")).bind(2, int64_t(digest.get()));
  return st.run();
}

// Everything but the lesson's own keys.
bool write_contents(sqlite3* db, const Lesson& lesson) {
  if (!write_key_values(db, "INSERT INTO settings(pos, key, value) VALUES(?,?,?)",
                        lesson.settings))
    return false;
  if (!write_run(db, 1, kRoleCurrent, "", lesson.current)) return false;
  for (size_t i = 0; i < lesson.kept.size(); ++i)
    if (!write_run(db, int64_t(i) + 2, kRoleKept, lesson.kept[i].name, lesson.kept[i].run))
      return false;
  {
    Stmt r(db, "INSERT INTO results(pos, kind, text) VALUES(?,?,?)");
    Stmt p(db, "INSERT INTO result_params(result, pos, name, value) VALUES(?,?,?,?)");
    for (size_t i = 0; i < lesson.results.size(); ++i) {
      const AnalysisResult& res = lesson.results[i];
      r.bind(1, int64_t(i)).bind(2, res.kind).bind(3, res.text);
      if (!r.run()) return false;
      for (size_t k = 0; k < res.params.size(); ++k) {
        p.bind(1, int64_t(i)).bind(2, int64_t(k)).bind(3, res.params[k].first)
            .bind(4, res.params[k].second);
        if (!p.run()) return false;
      }
    }
  }
  {
    Stmt st(db, "INSERT INTO zoom(pos, minx, maxx, miny, maxy) VALUES(?,?,?,?,?)");
    for (size_t i = 0; i < lesson.zoom.size(); ++i) {
      const UserScale& z = lesson.zoom[i];
      st.bind(1, int64_t(i)).bind(2, z.minx).bind(3, z.maxx).bind(4, z.miny).bind(5, z.maxy);
      if (!st.run()) return false;
    }
  }
  if (!write_key_values(db, "INSERT INTO display(pos, key, value) VALUES(?,?,?)",
                        lesson.display))
    return false;
  // Typed points
  if (has_typed(lesson)) {
    Stmt st(db, "INSERT INTO typed(pos, name, unit, by_hand) VALUES(0,?,?,?)");
    st.bind(1, lesson.typed.name).bind(2, lesson.typed.unit).bind(3, int64_t(lesson.typed.by_hand));
    if (!st.run()) return false;
  }
  return true;
}

// Reads every row of `sql` through `row`; false on any SQLite error or
// when `row` refuses one.
template <typename F>
bool each_row(sqlite3* db, const char* sql, F row) {
  Stmt st(db, sql);
  if (!st.ok()) return false;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW)
    if (!row(st)) return false;
  return rc == SQLITE_DONE;
}

bool is_text(const Stmt& st, int col) { return st.type(col) == SQLITE_TEXT; }
// A number column: a double, an integer (SQLite may hand an integral
// value back as one) or NULL for NaN.
bool is_number(const Stmt& st, int col) {
  const int t = st.type(col);
  return t == SQLITE_FLOAT || t == SQLITE_INTEGER || t == SQLITE_NULL;
}

// Key and value lines through `select` ("SELECT pos, key, value ... ORDER
// BY pos"): false unless the positions run 0, 1, 2… and both are texts.
bool read_key_values(sqlite3* db, const char* select, KeyValues& lines) {
  int64_t expected = 0;
  return each_row(db, select, [&](Stmt& st) {
    if (st.int64(0) != expected++ || !is_text(st, 1) || !is_text(st, 2)) return false;
    lines.emplace_back(st.text(1), st.text(2));
    return true;
  });
}

// Typed points of a version 2 file: at most one row, at place 0.
bool read_typed(sqlite3* db, Lesson& l) {
  bool table = false;
  if (!each_row(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'typed'",
                [&](Stmt& st) {
                  table = st.int64(0) == 1;
                  return true;
                }))
    return false;
  if (!table) return true;
  int rows = 0;
  return each_row(db, "SELECT pos, name, unit, by_hand FROM typed ORDER BY pos", [&](Stmt& st) {
    if (rows++ != 0 || st.int64(0) != 0 || !is_text(st, 1) || !is_text(st, 2) ||
        st.type(3) != SQLITE_INTEGER || st.text(1).empty())
      return false;
    l.typed.name = st.text(1);
    l.typed.unit = st.text(2);
    l.typed.by_hand = st.int64(3) != 0;
    return true;
  });
}

bool read_lesson_v1(sqlite3* db, Lesson& out, int64_t version) {
  Lesson l;
  bool seen_current = false;
  int64_t expected = 0;
  auto in_order = [&expected](int64_t pos) { return pos == expected++; };
  if (!read_key_values(db, "SELECT pos, key, value FROM settings ORDER BY pos", l.settings))
    return false;
  std::vector<std::pair<int64_t, int>> runs;  // id, role
  std::vector<RunData> run_data;
  std::vector<std::string> names;
  expected = 1;
  if (!each_row(db, "SELECT id, role, name, start_ms, interval_s, kind FROM runs ORDER BY id",
                [&](Stmt& st) {
                  const int64_t role = st.int64(1);
                  if (!in_order(st.int64(0)) || !is_text(st, 2) || !is_number(st, 4)) return false;
                  if ((st.int64(0) == 1) != (role == kRoleCurrent)) return false;
                  if (role != kRoleCurrent && role != kRoleKept) return false;
                  const int64_t kind = st.int64(5);
                  if (kind < int64_t(RunKind::run) || kind > int64_t(RunKind::table_file))
                    return false;
                  RunData r;
                  r.setup.start_ms = st.int64(3);
                  r.setup.interval_s = st.real(4);
                  r.setup.kind = RunKind(st.int64(5));
                  runs.emplace_back(st.int64(0), int(role));
                  run_data.push_back(std::move(r));
                  names.push_back(st.text(2));
                  return true;
                }))
    return false;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!store_sql::read_slots_and_points(db, runs[i].first, run_data[i], nullptr)) return false;
    if (runs[i].second == kRoleCurrent) {
      l.current = std::move(run_data[i]);
      seen_current = true;
    } else {
      l.kept.push_back({names[i], std::move(run_data[i])});
    }
  }
  if (!seen_current) return false;
  // Points or slots of a run that is not in `runs`.
  bool stray = false;
  if (!each_row(db,
                "SELECT count(*) FROM (SELECT run_id FROM points UNION SELECT run_id FROM "
                "run_slots) WHERE run_id NOT IN (SELECT id FROM runs)",
                [&](Stmt& st) {
                  stray = st.int64(0) != 0;
                  return true;
                }) ||
      stray)
    return false;
  expected = 0;
  if (!each_row(db, "SELECT pos, kind, text FROM results ORDER BY pos", [&](Stmt& st) {
        if (!in_order(st.int64(0)) || !is_text(st, 1) || !is_text(st, 2)) return false;
        l.results.push_back({st.text(1), {}, st.text(2)});
        return true;
      }))
    return false;
  int64_t last_result = -1;
  if (!each_row(db, "SELECT result, pos, name, value FROM result_params ORDER BY result, pos",
                [&](Stmt& st) {
                  const int64_t r = st.int64(0);
                  if (r < 0 || r >= int64_t(l.results.size()) || !is_text(st, 2) ||
                      !is_number(st, 3))
                    return false;
                  if (r != last_result) {
                    last_result = r;
                    expected = 0;
                  }
                  if (!in_order(st.int64(1))) return false;
                  l.results[size_t(r)].params.emplace_back(st.text(2), st.real(3));
                  return true;
                }))
    return false;
  expected = 0;
  if (!each_row(db, "SELECT pos, minx, maxx, miny, maxy FROM zoom ORDER BY pos", [&](Stmt& st) {
        if (!in_order(st.int64(0))) return false;
        for (int c = 1; c <= 4; ++c)
          if (!is_number(st, c)) return false;
        UserScale z;
        z.minx = st.real(1);
        z.maxx = st.real(2);
        z.miny = st.real(3);
        z.maxy = st.real(4);
        l.zoom.push_back(z);
        return true;
      }))
    return false;
  if (!read_key_values(db, "SELECT pos, key, value FROM display ORDER BY pos", l.display))
    return false;
  if (version >= 2 && !read_typed(db, l)) return false;
  int64_t stored = -1;
  if (!each_row(db, "SELECT value FROM lesson WHERE key = 'crc32'", [&](Stmt& st) {
        if (st.type(0) != SQLITE_INTEGER) return false;
        stored = st.int64(0);
        return true;
      }))
    return false;
  if (stored != int64_t(lesson_digest(l))) return false;
  out = std::move(l);
  return true;
}

}  // namespace

KeyValues settings_key_values(const std::string& text) {
  KeyValues out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    const auto eq = line.find('=');
    if (eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

std::string settings_text_of(const KeyValues& lines) {
  std::string out = "#QL_UTF8\n";
  for (const auto& kv : lines) out += kv.first + "=" + kv.second + "\n";
  return out;
}

namespace {

// Makes the lesson's database on `db`, just opened on an empty database,
// in one transaction; false with the error when it cannot.
bool build_lesson(Db& db, const Lesson& lesson, StoreError* error) {
  auto fail = [error](const std::string& why, StoreError::Reason reason = StoreError::other) {
    if (error) {
      *error = store_reason(reason, why);
      error->code = StoreError::lesson_not_prepared;
    }
    return false;
  };
  std::string why;
  // A lesson without typed points stays a version 1 file.
  const int version = has_typed(lesson) ? kLessonVersion : 1;
  // Pages of 64 KiB: a list's points fill a sixteenth of the pages they
  // would in 4 KiB ones, with as many fewer page headers to write and read.
  std::string schema = "PRAGMA page_size=65536; PRAGMA application_id=" +
                       std::to_string(kLessonAppId) +
                       "; PRAGMA user_version=" + std::to_string(version) + "; BEGIN;";
  schema += kLessonSchemaV1;
  if (has_typed(lesson)) schema += kLessonSchemaTyped;
  schema += store_sql::kRunTablesSql;
  if (!db.exec(schema.c_str(), &why)) return fail(why);
  if (!write_lesson(db.get(), lesson) || !db.exec("COMMIT", &why)) return fail(db.message());
  return true;
}

}  // namespace

// The lesson is written by SQLite straight into the temporary file of an
// atomic save, in one transaction and with no journal of its own (the
// file is new: a failed save leaves the old one whole and this one goes);
// the file is flushed to disk once, when it is renamed over the target.
size_t lesson_points(const Lesson& l) {
  size_t n = 0;
  for (const PointList& list : l.current.lists) n += list.size();
  for (const KeptRun& k : l.kept)
    for (const PointList& list : k.run.lists) n += list.size();
  return n;
}

bool save_lesson(const std::string& path, const Lesson& lesson, StoreError* error,
                 LessonProgress* progress) {
  auto not_saved = [&](const std::string& why) {
    if (error) *error = {StoreError::lesson_not_saved, StoreError::other, base_name(path), why};
    return false;
  };
  ReplacementFile file(path);
  if (!file.ok()) return not_saved(std::strerror(file.error()));
  file.close_fd();
  {
    Db db;
    std::string why;
    if (!db.open(file.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, &why))
      return not_saved(why);
    if (!db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", &why)) return not_saved(why);
    StoreError prepared;
    if (progress) progress->total = lesson_points(lesson);
    store_sql::PointsCounting counting(progress ? &progress->done : nullptr);
    if (!build_lesson(db, lesson, &prepared)) {
      // Writing the file is what failed (a full disk), or making its content.
      const int rc = sqlite3_errcode(db.get()) & 0xFF;
      if (rc == SQLITE_FULL || rc == SQLITE_IOERR || rc == SQLITE_CANTOPEN)
        return not_saved(db.message());
      if (error) *error = prepared;
      return false;
    }
    db.close();
  }
  if (file.commit()) return true;
  return not_saved(std::strerror(file.error()));
}

// The same file, made in the temporary folder and read back, so that its
// bytes are the very ones a save writes.
std::string lesson_bytes(const Lesson& lesson, StoreError* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
  std::string name = folder + "/dravilo-lesson-XXXXXX";
  const int fd = mkstemp(&name[0]);
  if (fd < 0) {
    if (error) {
      *error = store_reason(StoreError::other, std::strerror(errno));
      error->code = StoreError::lesson_not_prepared;
    }
    return std::string();
  }
  close(fd);
  const std::string path = name + ".dravilo";
  std::string bytes;
  if (save_lesson(path, lesson, error) &&
      read_regular_file(path, kLessonMaxBytes, bytes) != ReadResult::ok)
    bytes.clear();
  unlink(path.c_str());
  unlink(name.c_str());
  return bytes;
}

namespace {

const char kSqliteMagic[] = "SQLite format 3";

// The checks and the reading shared by both ways of opening: `open` opens
// `db` on the file (no statement runs before the defensive settings);
// false when it cannot.
template <typename Open>
bool read_lesson_database(Db& db, Open open, const std::string& name, Lesson& out,
                          StoreError* error) {
  auto say = [&](StoreError::Code code, int64_t number = 0) {
    if (error) *error = {code, StoreError::other, name, "", number};
    return false;
  };
  const StoreError::Code not_lesson = StoreError::not_a_lesson;
  const StoreError::Code damaged = StoreError::lesson_damaged;
  // A lesson comes from anyone: SQLite's defensive settings and a time
  // limit on every statement, then a look at the schema before any query
  // touches a table, so that a view or a trigger of the file never runs.
  if (!open()) return say(damaged);
  store_sql::DefensiveGuard guard(db.get(), kLessonReadSeconds);
  switch (store_sql::check_schema(db.get(), std::string(kLessonSchemaV1) + kLessonSchemaTyped +
                                                store_sql::kRunTablesSql)) {
    case store_sql::SchemaCheck::ok:
      break;
    case store_sql::SchemaCheck::foreign:
      return say(not_lesson);
    case store_sql::SchemaCheck::unreadable:
      return say(damaged);
  }
  int64_t app_id = -1, version = -1;
  {
    Stmt a(db.get(), "PRAGMA application_id");
    if (!a.ok() || a.step() != SQLITE_ROW) return say(damaged);
    app_id = a.int64(0);
    Stmt v(db.get(), "PRAGMA user_version");
    if (!v.ok() || v.step() != SQLITE_ROW) return say(damaged);
    version = v.int64(0);
  }
  if (app_id != kLessonAppId) return say(not_lesson);
  if (version > kLessonVersion)
    return say(StoreError::lesson_too_new, version);
  if (version < 1) return say(damaged);
  bool whole = false;
  if (!each_row(db.get(), "PRAGMA quick_check", [&](Stmt& st) {
        whole = st.text(0) == "ok";
        return whole;
      }) ||
      !whole)
    return say(damaged);
  if (!read_lesson_v1(db.get(), out, version)) return say(damaged);
  return true;
}

}  // namespace

// The file is read by SQLite in place, as an immutable database (never
// written, no lock, no journal looked for), through the descriptor whose
// file was checked: a regular file, not too large, a SQLite header. No copy
// of the whole file is made: each list's points are read into it.
bool load_lesson(const std::string& path, Lesson& out, StoreError* error,
                  LessonProgress* progress) {
  const std::string name = base_name(path);
  auto say = [&](StoreError::Code code) {
    if (error) *error = {code, StoreError::other, name, ""};
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return say(StoreError::lesson_not_read);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kLessonMaxBytes)
    return say(StoreError::lesson_not_read);
  char head[16];
  if (st.st_size < 100 || pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) ||
      std::memcmp(head, kSqliteMagic, 16) != 0)
    return say(StoreError::not_a_lesson);
  Db db;
  if (progress) progress->total = uint64_t(st.st_size) / 16;
  store_sql::PointsCounting counting(progress ? &progress->done : nullptr);
  return read_lesson_database(
      db,
      [&] {
        const std::string uri = "file:/proc/self/fd/" + std::to_string(fd) + "?immutable=1";
        return db.open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
      },
      name, out, error);
}

bool load_lesson_bytes(const std::string& bytes, const std::string& name, Lesson& out,
                       StoreError* error) {
  if (bytes.size() < 100 || std::memcmp(bytes.data(), kSqliteMagic, 16) != 0) {
    if (error) *error = {StoreError::not_a_lesson, StoreError::other, name, ""};
    return false;
  }
  Db db;
  return read_lesson_database(
      db,
      [&] {
        if (!db.open(":memory:", SQLITE_OPEN_READWRITE, nullptr)) return false;
        // The bytes are read in place, read-only: nothing can change them.
        unsigned char* buf = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
        return sqlite3_deserialize(db.get(), "main", buf, sqlite3_int64(bytes.size()),
                                   sqlite3_int64(bytes.size()),
                                   SQLITE_DESERIALIZE_READONLY) == SQLITE_OK;
      },
      name, out, error);
}

}  // namespace dravilo
