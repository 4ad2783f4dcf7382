// Lesson files (".dravilo", a "séance"): the whole lesson in one SQLite
// file, saved and opened whole.
//
// What a lesson holds: the settings as the settings file writes them (its
// key/value lines, in their order), the current lists with their set-up,
// the kept runs with their names, the analysis results (each a kind, named
// numbers and the text of its box), the zoom stack, and display choices as
// key/value texts. Numbers come back bit for bit.
//
// Format. The database header carries the application id "DRLS" and the
// schema version (user_version); version 1 is described in
// docs/journal-and-lessons.md. Readers of later versions keep opening
// version 1 files (a test holds one). Version 2 adds the table `typed`
// (one row: the typed quantity of the current lists); a lesson without
// typed points is still written as version 1. A file that is not a lesson (another
// program's SQLite file, any other file), a damaged or cut file, or a
// lesson of a newer version is refused with an error code and leaves
// the caller's Lesson untouched. Opening never writes to the file.
//
// Saving is atomic: SQLite writes the database straight into a temporary
// file beside the target, which is then flushed and renamed over it, so
// that a failed save leaves the previous file whole. Opening reads the file
// in place, as an immutable database.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "store/run_data.h"
#include "store/store_error.h"

namespace dravilo {

constexpr int kLessonVersion = 2;

// A result of the analysis tools, kept so that the tool can rebuild it:
// `kind` names the tool ("model", "tangent", "statistics", …), `params` its
// numbers by name (model name, parameters, uncertainties, range, the list
// it was made on…, as the tool chooses) and `text` what its box shows.
struct AnalysisResult {
  std::string kind;
  std::vector<std::pair<std::string, double>> params;
  std::string text;
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct Lesson {
  KeyValues settings;                  // settings_key_values(settings_text(...))
  RunData current;                     // the current lists and their set-up
  std::vector<KeptRun> kept;           // in the order they were kept
  std::vector<AnalysisResult> results;
  std::vector<UserScale> zoom;         // zoom stack, oldest step first
  KeyValues display;                   // display choices ("xy", "lisible", …)
  // Typed points: the quantity whose values the current lists' t are (a
  // volume poured, typed at the keyboard). An empty name: none, and the
  // file is written as version 1, byte for byte as before.
  struct Typed {
    std::string name, unit;
    bool by_hand = false;  // the values of P were typed too
  } typed;
};

// The key/value lines of a settings text (what settings_text() writes):
// lines without "=" (the "#QL_UTF8" marker) are left out.
KeyValues settings_key_values(const std::string& settings_text);
// The settings text of key/value lines, to hand to apply_settings_text():
// a "#QL_UTF8" line, then each line as key "=" value and a line feed, so
// that for a settings text t, settings_text_of(settings_key_values(t)) == t.
std::string settings_text_of(const KeyValues& lines);

// Saves `lesson` to `path` atomically. On failure the old file is
// unchanged and `error` gets lesson_not_saved with the file's name and the
// system's reason (or lesson_not_prepared).
//
// The points of a lesson: its current lists' and its kept runs'.
size_t lesson_points(const Lesson& l);
// `progress`, when given, counts the points written (of all the lesson's)
// as the save goes, for another thread to show.
struct LessonProgress {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  // done of total, 0 to 99 while it runs (an opening's total is only an
  // estimate from the file's size).
  int percent() const {
    const uint64_t t = total, d = done;
    return t == 0 ? 0 : int(std::min<uint64_t>(99, d * 100 / t));
  }
};
bool save_lesson(const std::string& path, const Lesson& lesson, StoreError* error,
                 LessonProgress* progress = nullptr);
// The bytes of the file save_lesson writes (empty on failure): it is saved
// in the temporary folder and read back.
std::string lesson_bytes(const Lesson& lesson, StoreError* error = nullptr);

// Opens the lesson at `path` into `out`. False, with `out` untouched and
// `error` set (lesson_not_read, not_a_lesson, lesson_damaged or
// lesson_too_new, with the file's name), when the file cannot be read or
// is not a lesson this version can open.
// `progress` as for save_lesson, its total the points the file's size can
// hold at most.
bool load_lesson(const std::string& path, Lesson& out, StoreError* error,
                 LessonProgress* progress = nullptr);
// The same from the file's bytes; `name` is the file name the error
// carries.
bool load_lesson_bytes(const std::string& bytes, const std::string& name, Lesson& out,
                       StoreError* error);

}  // namespace dravilo
