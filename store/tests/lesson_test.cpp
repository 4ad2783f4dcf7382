#include "store/lesson.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "store/tests/doubles.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

using test::TempDir;

using test::kInf;
using test::kNaN;
using test::same_bits;

// The settings text the settings writer makes of a set-up with non-ASCII
// texts.
std::string sample_settings_text() {
  std::string driver[4] = {"/home/prof/pilotes/drv_systempc.so", "drv_arduino.so", "", "é/drv.so"};
  int32_t channel[4] = {3, 0, -1, 1};
  std::string formula[4] = {"xp*1.5", "xa-0.25", "xs", "sin(xt)"};
  UserScale scale{-2.5, 120.0, -0.125, 5.0};
  int16_t interval = 2, max_points = 500;
  SettingsFields f;
  for (int s = 0; s < 4; ++s) f.slot[s] = {&driver[s], &channel[s], &formula[s]};
  f.scale = &scale;
  f.interval = &interval;
  f.max_points = &max_points;
  return settings_text(f);
}

RunData sample_run(int seed, size_t n) {
  RunData r;
  r.setup.start_ms = 1766322312345 + seed;
  r.setup.interval_s = seed % 2 ? 0.0001 : 1.0;
  r.setup.kind = seed % 2 ? RunKind::fast_capture : RunKind::run;
  r.setup.slot[0] = {"drv_systempc.so", 3, "Tension U₁ (V)", "xp*1.5", true};
  r.setup.slot[1] = {"drv_arduino.so", 0, "EA0", "xa-0.25", true};
  r.setup.slot[2] = {"", -1, "", "xs", false};
  r.setup.slot[3] = {"", -1, "", "0", false};
  const double odd[] = {-0.0, kNaN, kInf, -kInf, 4.9e-324, 0.1};
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) * r.setup.interval_s;
    const double y = i < 6 ? odd[i] : std::sin(double(i + size_t(seed)) * 0.05);
    r.lists[LIST_P].push_back({t, y});
    if (i + 3 < n) r.lists[LIST_A].push_back({t, y * 2.0 - 1.0});
  }
  return r;
}

// The content of the version-1 test file (data/lesson-v1.dravilo): a
// lesson with two kept runs and a model, as the first version saved it.
Lesson v1_lesson() {
  Lesson l;
  l.settings = settings_key_values(sample_settings_text());
  l.current = sample_run(0, 40);
  l.kept.push_back({"mesure 1", sample_run(1, 25)});
  l.kept.push_back({"pendule — 2ᵉ essai", sample_run(2, 0)});
  l.results.push_back({"model",
                       {{"model", 3}, {"A", 4.98}, {"tau", 0.01002}, {"u(tau)", 0.00004},
                        {"list", 0}, {"from", -0.0}, {"to", kNaN}},
                       "y = A·e^(−x/τ) + B\nτ = 10,02 ms ± 0,04 ms"});
  l.results.push_back({"tangent", {{"t", 2.5}, {"slope", -1.25}}, "pente : −1,250"});
  l.results.push_back({"statistics", {}, ""});
  l.zoom.push_back({-10, 10, -10, 10});
  l.zoom.push_back({0, kInf, -0.5, 0.5});
  l.display = {{"lisible", "1"}, {"xy", "P:A,S"}, {"vide", ""}};
  return l;
}

void expect_same_run(const RunData& a, const RunData& b, const std::string& what) {
  EXPECT_EQ(a.setup.start_ms, b.setup.start_ms) << what;
  EXPECT_TRUE(same_bits(a.setup.interval_s, b.setup.interval_s)) << what;
  EXPECT_EQ(int(a.setup.kind), int(b.setup.kind)) << what;
  for (int s = 0; s < kRunSlots; ++s) {
    EXPECT_EQ(a.setup.slot[s].driver_file, b.setup.slot[s].driver_file) << what;
    EXPECT_EQ(a.setup.slot[s].channel, b.setup.slot[s].channel) << what;
    EXPECT_EQ(a.setup.slot[s].channel_name, b.setup.slot[s].channel_name) << what;
    EXPECT_EQ(a.setup.slot[s].formula, b.setup.slot[s].formula) << what;
    EXPECT_EQ(a.setup.slot[s].in_use, b.setup.slot[s].in_use) << what;
  }
  for (int l = 0; l < 3; ++l) {
    ASSERT_EQ(a.lists[l].size(), b.lists[l].size()) << what << " list " << l;
    for (size_t i = 0; i < a.lists[l].size(); ++i)
      ASSERT_TRUE(same_bits(a.lists[l][i].t, b.lists[l][i].t) &&
                  same_bits(a.lists[l][i].y, b.lists[l][i].y))
          << what << " list " << l << " row " << i;
  }
}

