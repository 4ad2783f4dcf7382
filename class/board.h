// The teacher's view of the class, made from the stations' messages in any
// order and any number of times: each station's name, state and live
// values, and its runs, each put together point by point. A batch that
// arrives twice is taken once; one that arrives before the batches before
// it waits for them (up to a bound); a message that does not fit (points
// of a run never begun, a batch that disagrees with what was taken,
// columns that change) is refused and counted, never applied in part.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "class/message.h"

namespace dravilo::classroom {

struct BoardRun {
  RunBegin begin;
  std::vector<double> t;
  std::vector<std::vector<double>> y;  // per column
  bool ended = false;
  RunEnd end;
  // Batches that came before their turn, by first index.
  std::map<uint64_t, RunPoints> waiting;
  // FNV-1a (64 bits) over the bytes of the points taken, in order: each
  // point's t then its values, column by column (run_checksum).
  uint64_t checksum = 1469598103934665603ull;
  bool complete() const { return ended && t.size() == end.count; }
};

struct BoardStation {
  StationState state;
  bool has_state = false;
  std::map<std::string, BoardRun> runs;
  std::vector<std::string> run_order;  // as their begin came
};

class ClassBoard {
 public:
  // The most batches a run holds back while waiting for an earlier one.
  static constexpr size_t kMaxWaiting = 256;

  // Applies one decoded message; false (and counted) when it is refused.
  bool apply(const Message& m);

  const std::map<std::string, BoardStation>& stations() const { return stations_; }
  const BoardStation* station(const std::string& account) const;
  const BoardRun* run(const std::string& account, const std::string& run) const;

  uint64_t refused() const { return refused_; }
  uint64_t duplicates() const { return duplicates_; }

 private:
  bool refuse() {
    ++refused_;
    return false;
  }
  bool take_points(BoardRun& r, const RunPoints& p);
  std::map<std::string, BoardStation> stations_;
  uint64_t refused_ = 0, duplicates_ = 0;
};

// What the board's window and the /classe page show of it.

// The accounts in the order of their numbers (poste2 before poste10), then
// by name.
std::vector<std::string> station_order(const ClassBoard& board);

// The last run a station began; nullptr when it has none.
const std::string* last_run_of(const BoardStation& station);

// At most `max` points (t, y) of column `column` of a run, taken evenly from
// first to last (the last one always there), for a small picture. Points
// whose value is missing are left out.
std::vector<std::pair<double, double>> thin_curve(const BoardRun& run, size_t column, size_t max);

// The run's check sum of every point, bit for bit (BoardRun::checksum,
// each double's bytes least significant first), as 16 hex digits: what a
// test compares with the points a station sent.
std::string run_checksum(const BoardRun& run);

// The board as JSON for a page: an array of stations in station_order,
// each {"account","name","state" ("mesure", "arretee", "hors ligne", or
// "" before any state), "values":[{"name","unit","value"}], "runs" (how
// many), "run":{"id","columns":[{"name","unit"}],"points","ended","curve":
// [t0,y0,t1,y1,...],"sum":run_checksum} or null}, the curve thinned to
// `max_points` and written as single floats (a picture's precision).
std::string board_json(const ClassBoard& board, size_t max_points);

}  // namespace dravilo::classroom
