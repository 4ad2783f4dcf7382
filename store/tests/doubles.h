// Doubles as the store must give them back: to the bit, NaN and the
// infinities included.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>

namespace dravilo {
namespace test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// Equal bit for bit; any NaN equals any NaN.
inline bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace test
}  // namespace dravilo
