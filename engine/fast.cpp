/*
 * Samples up to three slots at short intervals, paced either by the program or by a driver's own
 * capture functions. For a program-timed capture the caller loops: it sleeps to the sampler's
 * earliest read time, reads the slots, then passes stamps and values to the sampler, which looks
 * for the trigger, appends samples and moves the schedule on. For a board-timed one it calls start
 * once, then poll until that returns false; samples are appended as poll finds them. Neither path
 * locks anything, so calls on one object must not overlap.
 */
#include "engine/fast.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace dravilo {

namespace {

class MonotonicNs : public NsClock {
 public:
  int64_t now_ns() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  void sleep_until_ns(int64_t t) override {
    timespec ts;
    ts.tv_sec = time_t(t / 1000000000);
    ts.tv_nsec = long(t % 1000000000);
    // An interrupted sleep restarts with the same argument because the target is an absolute time;
    // a target already past returns at once. The error comes as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

// Strict on the old side and inclusive on the new one, so reaching the level fires once: rising
// through 2.0, 1.9 then 2.0 fires, and 2.0 then 2.1 does not. A NaN on either side never fires.
bool crossed(int32_t edge, double prev, double x, double level) {
  if (edge == DV_FRONT_MONTANT) return prev < level && level <= x;
  if (edge == DV_FRONT_DESCENDANT) return prev > level && level >= x;
  return false;
}

}  // namespace

NsClock& monotonic_ns_clock() {
  static MonotonicNs clock;
  return clock;
}

// ---------------------------------------------------------------------------

ProgramSampler::ProgramSampler(const FastRequest& r, int64_t start_ns)
    : start_ns_(start_ns),
      step_ns_(std::max<int64_t>(1, std::llround(r.interval_s * 1e9))),
      count_(std::max<int32_t>(1, r.count)),
      pre_(std::clamp<int32_t>(r.pretrigger, 0, std::max<int32_t>(0, r.count - 1))),
      edge_(r.edge),
      level_(r.level),
      timeout_ns_(r.timeout_s > 0 ? std::llround(std::min(r.timeout_s, 1e6) * 1e9) : 0) {
  // With no usable edge, record() makes the first sample the origin, so there is nothing before it
  // to keep.
  if (edge_ != DV_FRONT_MONTANT && edge_ != DV_FRONT_DESCENDANT) {
    edge_ = DV_FRONT_AUCUN;
    pre_ = 0;
  }
}

// Samples from before the trigger count towards count_ too: with count 100 and pretrigger 20, at
// most 80 follow from the trigger sample on. As pre_ is at most count_ - 1, the trigger sample
// always fits.
void ProgramSampler::deliver(FastSample s, std::vector<FastSample>& out) {
  out.push_back(s);
  ++kept_;
}

void ProgramSampler::record(int64_t t0, int64_t t1, const double x[3], const bool read[3],
                            int64_t now, std::vector<FastSample>& out) {
  if (finished()) return;
  const int64_t mid = t0 + (t1 - t0) / 2;
  FastSample s;
  for (int i = 0; i < 3; ++i) {
    s.x[i] = x[i];
    s.read[i] = read[i];
  }
  // Must come before k_ moves on, since deadline_ns() depends on it. Deadline 10 ms, read from
  // 10.0 to 10.4 ms: 0.0002 s late.
  s.late_s = double(mid - deadline_ns()) * 1e-9;
  if (taken_ == 0) first_ns_ = mid;
  last_ns_ = mid;
  // The start of the read, not its middle: earliest_read_ns() spaces the starts.
  last_read_ns_ = t0;
  ++taken_;

  if (!triggered_) {
    // Without a trigger the first sample is t = 0; with one, the trigger
    // sample is looked for once `pre` samples (at least one) precede it.
    const bool enough = have_prev_ && int32_t(held_.size()) >= std::max<int32_t>(pre_, 1);
    // The time-out takes the sample it reaches as the trigger sample.
    const bool late = edge_ != DV_FRONT_AUCUN && timeout_ns_ > 0 && mid - start_ns_ >= timeout_ns_;
    if (edge_ == DV_FRONT_AUCUN || (enough && crossed(edge_, prev_, x[0], level_)) || late) {
      triggered_ = true;
      // A sample that crosses the level just as the time-out expires counts as a real trigger.
      timed_out_ = late && !(enough && crossed(edge_, prev_, x[0], level_));
      t_origin_ns_ = mid;
      // Only the last `pre` held samples are kept.
      while (int32_t(held_.size()) > pre_) held_.pop_front();
      // Held samples get their times only now that the origin is known, and these are negative:
      // held at 30 ms with the trigger at 50 ms gives t = -0.02.
      for (auto& h : held_) {
        h.second.t = double(h.first - t_origin_ns_) * 1e-9;
        deliver(h.second, out);
      }
      held_.clear();
    } else {
      have_prev_ = true;
      prev_ = x[0];
      held_.push_back({mid, s});
      while (int32_t(held_.size()) > std::max<int32_t>(pre_, 1)) held_.pop_front();
    }
  }
  // Not an else: the trigger sample itself passes here too, with t = 0.
  if (triggered_) {
    s.t = double(mid - t_origin_ns_) * 1e-9;
    deliver(s, out);
  }

  // Step first, so that lateness is measured against the next deadline, not the one just served.
  ++k_;
  skip_missed(now);
}

void ProgramSampler::skip_missed(int64_t now) {
  const int64_t late = now - deadline_ns();
  // With a 10 ms step, next deadline 20 ms and now 47 ms, two are skipped and the read serves 40
  // ms. Less than a step late, nothing is skipped.
  if (late >= step_ns_) {
    const int64_t n = late / step_ns_;
    k_ += n;
    skipped_ += n;
  }
}

int64_t ProgramSampler::earliest_read_ns() const {
  const int64_t d = deadline_ns();
  // With a 10 ms step, a late read begun at 18 ms holds the next one, due at 20 ms, until 23 ms.
  return taken_ == 0 ? d : std::max(d, last_read_ns_ + step_ns_ / 2);
}

FastStatus ProgramSampler::status() const {
  FastStatus st;
  st.board = false;
  st.count = count_;
  st.kept = kept_;
  st.progress = kept_;
  st.skipped = skipped_;
  st.timed_out = timed_out_;
  st.requested_rate = 1e9 / double(step_ns_);
  // Intervals, not samples, over the time spanned: 5 samples across 0.04 s give 100 per second.
  // Samples dropped while waiting for the trigger count as well.
  if (taken_ > 1 && last_ns_ > first_ns_)
    st.achieved_rate = double(taken_ - 1) * 1e9 / double(last_ns_ - first_ns_);
  if (finished())
    st.phase = FastPhase::done;
  else
    st.phase = triggered_ ? FastPhase::sampling : FastPhase::waiting;
  return st;
}

void read_fast_sample(DriverHost& host, NsClock& clock, const Slots& slots, double x[3],
                      bool read[3], int64_t& t0, int64_t& t1) {
  t0 = clock.now_ns();
  for (int i = 0; i < 3; ++i) {
    const SlotId id = SlotId(i);
    read[i] = slots[id].in_use();
    x[i] = read[i] ? host.read_channel(slots, id, slots[id].channel) : 0.0;
  }
  t1 = clock.now_ns();
}

// ---------------------------------------------------------------------------

int32_t BoardCapture::start(DriverHost& host, const FastRequest& r) {
  r_ = r;
  channels_.clear();
  for (int i = 0; i < 3; ++i) {
    list_channel_[i] = -1;
    const SlotId id = SlotId(i);
    if (!r.slots[id].in_use()) continue;
    const int32_t ch = r.slots[id].channel;
    // Slots sharing a channel share one entry: channels 3, 5, 3 give the list {3, 5} and indices
    // 0, 1, 0. For a new channel the index equals the old size, where push_back then puts it.
    auto it = std::find(channels_.begin(), channels_.end(), ch);
    list_channel_[i] = int(it - channels_.begin());
    if (it == channels_.end()) channels_.push_back(ch);
  }
  status_ = FastStatus();
  status_.board = true;
  status_.count = r.count;
  delivered_ = 0;
  if (channels_.empty()) return DV_ACQ_ERR_CANAL;
  const bool output = r.trigger_output >= 0;
  if (output) {
    const int32_t set = host.trigger_output(r.slots, SLOT_P, r.trigger_output, r.output_level);
    if (set != DV_ACQ_OK) {
      status_.phase = FastPhase::failed;
      return set;
    }
  }
  const int32_t result =
      host.capture_start(r.slots, SLOT_P, int32_t(channels_.size()), channels_.data(), r.count,
                         r.interval_s, r.slots[SLOT_P].channel, r.edge, r.level, r.pretrigger,
                         r.timeout_s);
  // A refused capture leaves no setting behind for a later one.
  if (output && result != DV_ACQ_OK) host.trigger_output(r.slots, SLOT_P, -1, 0);
  status_.phase = result == DV_ACQ_OK ? FastPhase::waiting : FastPhase::failed;
  return result;
}

bool BoardCapture::poll(DriverHost& host, std::vector<FastSample>& out) {
  if (status_.phase == FastPhase::done || status_.phase == FastPhase::failed) return false;
  int32_t progress = 0;
  const int32_t state = host.capture_state(r_.slots, SLOT_P, &progress);
  status_.driver_state = state;
  status_.progress = progress;
  switch (state) {
    case DV_ACQ_ATTENTE: status_.phase = FastPhase::waiting; return true;
    case DV_ACQ_CAPTURE:
      status_.phase = FastPhase::sampling;
      take_flow(host, out);
      return true;
    case DV_ACQ_TRANSFERT:
      status_.phase = FastPhase::transfer;
      take_flow(host, out);
      return true;
    case DV_ACQ_FINI:
    case DV_ACQ_FINI_DELAI: break;
    case DV_ACQ_REPOS: status_.phase = FastPhase::done; return false;  // stopped before any sample
    default: status_.phase = FastPhase::failed; return false;
  }
  status_.timed_out = state == DV_ACQ_FINI_DELAI;
  // The block, channel by channel; the rows are as many as the shortest
  // channel holds.
  std::vector<std::vector<double>> t(channels_.size()), v(channels_.size());
  int32_t n = -1;
  for (size_t c = 0; c < channels_.size(); ++c) {
    // Called with no arrays to learn how many rows to make room for, then again to fill them.
    const int32_t held = host.capture_read(r_.slots, SLOT_P, channels_[c], nullptr, nullptr, 0);
    if (held < 0) {
      status_.phase = FastPhase::failed;
      return false;
    }
    t[c].resize(size_t(held));
    v[c].resize(size_t(held));
    const int32_t got = host.capture_read(r_.slots, SLOT_P, channels_[c], t[c].data(),
                                          v[c].data(), held);
    const int32_t rows = std::min(held, got);
    n = n < 0 ? rows : std::min(n, rows);
  }
  // The rows handed over while it ran are not handed over again.
  for (int32_t k = delivered_; k < n; ++k) out.push_back(row(t, v, size_t(k)));
  status_.kept = std::max(n, delivered_);
  status_.progress = status_.kept;
  status_.report = host.capture_report(r_.slots, SLOT_P);
  status_.phase = FastPhase::done;
  return false;
}

FastSample BoardCapture::row(const std::vector<std::vector<double>>& t,
                             const std::vector<std::vector<double>>& v, size_t k) const {
  FastSample s;
  // The first channel's times stand for the whole row.
  s.t = t[0][k];
  for (int i = 0; i < 3; ++i) {
    s.read[i] = list_channel_[i] >= 0;
    if (s.read[i]) s.x[i] = v[size_t(list_channel_[i])][k];
  }
  return s;
}

void BoardCapture::take_flow(DriverHost& host, std::vector<FastSample>& out) {
  if (!host.has_capture_flow(r_.slots, SLOT_P)) return;
  // The rows every channel holds already.
  int32_t rows = INT32_MAX;
  // The counts include rows already taken: with 40 delivered and channels at 55 and 52, 12 new
  // rows are complete.
  for (int32_t ch : channels_)
    rows = std::min(rows, host.capture_flow(r_.slots, SLOT_P, ch, delivered_, nullptr, nullptr, 0));
  rows -= delivered_;  // none when a channel gave -1
  if (rows <= 0) return;
  std::vector<std::vector<double>> t(channels_.size()), v(channels_.size());
  for (size_t c = 0; c < channels_.size(); ++c) {
    t[c].resize(size_t(rows));
    v[c].resize(size_t(rows));
    const int32_t held = host.capture_flow(r_.slots, SLOT_P, channels_[c], delivered_,
                                           t[c].data(), v[c].data(), rows);
    // Leaves before anything is appended or delivered_ moves, so no row is lost or repeated.
    if (held < delivered_ + rows) return;  // fewer than it said: asked again at the next look
  }
  for (int32_t k = 0; k < rows; ++k) out.push_back(row(t, v, size_t(k)));
  delivered_ += rows;
  status_.kept = delivered_;
}

void BoardCapture::stop(DriverHost& host) {
  // The phase stays as it was, so a later poll() still asks the driver and collects what it kept.
  if (status_.phase == FastPhase::done || status_.phase == FastPhase::failed) return;
  host.capture_stop(r_.slots, SLOT_P);
}

}  // namespace dravilo
