/*
 * Cuts point lists to a time range, pairs two lists value against value for XY plots, and stores
 * copies of runs under a legend name. Range cuts rest on sorted_by_time: a list that passes goes
 * through index_range's two binary searches, one that fails is scanned point by point.
 * curves_against hands out either the lists as they are or the pairs from pair_xy.
 */
#include "analysis/curves.h"

#include <algorithm>
#include <cmath>

namespace dravilo {
namespace analysis {

bool sorted_by_time(const PointList& list) {
  double prev = -INFINITY;
  for (const Point& p : list) {
    if (!(p.t >= prev) || !std::isfinite(p.t)) return false;  // NaN fails too
    prev = p.t;
  }
  return true;
}

IndexRange index_range(const PointList& list, double t1, double t2) {
  IndexRange r;
  if (!sorted_by_time(list)) return r;
  if (t1 > t2) std::swap(t1, t2);
  auto lo = std::lower_bound(list.begin(), list.end(), t1,
                             [](const Point& p, double t) { return p.t < t; });
  // Searching from lo keeps last from falling below first, and upper_bound takes in points equal
  // to t2: times 0, 1, 1, 2 with [1, 1] give first = 1, last = 3.
  auto hi = std::upper_bound(lo, list.end(), t2,
                             [](double t, const Point& p) { return t < p.t; });
  r.first = size_t(lo - list.begin());
  r.last = size_t(hi - list.begin());
  return r;
}

PointList points_in_range(const PointList& list, double t1, double t2) {
  if (t1 > t2) std::swap(t1, t2);
  if (sorted_by_time(list)) {
    const IndexRange r = index_range(list, t1, t2);
    return PointList(list.begin() + long(r.first), list.begin() + long(r.last));
  }
  PointList out;
  for (const Point& p : list)
    if (p.t >= t1 && p.t <= t2) out.push_back(p);
  return out;
}

void curves_against(int xl, const PointList* lists, const bool shown[3], PointList out[3]) {
  for (int j = 0; j < 3; ++j) {
    if (xl < 0)
      out[j] = shown[j] ? lists[j] : PointList();
    else
      out[j] = j != xl && shown[j] ? pair_xy(lists[xl], lists[j]).points : PointList();
  }
}

XYPairs pair_xy(const PointList& x, const PointList& y) {
  XYPairs out;
  const size_t n = std::min(x.size(), y.size());
  out.points.reserve(n);
  out.source.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Skipping makes k and i drift apart: with pair 1 missing out of four, source holds 0, 2, 3.
    if (std::isnan(x[i].y) || std::isnan(y[i].y)) continue;
    out.points.push_back(Point{x[i].y, y[i].y});
    out.source.push_back(i);
  }
  return out;
}

static std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

KeptRuns::Result KeptRuns::keep(const PointList lists[3], const std::string& name,
                                const std::string& unnamed) {
  // Tested before emptiness, so three empty lists offered to a full container return full.
  if (runs_.size() >= kMax) return full;
  if (lists[0].empty() && lists[1].empty() && lists[2].empty()) return empty;
  KeptRun run;
  run.name = trimmed(name);
  // Counted before the push: with two runs kept, the next is 3.
  const std::string n = std::to_string(runs_.size() + 1);
  if (run.name.empty()) run.name = trimmed(fill(unnamed, {{"n", n}}));
  if (run.name.empty()) run.name = "mesure " + n;  // a run always has a name
  for (int i = 0; i < 3; ++i) run.lists[size_t(i)] = lists[i];
  runs_.push_back(std::move(run));
  return kept;
}

}  // namespace analysis
}  // namespace dravilo
