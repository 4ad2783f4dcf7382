#include "class/publisher.h"

#include <algorithm>

namespace dravilo::classroom {

Publisher::Publisher(const BrokerConfig& config, const std::string& station_name,
                     OutboxState* state, Loader loader)
    : config_(config),
      name_(station_name),
      state_(state),
      loader_(std::move(loader)),
      link_(config, station_name) {
  // The runs of earlier sessions, before this one adds its own.
  if (state_ && loader_) earlier_ = state_->unsent(config_.cls, config_.account);
  if (state_)
    link_.on_acknowledged([this](const Message& m, bool) {
      // A refused message is final too: sending it again would be refused.
      state_->acknowledged(config_.cls, config_.account, m);
    });
}

Publisher::~Publisher() {
  if (resender_.joinable()) resender_.join();
}

bool Publisher::start(const std::string& live_run) {
  if (!link_.start()) {
    failed_ = true;
    release_held();
    return false;
  }
  std::vector<SentRun> runs;
  for (SentRun& r : earlier_)
    if (r.run != live_run) runs.push_back(std::move(r));
  earlier_.clear();
  if (runs.empty()) release_held();
  else resender_ = std::thread([this, runs = std::move(runs)]() mutable { resend(std::move(runs)); });
  return true;
}

void Publisher::release_held() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [m, retain] : held_) link_.send(m, retain);
  held_.clear();
  resending_ = false;
}

void Publisher::send(Message m, bool retain) {
  std::lock_guard<std::mutex> lock(mu_);
  if (resending_) held_.emplace_back(std::move(m), retain);
  else link_.send(m, retain);
}

void Publisher::begin(const std::string& run, const RunBegin& b, int kind,
                      int64_t journal_start_ms) {
  if (state_) state_->run_begun(run, config_.cls, config_.account, kind, journal_start_ms);
  Message m = encode_begin(config_.cls, config_.account, run, b);
  m.kind = Message::begin;
  m.run = run;
  send(std::move(m), false);
}

void Publisher::send_points(const std::string& run, const RunPoints& p, bool direct) {
  for (size_t at = 0; at < p.t.size(); at += kBatchPoints) {
    const size_t n = std::min(kBatchPoints, p.t.size() - at);
    RunPoints b;
    b.first = p.first + at;
    b.t.assign(p.t.begin() + long(at), p.t.begin() + long(at + n));
    for (const auto& col : p.y)
      b.y.emplace_back(col.begin() + long(at), col.begin() + long(at + n));
    Message m = encode_points(config_.cls, config_.account, run, b);
    m.kind = Message::points;
    m.run = run;
    m.points_msg.first = b.first;
    m.points_msg.t = std::move(b.t);  // its size tells what the acknowledgement covers
    if (direct) link_.send(m);
    else send(std::move(m), false);
  }
}

void Publisher::points(const std::string& run, const RunPoints& p) { send_points(run, p, false); }

void Publisher::end(const std::string& run, const RunEnd& e, int64_t journal_start_ms) {
  if (state_) state_->run_ended(run, e.count, e.reason, journal_start_ms);
  Message m = encode_end(config_.cls, config_.account, run, e);
  m.kind = Message::end;
  m.run = run;
  send(std::move(m), false);
}

void Publisher::state(const StationState& s) {
  send(encode_state(config_.cls, config_.account, s), true);
}

// The runs of earlier sessions, oldest first, each from its first point
// the broker did not acknowledge; then what this session queued meanwhile.
void Publisher::resend(std::vector<SentRun> runs) {
  for (const SentRun& r : runs) {
    StoredRun stored;
    if (!loader_(r, &stored)) {
      state_->forget(r.run);
      continue;
    }
    const uint64_t have = stored.points.t.size();
    // The begin again even when acknowledged: a board that missed it (the
    // teacher's program started later) needs it before the points.
    Message b = encode_begin(config_.cls, config_.account, r.run, stored.begin);
    b.kind = Message::begin;
    b.run = r.run;
    link_.send(b);
    if (have > r.acked) {
      RunPoints rest;
      rest.first = r.acked;
      rest.t.assign(stored.points.t.begin() + long(r.acked), stored.points.t.end());
      for (const auto& col : stored.points.y)
        rest.y.emplace_back(col.begin() + long(std::min<uint64_t>(r.acked, col.size())), col.end());
      send_points(r.run, rest, true);
    }
    // What the broker took is never contradicted: a journal cut short by a
    // crash may hold fewer points than were sent.
    RunEnd e;
    e.count = std::max<uint64_t>(have, r.acked);
    e.reason = r.ended ? r.reason : stored.reason;
    if (r.ended) e.count = std::max<uint64_t>(e.count, r.count);
    state_->run_ended(r.run, e.count, e.reason, r.journal_start_ms);
    Message m = encode_end(config_.cls, config_.account, r.run, e);
    m.kind = Message::end;
    m.run = r.run;
    link_.send(m);
  }
  release_held();
}

}  // namespace dravilo::classroom
