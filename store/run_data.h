// A run as the store keeps it: the lists of points and the set-up they were
// measured with. The journal, lesson files and workbooks all take and give
// this record, so that a run brought back from any of them can become the
// current lists or a kept run unchanged.
//
// Point lists are stored bit for bit: every double comes back exactly as it
// went in, a NaN (a point whose value is missing, or a formula that gave no
// number) as a NaN, -0.0 and the infinities as themselves.
#pragma once

#include <cstdint>
#include <string>

#include "base/types.h"

namespace dravilo {

// What made a run. The numbers are stored in files: never renumber.
enum class RunKind : int {
  run = 0,           // "Acquisition": one averaged point per interval
  fast_capture = 1,  // "Acquisition rapide": sub-second samples or a board's block
  table_file = 2,    // a measurement table read from a file
};

// Slot order of the set-up: P, A, S, then the analog output SA (the order
// of the settings file).
constexpr int kRunSlots = 4;
constexpr int kRunSlotSa = 3;

// One slot as it was when the run started.
struct RunSlot {
  std::string driver_file;   // as stored in the slot (settings file value)
  int32_t channel = -1;      // -1 (any negative number): no channel
  std::string channel_name;  // the driver's name of that channel, UTF-8
  std::string formula;       // the slot's formula, verbatim
  bool in_use = false;       // driver loaded and channel 0 or more
  std::string unit{};        // the unit of its values; empty: none set (the
                             // workbook's header shows it; the journal keeps
                             // it beside the slots, a lesson among its
                             // settings and display choices)
};

// Whether a slot's formula gives its channel's raw value unchanged: the
// slot's own name ("xp" for P, "xa", "xs"), in any case, blanks around it.
// Only then does the channel's name (with the unit a driver writes in it,
// "EA0 (V)") name the values; any other formula makes values of its own.
inline bool formula_passes_raw(const std::string& formula, int slot) {
  static const char* const kRaw[3] = {"xp", "xa", "xs"};
  if (slot < 0 || slot > 2) return false;
  const size_t a = formula.find_first_not_of(" \t");
  if (a == std::string::npos) return false;
  const size_t b = formula.find_last_not_of(" \t");
  if (b - a != 1) return false;
  return (formula[a] | 0x20) == kRaw[slot][0] && (formula[a + 1] | 0x20) == kRaw[slot][1];
}

struct RunSetup {
  int64_t start_ms = 0;       // start date, Unix time in milliseconds
  double interval_s = 1.0;    // time between points in seconds (a fast
                              // capture's step, 0.0001 for 100 µs)
  RunKind kind = RunKind::run;
  RunSlot slot[kRunSlots];
};

struct RunData {
  RunSetup setup;
  PointList lists[3];  // P, A, S (ListId)
};

// A kept run: a run and the name it was kept under ("mesure 1", or the
// name typed when keeping it).
struct KeptRun {
  std::string name;
  RunData run;
};

}  // namespace dravilo
