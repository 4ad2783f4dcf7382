// Lesson file reader: any bytes give either a lesson or a message, never a
// crash; a lesson that opens saves again to a file that opens to the same
// lesson.
//
// Defensive mode: an input starting with "SQL:" is run as SQL on a real
// lesson first (views, triggers, indexes, changed tables: what a hostile
// file may hold), and the result is opened. It must open or be refused
// without running anything of the file: a lesson whose schema holds a view
// or a trigger is always refused, and no opening takes longer than the
// reader's time limit allows.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include <chrono>

#include "store/lesson.h"

namespace {

bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_run(const dravilo::RunData& a, const dravilo::RunData& b) {
  if (a.setup.start_ms != b.setup.start_ms || !same(a.setup.interval_s, b.setup.interval_s) ||
      a.setup.kind != b.setup.kind)
    return false;
  for (int s = 0; s < dravilo::kRunSlots; ++s) {
    const dravilo::RunSlot &x = a.setup.slot[s], &y = b.setup.slot[s];
    if (x.driver_file != y.driver_file || x.channel != y.channel ||
        x.channel_name != y.channel_name || x.formula != y.formula || x.in_use != y.in_use)
      return false;
  }
  for (int l = 0; l < 3; ++l) {
    if (a.lists[l].size() != b.lists[l].size()) return false;
    for (size_t i = 0; i < a.lists[l].size(); ++i)
      if (!same(a.lists[l][i].t, b.lists[l][i].t) || !same(a.lists[l][i].y, b.lists[l][i].y))
        return false;
  }
  return true;
}

}  // namespace

// A small real lesson with `sql` run on it; empty when SQLite refuses.
std::string altered_lesson(const std::string& sql, bool* has_code) {
  dravilo::Lesson l;
  l.settings = {{"nomfichpilotep$", "drv_systempc.so"}};
  l.current.lists[0] = {{0, 1}, {1, 2}};
  const std::string good = dravilo::lesson_bytes(l);
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  const sqlite3_int64 n = sqlite3_int64(good.size());
  unsigned char* buf = static_cast<unsigned char*>(sqlite3_malloc64(good.size()));
  std::memcpy(buf, good.data(), good.size());
  sqlite3_deserialize(db, "main", buf, n, n,
                      SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  // The fuzz input's own SQL may loop: it gets a bounded number of steps.
  static int steps;
  steps = 0;
  sqlite3_progress_handler(db, 100, [](void*) { return ++steps > 2000 ? 1 : 0; }, nullptr);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  *has_code = false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type IN ('view','trigger')",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    *has_code = sqlite3_column_int64(st, 0) > 0;
  sqlite3_finalize(st);
  sqlite3_int64 size = 0;
  unsigned char* out = sqlite3_serialize(db, "main", &size, 0);
  std::string bytes = out ? std::string(reinterpret_cast<const char*>(out), size_t(size)) : "";
  sqlite3_free(out);
  sqlite3_close(db);
  return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.rfind("SQL:", 0) == 0) {
    bool has_code = false;
    bytes = altered_lesson(bytes.substr(4), &has_code);
    if (bytes.empty()) return 0;
    dravilo::Lesson lesson;
    dravilo::StoreError message;
    const auto t0 = std::chrono::steady_clock::now();
    const bool opened = dravilo::load_lesson_bytes(bytes, "f.dravilo", lesson, &message);
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(40)) std::abort();
    if (opened && has_code) std::abort();  // a view or a trigger got through
    if (!opened && message.code == dravilo::StoreError::none) std::abort();
    if (!opened) return 0;
  }
  dravilo::Lesson lesson;
  dravilo::StoreError message;
  if (!dravilo::load_lesson_bytes(bytes, "f.dravilo", lesson, &message)) {
    if (message.code == dravilo::StoreError::none) std::abort();
    return 0;
  }
  const std::string again = dravilo::lesson_bytes(lesson, &message);
  if (again.empty()) std::abort();
  dravilo::Lesson back;
  if (!dravilo::load_lesson_bytes(again, "f.dravilo", back, &message)) std::abort();
  if (back.settings != lesson.settings || back.display != lesson.display ||
      back.kept.size() != lesson.kept.size() || back.results.size() != lesson.results.size() ||
      back.zoom.size() != lesson.zoom.size() || !same_run(back.current, lesson.current))
    std::abort();
  for (size_t i = 0; i < back.kept.size(); ++i)
    if (back.kept[i].name != lesson.kept[i].name || !same_run(back.kept[i].run, lesson.kept[i].run))
      std::abort();
  return 0;
}
