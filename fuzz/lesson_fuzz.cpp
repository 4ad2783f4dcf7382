// Lesson file reader: any bytes give either a lesson or a message, never a
// crash; a lesson that opens saves again to a file that opens to the same
// lesson.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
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