void expect_same_lesson(const Lesson& a, const Lesson& b) {
  EXPECT_EQ(a.settings, b.settings);
  expect_same_run(a.current, b.current, "current");
  ASSERT_EQ(a.kept.size(), b.kept.size());
  for (size_t i = 0; i < a.kept.size(); ++i) {
    EXPECT_EQ(a.kept[i].name, b.kept[i].name);
    expect_same_run(a.kept[i].run, b.kept[i].run, "kept " + std::to_string(i));
  }
  ASSERT_EQ(a.results.size(), b.results.size());
  for (size_t i = 0; i < a.results.size(); ++i) {
    EXPECT_EQ(a.results[i].kind, b.results[i].kind);
    EXPECT_EQ(a.results[i].text, b.results[i].text);
    ASSERT_EQ(a.results[i].params.size(), b.results[i].params.size());
    for (size_t k = 0; k < a.results[i].params.size(); ++k) {
      EXPECT_EQ(a.results[i].params[k].first, b.results[i].params[k].first);
      EXPECT_TRUE(same_bits(a.results[i].params[k].second, b.results[i].params[k].second))
          << a.results[i].params[k].first;
    }
  }
  ASSERT_EQ(a.zoom.size(), b.zoom.size());
  for (size_t i = 0; i < a.zoom.size(); ++i)
    EXPECT_TRUE(same_bits(a.zoom[i].minx, b.zoom[i].minx) && same_bits(a.zoom[i].maxx, b.zoom[i].maxx) &&
                same_bits(a.zoom[i].miny, b.zoom[i].miny) && same_bits(a.zoom[i].maxy, b.zoom[i].maxy))
        << "zoom step " << i;
  EXPECT_EQ(a.display, b.display);
}

const std::string kV1File = std::string(STORE_TEST_DATA) + "/lesson-v1.dravilo";

// The settings lines go in and out as the settings writer makes them: the
// text handed back applies to the same set-up.
TEST(LessonSettings, KeyValuesGiveBackTheSettingsText) {
  const std::string text = sample_settings_text();
  const KeyValues kv = settings_key_values(text);
  ASSERT_EQ(18u, kv.size());
  EXPECT_EQ("nomfichpilotep$", kv[0].first);
  EXPECT_EQ("intervalle", kv[17].first);
  EXPECT_EQ("2.000", kv[17].second);
  EXPECT_EQ(text, settings_text_of(kv));
}

// Saved and opened, a lesson comes back whole, bit for bit; saved again it
// gives the same bytes; the save replaces an existing file.
TEST(LessonFile, RoundTripsExactly) {
  TempDir d;
  const std::string path = d.file("séance 1.dravilo");
  test::write_bytes(path, "old content");
  Lesson lesson = v1_lesson();
  lesson.current = sample_run(5, 200000);  // more than one chunk of points
  StoreError message;
  ASSERT_TRUE(save_lesson(path, lesson, &message)) << message.detail;
  EXPECT_EQ("séance 1.dravilo", d.listing()) << "no temporary file is left";
  Lesson back;
  ASSERT_TRUE(load_lesson(path, back, &message)) << message.detail;
  expect_same_lesson(lesson, back);
  EXPECT_EQ(test::slurp(path), lesson_bytes(back));
  // An empty lesson too.
  Lesson empty, empty_back;
  empty_back.display = {{"x", "y"}};
  ASSERT_TRUE(save_lesson(path, empty, &message));
  ASSERT_TRUE(load_lesson(path, empty_back, &message)) << message.detail;
  expect_same_lesson(empty, empty_back);
}

// The first version's file opens in this version and every later one.
TEST(LessonFile, FirstVersionFileOpens) {
  if (const char* out = std::getenv("STORE_WRITE_V1_LESSON")) {
    StoreError message;
    ASSERT_TRUE(save_lesson(out, v1_lesson(), &message)) << message.detail;
  }
  Lesson back;
  StoreError message;
  ASSERT_TRUE(load_lesson(kV1File, back, &message)) << message.detail;
  expect_same_lesson(v1_lesson(), back);
}

