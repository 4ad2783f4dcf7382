// The record of a column of the measurement: what it is called, the symbol
// formulas use for it, its unit, how it is computed and where its values
// come from. The three lists P, A, S are quantities of source `slot`; a
// kept run's columns, typed columns and derived columns are quantities too.
// The graph's x is an axis descriptor naming a quantity (time by default).
//
// The program state holds one quantity per slot (P, A, S, SA): the slot's
// transformation formula lives here, not with the driver host, which knows
// only drivers. A unit is empty until the user sets one, and an empty unit
// shows nowhere: axis titles, table headers and workbooks stay as they were.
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

// The quantity of slot `slot` (0 P, 1 A, 2 S, 3 SA) as the program starts:
// the formula that passes the raw value through ("xp", "xa", "xs"; "0" for
// the output SA), no unit.
inline Quantity slot_quantity(int slot) {
  static const char* const kFormula[4] = {"xp", "xa", "xs", "0"};
  Quantity q;
  q.source = QuantitySource::slot;
  q.slot = slot;
  q.symbol = kFormula[slot & 3][0] == 'x' ? kFormula[slot & 3] : "sa";
  q.formula = kFormula[slot & 3];
  q.list = slot < 3 ? slot : -1;
  return q;
}

// `title` followed by " (unit)" when the unit is set; `title` alone when
// not, so that a quantity without a unit reads as before units existed.
inline std::string with_unit(const std::string& title, const std::string& unit) {
  return unit.empty() ? title : title + " (" + unit + ")";
}

// What the graph, the cursors, zoom, fits, tangents and statistics take
// their x from. `time` is the default of every list; `list` plots the
// lists against list `list`'s values (the XY plot); a typed or derived
// column is a list too once it has a place. Saves and copies are always
// against time, whatever the graph's x.
struct XAxis {
  enum class Kind { time, list } kind = Kind::time;
  int list = -1;        // ListId when kind is list
  bool is_time() const { return kind == Kind::time; }
  // The list whose values are x, -1 for time.
  int x_list() const { return kind == Kind::list ? list : -1; }
  static XAxis time() { return XAxis{}; }
  static XAxis of_list(int l) {
    XAxis x;
    x.kind = Kind::list;
    x.list = l;
    return x;
  }
  bool operator==(const XAxis& o) const { return kind == o.kind && x_list() == o.x_list(); }
  bool operator!=(const XAxis& o) const { return !(*this == o); }
};

}  // namespace dravilo
