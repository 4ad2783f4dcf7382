/*
 * Keeps a class's stations and their measuring runs from incoming messages, and writes the whole
 * as JSON for display. Messages enter through apply, which creates a station on its first state or
 * begin and hands points to take_points. Batches may come twice, overlap or arrive early: each run
 * grows as one gapless sequence, with a running checksum over it. A run must have begun before its
 * points or end are accepted. board_json then reads the board through station_order, last_run_of
 * and thin_curve, changing nothing.
 */
#include "class/board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace dravilo::classroom {

namespace {
// Bit for bit, so that a batch sent again is known as the same (NaN too).
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }
// FNV-1a over the value's 8 bytes, least significant first.
void add_to_checksum(uint64_t& h, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // Shifting the integer, rather than walking its memory, gives the same sum on machines of either
  // byte order.
  for (int i = 0; i < 8; ++i) h = (h ^ ((bits >> (8 * i)) & 0xFF)) * 1099511628211ull;
}

}  // namespace

// A lookup never creates the station; an unknown account gives null.
const BoardStation* ClassBoard::station(const std::string& account) const {
  auto it = stations_.find(account);
  return it == stations_.end() ? nullptr : &it->second;
}

const BoardRun* ClassBoard::run(const std::string& account, const std::string& run) const {
  const BoardStation* s = station(account);
  if (!s) return nullptr;
  auto it = s->runs.find(run);
  return it == s->runs.end() ? nullptr : &it->second;
}

bool ClassBoard::apply(const Message& m) {
  switch (m.kind) {
    case Message::state: {
      // Indexing creates the station if this is its first message; a later state replaces the
      // previous one whole.
      BoardStation& s = stations_[m.account];
      s.state = m.state_msg;
      s.has_state = true;
      return true;
    }
    case Message::begin: {
      BoardStation& s = stations_[m.account];
      auto it = s.runs.find(m.run);
      if (it != s.runs.end()) {
        // The same begin again is a duplicate; another one is a fault.
        const RunBegin& b = it->second.begin;
        // Column names and units are not compared, only their number; the first begin's stay in
        // force.
        bool equal = b.kind == m.begin_msg.kind && b.start_ms == m.begin_msg.start_ms &&
                     b.columns.size() == m.begin_msg.columns.size();
        if (!equal) return refuse();
        ++duplicates_;
        return true;
      }
      BoardRun r;
      r.begin = m.begin_msg;
      r.y.assign(r.begin.columns.size(), {});
      s.runs.emplace(m.run, std::move(r));
      // Goes with the emplace above: last_run_of takes its id from this list and board_json looks
      // it up in runs with at(), which throws on a missing key.
      s.run_order.push_back(m.run);
      return true;
    }
    case Message::points: {
      auto st = stations_.find(m.account);
      if (st == stations_.end()) return refuse();
      auto it = st->second.runs.find(m.run);
      if (it == st->second.runs.end()) return refuse();
      return take_points(it->second, m.points_msg);
    }
    case Message::end: {
      auto st = stations_.find(m.account);
      if (st == stations_.end()) return refuse();
      auto it = st->second.runs.find(m.run);
      if (it == st->second.runs.end()) return refuse();
      BoardRun& r = it->second;
      if (r.ended) {
        if (r.end.count != m.end_msg.count) return refuse();
        ++duplicates_;
        return true;
      }
      // An end may overtake points still on their way: with 300 taken and a count of 500 it is
      // accepted, and the other 200 can follow. A count below what is already held contradicts the
      // run.
      if (m.end_msg.count < r.t.size()) return refuse();
      r.ended = true;
      r.end = m.end_msg;
      return true;
    }
    default:
      return refuse();
  }
}

// Every check on the batch comes before the first change to the run's points, so a refused batch
// adds nothing to them or to the checksum.
bool ClassBoard::take_points(BoardRun& r, const RunPoints& p) {
  if (p.y.size() != r.y.size()) return refuse();
  for (const auto& col : p.y)
    if (col.size() != p.t.size()) return refuse();
  if (r.ended && p.first + p.t.size() > r.end.count) return refuse();
  const uint64_t have = r.t.size();
  if (p.first > have) {
    // Before its turn: held until the batches before it come.
    if (r.waiting.size() >= kMaxWaiting && !r.waiting.count(p.first)) return refuse();
    // A batch with the same first index replaces the one held, which is why it is let in even when
    // the waiting room is full.
    r.waiting[p.first] = p;
    return true;
  }
  // Overlapping what was taken: that part must be the same.
  const uint64_t overlap = std::min<uint64_t>(have - p.first, p.t.size());
  // With 100 points held, a batch of 30 starting at 90 overlaps by 10: those are compared and the
  // other 20 appended.
  for (uint64_t i = 0; i < overlap; ++i) {
    if (!same(r.t[p.first + i], p.t[i])) return refuse();
    for (size_t c = 0; c < r.y.size(); ++c)
      if (!same(r.y[c][p.first + i], p.y[c][i])) return refuse();
  }
  // Nothing new in it; an empty batch at or before the end of the run also counts here.
  if (overlap == p.t.size()) {
    ++duplicates_;
  } else {
    r.t.insert(r.t.end(), p.t.begin() + long(overlap), p.t.end());
    for (size_t c = 0; c < r.y.size(); ++c)
      r.y[c].insert(r.y[c].end(), p.y[c].begin() + long(overlap), p.y[c].end());
    // Point by point, time first and then each column, so the sum does not depend on how the
    // points were cut into batches.
    for (size_t i = overlap; i < p.t.size(); ++i) {
      add_to_checksum(r.checksum, p.t[i]);
      for (size_t c = 0; c < r.y.size(); ++c) add_to_checksum(r.checksum, p.y[c][i]);
    }
  }
  // The batches that waited for this one.
  for (auto it = r.waiting.begin(); it != r.waiting.end() && it->first <= r.t.size();) {
    // Moved out and erased before the call, because the nested take_points walks and erases from
    // this same map; for that reason the loop then starts again from begin().
    RunPoints next = std::move(it->second);
    it = r.waiting.erase(it);
    take_points(r, next);
    it = r.waiting.begin();
  }
  return true;
}

