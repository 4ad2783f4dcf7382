// The points the journal helper records, shared with the tests that check
// what the journal kept of them: row i of a run at a fake rate of one row
// per millisecond.
#pragma once

#include <cmath>
#include <limits>

#include "base/types.h"

namespace dravilo {
namespace test {

inline Point helper_point(int list, long i) {
  const double t = double(i) * 0.001;
  switch (list) {
    case LIST_P: return {t, std::sin(double(i) * 0.01)};
    case LIST_A: return {t, double(i) * 0.5};
    default: return {t, i % 7 == 3 ? std::numeric_limits<double>::quiet_NaN() : -double(i)};
  }
}

}  // namespace test
}  // namespace dravilo
