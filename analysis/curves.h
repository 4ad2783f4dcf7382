// Point-list helpers for the graph tools: the points of a time range, the
// pairing of two lists for an XY plot, and the kept runs that are drawn
// under the current curves.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/readout_texts.h"
#include "base/types.h"

namespace dravilo {
namespace analysis {

// True when the times of `list` never decrease and are all finite (the
// case of every run and every file read).
bool sorted_by_time(const PointList& list);

// The points of `list` whose t lies in [t1, t2] (either order of t1, t2,
// both ends included), in list order. A sorted list is cut by binary search;
// any other is scanned. Points with a NaN time never match.
PointList points_in_range(const PointList& list, double t1, double t2);

// For a sorted list, the index range [first, last) of its points with t in
// [t1, t2]; for an unsorted one, [0, 0) (use points_in_range).
struct IndexRange {
  size_t first = 0;
  size_t last = 0;
  size_t size() const { return last - first; }
};
IndexRange index_range(const PointList& list, double t1, double t2);

// The XY pairing: point i of the result has t = x[i].y and y = y[i].y, for i
// below the shorter list's length; a pair where either value is NaN is left
// out. `source[k]` is the index i of the k-th kept pair, so a tool used on
// the XY curve can find the row (and the time) of the point it picked.
struct XYPairs {
  PointList points;
  std::vector<size_t> source;
};
XYPairs pair_xy(const PointList& x, const PointList& y);

// The curves a group of three lists (P, A, S) is drawn as against the x
// axis whose values are list `x_list` (the app's XAxis::x_list(); -1 for
// time), for the lists whose `shown` is set: against time, the lists
// themselves; against a list, each other list paired with it (pair_xy),
// the x list itself and the lists not shown empty. Every graph tool
// (cursors, zoom, fits, tangents, statistics) works on these curves, so
// it takes its x from the axis: what the curves hold in t is the x value.
void curves_against(int x_list, const PointList* lists, const bool shown[3], PointList out[3]);

// A stored copy of the three lists, with its name for the legend.
struct KeptRun {
  std::string name;
  std::array<PointList, 3> lists;  // P, A, S
};

// The kept runs: up to kMax copies of the lists, in the order they were
// kept. A run left without a name is called "mesure N" (or the caller's
// pattern for it), N being its place in the container (1 for the first
// kept).
class KeptRuns {
 public:
  static constexpr size_t kMax = 8;

  enum Result { kept, full, empty };

  // Keeps a copy of lists[0..2]. `name` (blanks at either end dropped) is
  // the legend; an empty one gives `unnamed` with "{n}" replaced by N
  // ("mesure N", also when that pattern gives an empty name). `full` when
  // kMax runs are already kept, `empty` when all three lists are empty:
  // nothing is kept.
  Result keep(const PointList lists[3], const std::string& name = std::string(),
              const std::string& unnamed = ReadoutTexts().kept_run);
  // Forgets every kept run.
  void clear() { runs_.clear(); }

  size_t size() const { return runs_.size(); }
  bool is_full() const { return runs_.size() >= kMax; }
  const KeptRun& operator[](size_t i) const { return runs_[i]; }
  const std::vector<KeptRun>& runs() const { return runs_; }

 private:
  std::vector<KeptRun> runs_;
};

}  // namespace analysis
}  // namespace dravilo
