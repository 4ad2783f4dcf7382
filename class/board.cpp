#include "class/board.h"

#include <cmath>
#include <cstring>

namespace dravilo::classroom {

namespace {
// Bit for bit, so that a batch sent again is known as the same (NaN too).
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }
}  // namespace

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
      if (m.end_msg.count < r.t.size()) return refuse();
      r.ended = true;
      r.end = m.end_msg;
      return true;
    }
    default:
      return refuse();
  }
}

bool ClassBoard::take_points(BoardRun& r, const RunPoints& p) {
  if (p.y.size() != r.y.size()) return refuse();
  for (const auto& col : p.y)
    if (col.size() != p.t.size()) return refuse();
  if (r.ended && p.first + p.t.size() > r.end.count) return refuse();
  const uint64_t have = r.t.size();
  if (p.first > have) {
    // Before its turn: held until the batches before it come.
    if (r.waiting.size() >= kMaxWaiting && !r.waiting.count(p.first)) return refuse();
    r.waiting[p.first] = p;
    return true;
  }
  // Overlapping what was taken: that part must be the same.
  const uint64_t overlap = std::min<uint64_t>(have - p.first, p.t.size());
  for (uint64_t i = 0; i < overlap; ++i) {
    if (!same(r.t[p.first + i], p.t[i])) return refuse();
    for (size_t c = 0; c < r.y.size(); ++c)
      if (!same(r.y[c][p.first + i], p.y[c][i])) return refuse();
  }
  if (overlap == p.t.size()) {
    ++duplicates_;
  } else {
    r.t.insert(r.t.end(), p.t.begin() + long(overlap), p.t.end());
    for (size_t c = 0; c < r.y.size(); ++c)
      r.y[c].insert(r.y[c].end(), p.y[c].begin() + long(overlap), p.y[c].end());
  }
  // The batches that waited for this one.
  for (auto it = r.waiting.begin(); it != r.waiting.end() && it->first <= r.t.size();) {
    RunPoints next = std::move(it->second);
    it = r.waiting.erase(it);
    take_points(r, next);
    it = r.waiting.begin();
  }
  return true;
}

}  // namespace dravilo::classroom
