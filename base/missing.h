// The missing value: what a point holds when its slot gave no answer during
// its interval. It is a NaN, so the graph skips it and breaks the line as
// for any NaN; its payload tells it apart from the NaN a driver or a
// formula gives (those are written "NaN", a missing point an empty field).
// No float-to-double conversion or arithmetic makes this payload: it is
// set only by the acquisition.
#pragma once

#include <cstdint>
#include <cstring>

namespace dravilo {

constexpr uint64_t kMissingBits = 0x7FF80000'00000D1Bull;

inline double missing_value() {
  double d;
  std::memcpy(&d, &kMissingBits, sizeof d);
  return d;
}

inline bool is_missing(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == kMissingBits;
}

}  // namespace dravilo
