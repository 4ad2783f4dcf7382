// The record of a column of the measurement: what it is called, the symbol
// formulas use for it, its unit, how it is computed and where its values
// come from. The three lists P, A, S are quantities of source `slot`; a
// kept run's columns, typed columns and derived columns are quantities too.
// The graph's x is an axis descriptor naming a quantity (time by default).
#pragma once

#include <cstdint>
#include <string>

namespace dravilo {

enum class QuantitySource : int {
  time = 0,     // the time of the points (t), in seconds
  slot = 1,     // a slot's reading through its formula (P, A, S)
  kept_run = 2, // a column of a kept run
  typed = 3,    // typed at the keyboard
  derived = 4,  // computed from other quantities
};

struct Quantity {
  // Shown in axis titles, legends and table headers. Empty: the default
  // name of its source ("P : <channel>" for a slot, as the program always
  // wrote it).
  std::string name;
  std::string symbol;   // for formulas ("xp" for P); may be empty
  std::string unit;     // "V", "s", "°C"; empty when not set (nothing shown)
  std::string formula;  // the slot's transformation formula, or a derived one
  QuantitySource source = QuantitySource::slot;
  int slot = -1;        // SlotId for source slot
  int32_t channel = -1; // the driver's channel for source slot
  int kept = -1;        // index of the kept run for source kept_run
  int list = -1;        // ListId the column is stored in, -1 none
};

// What the graph, the cursors, zoom, fits, tangents and statistics take
// their x from. `time` is the default of every list; `list` plots the
// lists against list `list`'s values (the XY plot); a typed or derived
// column is a list too once it has a place.
struct XAxis {
  enum class Kind { time, list } kind = Kind::time;
  int list = -1;        // ListId when kind is list
  bool is_time() const { return kind == Kind::time; }
};

}  // namespace dravilo