std::string replace_at(std::string bytes, size_t at, const std::string& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string foreign_database(const TempDir& d) {
  const std::string path = d.file("other.db");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE settings(pos INTEGER, key TEXT, value TEXT);"
                   "INSERT INTO settings VALUES(0, 'a', 'b')", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return test::slurp(path);
}

// What is not a lesson this version can open is refused with the code that
// says why, and changes neither the file nor the lesson held.
TEST(LessonFile, RefusesWhatItCannotOpen) {
  TempDir d;
  const std::string good = test::slurp(kV1File);
  ASSERT_GT(good.size(), 4096u);
  const StoreError::Code not_lesson = StoreError::not_a_lesson;
  const StoreError::Code damaged = StoreError::lesson_damaged;
  struct Case {
    const char* what;
    std::string bytes;
    StoreError::Code says;
  } cases[] = {
      {"empty file", "", not_lesson},
      {"a text file", "nomfichpilotep$=drv.so\nnumvoiep=1\n", not_lesson},
      {"random bytes", std::string(9000, '\xa7'), not_lesson},
      {"another program's database", foreign_database(d), not_lesson},
      {"SQLite header then noise", "SQLite format 3" + std::string(1, '\0') + std::string(5000, '\x13'),
       damaged},
      {"cut to its header", good.substr(0, 100), damaged},
      {"cut in half", good.substr(0, good.size() / 2), damaged},
      {"last page missing", good.substr(0, good.size() - 4096), damaged},
      {"a newer version", replace_at(good, 60, be32(kLessonVersion + 1)), StoreError::lesson_too_new},
      {"version 0", replace_at(good, 60, be32(0)), damaged},
  };
  for (const Case& c : cases) {
    const std::string path = d.file("case.dravilo");
    test::write_bytes(path, c.bytes);
    Lesson held = v1_lesson();
    StoreError message;
    EXPECT_FALSE(load_lesson(path, held, &message)) << c.what;
    EXPECT_EQ(c.says, message.code) << c.what;
    EXPECT_EQ("case.dravilo", message.name) << c.what;
    if (c.says == StoreError::lesson_too_new) {
      EXPECT_EQ(kLessonVersion + 1, message.number);
    }
    expect_same_lesson(v1_lesson(), held);
    EXPECT_EQ(c.bytes, test::slurp(path)) << c.what;
  }
  Lesson held;
  StoreError message;
  EXPECT_FALSE(load_lesson(d.file("missing.dravilo"), held, &message));
  EXPECT_EQ(StoreError::lesson_not_read, message.code);
  EXPECT_EQ("missing.dravilo", message.name);
}

// A lesson rebuilt by hand: the v1 file with `sql` run on it.
std::string altered_lesson(const TempDir& d, const std::string& sql) {
  const std::string path = d.file("altered.dravilo");
  test::write_bytes(path, test::slurp(kV1File));
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return test::slurp(path);
}

// A lesson comes from anyone: its schema is looked at before any query,
// so that nothing of the file runs. A table of points made a recursive
// view once froze the program for minutes; a trigger, an index on an
// expression, a view beside the tables and a table of another name are
// refused the same way, at once.
TEST(LessonFile, RefusesSchemasThatCouldRunSomething) {
  TempDir d;
  const char* kForever =
      "CREATE VIEW points AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n)"
      " SELECT 0 AS run_id, 0 AS list, i AS first, x'' AS data FROM n;";
  const struct {
    const char* what;
    std::string sql;
  } cases[] = {
      {"points as a recursive view", std::string("DROP TABLE points;") + kForever},
      {"a view beside the tables",
       "CREATE VIEW v AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n)"
       " SELECT i FROM n;"},
      {"a trigger", "CREATE TRIGGER t AFTER INSERT ON zoom BEGIN DELETE FROM runs; END;"},
      {"an index of its own", "CREATE INDEX i ON runs(name || 'x');"},
      {"a table of another name", "CREATE TABLE extra(a);"},
  };
  for (const auto& c : cases) {
    const std::string bytes = altered_lesson(d, c.sql);
    Lesson held = v1_lesson();
    StoreError message;
    EXPECT_FALSE(load_lesson_bytes(bytes, "x.dravilo", held, &message)) << c.what;
    EXPECT_EQ(StoreError::not_a_lesson, message.code) << c.what;
    EXPECT_EQ("x.dravilo", message.name) << c.what;
    expect_same_lesson(v1_lesson(), held);
  }
  // The untouched file still opens: the check takes only what a lesson is.
  Lesson back;
  StoreError message;
  EXPECT_TRUE(load_lesson_bytes(altered_lesson(d, "SELECT 1;"), "x.dravilo", back, &message))
      << message.code;
}

// A device is no lesson: /dev/zero is refused at once, not read until
// memory runs out.
TEST(LessonFile, ADeviceIsNotRead) {
  Lesson held;
  StoreError message;
  EXPECT_FALSE(load_lesson("/dev/zero", held, &message));
  EXPECT_EQ(StoreError::lesson_not_read, message.code);
  EXPECT_EQ("zero", message.name);
}

// A byte changed anywhere in a lesson file either leaves what it holds
// intact or is refused: never does a damaged file open as another lesson.
TEST(LessonFile, ChangedBytesNeverGiveAnotherLesson) {
  const std::string good = test::slurp(kV1File);
  const Lesson want = v1_lesson();
  int refused = 0, intact = 0;
  for (size_t at = 0; at < good.size(); at += 13) {
    std::string bytes = good;
    bytes[at] = char(bytes[at] ^ 0x24);
    Lesson got;
    StoreError message;
    if (load_lesson_bytes(bytes, "x.dravilo", got, &message)) {
      ++intact;
      expect_same_lesson(want, got);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "byte " << at << " changed the lesson";
        return;
      }
    } else {
      ++refused;
      EXPECT_NE(StoreError::none, message.code);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(intact, 0);
}

// A save counts every point it writes, of all the lesson's, kept runs
// included; an opening counts every point it reads, of at most what the
// file's size can hold.
TEST(LessonFile, ProgressCountsThePoints) {
  TempDir d;
  Lesson l = v1_lesson();
  KeptRun k;
  k.name = "gardée";
  for (int i = 0; i < 200000; ++i) k.run.lists[LIST_P].push_back({double(i), -double(i)});
  l.kept.push_back(k);
  const size_t points = lesson_points(l);
  ASSERT_GT(points, 200000u);
  StoreError message;
  LessonProgress saving;
  ASSERT_TRUE(save_lesson(d.file("p.dravilo"), l, &message, &saving)) << message.detail;
  EXPECT_EQ(saving.total, points);
  EXPECT_EQ(saving.done, points);
  LessonProgress opening;
  Lesson back;
  ASSERT_TRUE(load_lesson(d.file("p.dravilo"), back, &message, &opening)) << message.detail;
  EXPECT_EQ(opening.done, points);
  EXPECT_GE(opening.total, points);
  EXPECT_LE(opening.percent(), 99);
  expect_same_lesson(l, back);
}

TEST(LessonFile, FailedSaveKeepsTheOldFile) {
  TempDir d;
  StoreError message;
  EXPECT_FALSE(save_lesson(d.file("no/such/folder/x.dravilo"), v1_lesson(), &message));
  EXPECT_EQ(StoreError::lesson_not_saved, message.code);
  EXPECT_EQ("x.dravilo", message.name);
  EXPECT_EQ(std::strerror(ENOENT), message.detail);
  const std::string path = d.file("x.dravilo");
  test::write_bytes(path, "previous");
  ASSERT_EQ(0, mkdir(d.file("dir.dravilo").c_str(), 0700));
  EXPECT_FALSE(save_lesson(d.file("dir.dravilo"), v1_lesson(), &message));
  EXPECT_EQ("previous", test::slurp(path));
}

// Typed points: the typed quantity of the current lists comes back from a
// version 2 file; a lesson without one is written as version 1, and reads
// back as the first version's file does (its pages are larger now, which
// the format leaves free); a damaged typed row is refused.
TEST(LessonFile, TypedPointsNeedTheSecondVersionOnly) {
  StoreError message;
  {
    const std::string plain = lesson_bytes(v1_lesson(), &message);
    ASSERT_FALSE(plain.empty()) << message.detail;
    EXPECT_EQ(plain.substr(60, 4), be32(1)) << "without typed points, as before";
    Lesson from_plain, from_v1;
    ASSERT_TRUE(load_lesson_bytes(plain, "p.dravilo", from_plain, &message)) << message.detail;
    ASSERT_TRUE(load_lesson(kV1File, from_v1, &message)) << message.detail;
    expect_same_lesson(from_v1, from_plain);
  }

  Lesson typed = v1_lesson();
  typed.typed = {"V", "mL", true};
  const std::string bytes = lesson_bytes(typed, &message);
  ASSERT_FALSE(bytes.empty()) << message.detail;
  EXPECT_EQ(bytes.substr(60, 4), be32(2));
  Lesson back;
  ASSERT_TRUE(load_lesson_bytes(bytes, "t.dravilo", back, &message)) << message.detail;
  expect_same_lesson(typed, back);
  EXPECT_EQ(back.typed.name, "V");
  EXPECT_EQ(back.typed.unit, "mL");
  EXPECT_TRUE(back.typed.by_hand);
  EXPECT_EQ(lesson_bytes(back), bytes);

  // The typed row changed behind the check sum, or a second row: damaged.
  TempDir d;
  const std::string path = d.file("t.dravilo");
  for (const char* sql : {"UPDATE typed SET unit = 'L'", "INSERT INTO typed VALUES(1, 'x', '', 0)",
                          "UPDATE typed SET name = ''"}) {
    test::write_bytes(path, bytes);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
    Lesson held;
    held.typed.name = "held";
    EXPECT_FALSE(load_lesson(path, held, &message)) << sql;
    EXPECT_EQ(message.code, StoreError::lesson_damaged) << sql;
    EXPECT_EQ(held.typed.name, "held") << sql;
  }
}

}  // namespace
}  // namespace dravilo