namespace {

// "poste12" -> ("poste", 12); no number: -1.
std::pair<std::string, long> split_number(const std::string& account) {
  size_t i = account.size();
  while (i > 0 && account[i - 1] >= '0' && account[i - 1] <= '9') --i;
  // Nine digits at most, so that stol fits even a 32-bit long; a longer number leaves the name
  // whole, with -1.
  if (i == account.size() || account.size() - i > 9) return {account, -1};
  return {account.substr(0, i), std::stol(account.substr(i))};
}

const char* state_code(const BoardStation& s) {
  if (!s.has_state) return "";
  switch (s.state.status) {
    case StationStatus::measuring: return "mesure";
    case StationStatus::offline: return "hors ligne";
    default: return "arretee";
  }
}

nlohmann::json number(double v) {
  // JSON has no NaN or infinity, so such a value goes out as null.
  return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

}  // namespace

std::string run_checksum(const BoardRun& run) {
  // Sixteen hex digits, zeros in front kept, and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(run.checksum));
  return text;
}

std::vector<std::string> station_order(const ClassBoard& board) {
  std::vector<std::string> out;
  for (const auto& s : board.stations()) out.push_back(s.first);
  // Sorts by name, then by number, so "poste2" comes before "poste10". Equal pairs such as
  // "poste7" and "poste07" keep the board's order.
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    const auto x = split_number(a), y = split_number(b);
    if (x.first != y.first) return x.first < y.first;
    return x.second < y.second;
  });
  return out;
}

// The pointer leads into the station's own list: use it before the board takes another message.
const std::string* last_run_of(const BoardStation& station) {
  return station.run_order.empty() ? nullptr : &station.run_order.back();
}

std::vector<std::pair<double, double>> thin_curve(const BoardRun& run, size_t column, size_t max) {
  std::vector<std::pair<double, double>> out;
  if (column >= run.y.size() || max == 0) return out;
  const std::vector<double>& y = run.y[column];
  const size_t n = std::min(run.t.size(), y.size());
  if (n == 0) return out;
  // Rounded up so that the stride yields at most max points: 10 points with max 3 give a step of
  // 4, hence 0, 4 and 8.
  const size_t step = n <= max ? 1 : (n + max - 1) / max;
  for (size_t i = 0; i < n; i += step)
    if (std::isfinite(y[i]) && std::isfinite(run.t[i])) out.emplace_back(run.t[i], y[i]);
  // The last point is added when the stride misses it, so the curve reaches the run's end; the
  // result can hold max + 1 points (0, 4, 8 and 9 above).
  if ((n - 1) % step != 0 && std::isfinite(y[n - 1]) && std::isfinite(run.t[n - 1]))
    out.emplace_back(run.t[n - 1], y[n - 1]);
  return out;
}

std::string board_json(const ClassBoard& board, size_t max_points) {
  using json = nlohmann::json;
  json stations = json::array();
  for (const std::string& account : station_order(board)) {
    // Never null here, as the accounts were just listed from this same board.
    const BoardStation& s = *board.station(account);
    json values = json::array();
    for (const LiveValue& v : s.state.values)
      values.push_back({{"name", v.name}, {"unit", v.unit}, {"value", number(v.value)}});
    json run = nullptr;
    if (const std::string* id = last_run_of(s)) {
      const BoardRun& r = s.runs.at(*id);
      json columns = json::array();
      for (const Column& c : r.begin.columns) columns.push_back({{"name", c.name}, {"unit", c.unit}});
      json curve = json::array();
      // A picture's precision is enough: single floats, half the text.
      for (const auto& p : thin_curve(r, 0, max_points)) {
        // Flat list: time, value, time, value, from the first column only.
        curve.push_back(float(p.first));
        curve.push_back(float(p.second));
      }
      // The point count and the sum cover the whole run, not the thinned curve.
      run = {{"id", *id}, {"columns", columns}, {"points", r.t.size()}, {"ended", r.ended},
             {"curve", curve}, {"sum", run_checksum(r)}};
    }
    stations.push_back({{"account", account},
                        {"name", s.has_state ? s.state.name : account},
                        {"state", state_code(s)},
                        {"values", values},
                        {"runs", s.run_order.size()},
                        {"run", run}});
  }
  // Invalid UTF-8 in a name is replaced; the default handler would throw and lose the whole board.
  return stations.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace dravilo::classroom
