// A block capture of samples that a device sends by itself (see
// block_capture.h).
#include "drivers/texte/block_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dravilo_driver.h"

namespace dravilo::texte {

// Every check comes before the first member is written, so a refused request leaves an earlier
// finished block readable. Only a capture still waiting or running refuses a new one; a finished
// or failed one is replaced.
int32_t BlockCapture::start(const CaptureRequest& r, int nchannels, int32_t most, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == DV_ACQ_ATTENTE || state_ == DV_ACQ_CAPTURE) return DV_ACQ_ERR_OCCUPE;
  if (r.channels.empty()) return DV_ACQ_ERR_CANAL;
  // Quadratic search for repeats: {2, 5, 2} is refused at i = 2, j = 0.
  for (size_t i = 0; i < r.channels.size(); ++i) {
    if (r.channels[i] < 0 || r.channels[i] >= nchannels) return DV_ACQ_ERR_CANAL;
    for (size_t j = 0; j < i; ++j)
      if (r.channels[j] == r.channels[i]) return DV_ACQ_ERR_CANAL;
  }
  if (r.count < 1 || r.count > most) return DV_ACQ_ERR_NOMBRE;
  // Written as a negated >= so that NaN, which fails every comparison, is refused too.
  if (!(r.interval >= 0) || !std::isfinite(r.interval)) return DV_ACQ_ERR_INTERVALLE;
  int trig = 0;
  if (r.edge != DV_FRONT_AUCUN) {
    if (r.edge != DV_FRONT_MONTANT && r.edge != DV_FRONT_DESCENDANT)
      return DV_ACQ_ERR_DECLENCHEMENT;
    // The trigger is kept as a position in the request, because Sample::values holds only the
    // captured channels: with channels {4, 7}, trigger channel 7 gives index 1.
    auto it = std::find(r.channels.begin(), r.channels.end(), r.trig_channel);
    if (it == r.channels.end()) return DV_ACQ_ERR_DECLENCHEMENT;
    trig = static_cast<int>(it - r.channels.begin());
    // The block must also hold the trigger sample, so a count of 100 takes at most 99 samples
    // before it.
    if (r.pretrigger < 0 || r.pretrigger >= r.count) return DV_ACQ_ERR_DECLENCHEMENT;
  }
  req_ = r;
  if (r.edge == DV_FRONT_AUCUN) req_.pretrigger = 0;
  trig_index_ = trig;
  timed_out_ = false;
  started_ = now;
  grid_open_ = false;
  ring_.clear();
  block_.clear();
  block_.reserve(static_cast<size_t>(r.count));
  seen_ = 0;
  state_ = r.edge == DV_FRONT_AUCUN ? DV_ACQ_CAPTURE : DV_ACQ_ATTENTE;
  return DV_ACQ_OK;
}

int32_t BlockCapture::state(int32_t* progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress) {
    switch (state_) {
      case DV_ACQ_CAPTURE:
      case DV_ACQ_FINI:
      case DV_ACQ_FINI_DELAI: *progress = static_cast<int32_t>(block_.size()); break;
      default: *progress = 0;
    }
  }
  return state_;
}

// Answers only once the block is finished. The result is the full block size even when max is
// smaller, so max = 0 asks for the size without writing. Samples before the trigger get negative
// times: one at 12.25 with the trigger at 12.5 reads -0.25.
int32_t BlockCapture::read(int32_t channel, double* times, double* values, int32_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != DV_ACQ_FINI && state_ != DV_ACQ_FINI_DELAI) return -1;
  auto it = std::find(req_.channels.begin(), req_.channels.end(), channel);
  if (it == req_.channels.end()) return -1;
  size_t c = static_cast<size_t>(it - req_.channels.begin());
  int32_t n = static_cast<int32_t>(block_.size());
  for (int32_t i = 0; i < n && i < max; ++i) {
    if (times) times[i] = block_[i].time - trigger_time_;
    if (values) values[i] = block_[i].values[c];
  }
  return n;
}

// A running capture that already holds samples ends as a shorter, readable block; with none it
// goes back to rest. Finished and failed states stay as they are.
int32_t BlockCapture::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == DV_ACQ_ATTENTE) {
    state_ = DV_ACQ_REPOS;
    ring_.clear();
  } else if (state_ == DV_ACQ_CAPTURE) {
    if (block_.empty()) state_ = DV_ACQ_REPOS;
    else finish();
  }
  return state_;
}

// A block already finished stays readable after the device has gone.
void BlockCapture::fail() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == DV_ACQ_ATTENTE || state_ == DV_ACQ_CAPTURE) {
    state_ = DV_ACQ_ERREUR;
    ring_.clear();
    block_.clear();
  }
}

// Called with mutex_ held, as is keep(); std::mutex is not recursive, so neither may lock it
// again.
void BlockCapture::finish() { state_ = timed_out_ ? DV_ACQ_FINI_DELAI : DV_ACQ_FINI; }

void BlockCapture::push(double time, const std::vector<double>& all) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != DV_ACQ_ATTENTE && state_ != DV_ACQ_CAPTURE) return;
  // Thinning to the interval, on a grid from the first sample kept.
  if (req_.interval > 0) {
    // The due time advances along the grid, not from the sample's own time, so lateness does not
    // add up: with interval 0.5 and samples at 0, 0.6 and 1.0, all three are kept.
    if (grid_open_ && time < next_due_) return;
    if (!grid_open_) {
      next_due_ = time;
      grid_open_ = true;
    }
    while (next_due_ <= time) next_due_ += req_.interval;
  }
  if (std::isnan(started_)) started_ = time;
  Sample s{time, {}};
  s.values.reserve(req_.channels.size());
  for (int32_t ch : req_.channels)
    s.values.push_back(static_cast<size_t>(ch) < all.size()
                           ? all[static_cast<size_t>(ch)]
                           : std::numeric_limits<double>::quiet_NaN());
  keep(s);
}

void BlockCapture::keep(const Sample& s) {
  if (state_ == DV_ACQ_CAPTURE) {
    if (block_.empty()) trigger_time_ = s.time;
    block_.push_back(s);
    if (static_cast<int32_t>(block_.size()) >= req_.count) finish();
    return;
  }
  // Waiting: the trigger sample needs max(pretrigger, 1) samples before it.
  const size_t before = static_cast<size_t>(std::max(req_.pretrigger, 1));
  bool fire = false;
  if (ring_.size() >= before) {
    // The edge is judged between the last sample kept and this one, hence one earlier sample even
    // when pretrigger is 0.
    double a = ring_.back().values[trig_index_], b = s.values[trig_index_];
    // Strict on the old side, inclusive on the new: rising through 2.5, the step 2.0 to 2.5 fires
    // and 2.5 to 3.0 does not. A missing value (NaN) on either side never fires.
    fire = req_.edge == DV_FRONT_MONTANT ? (a < req_.level && req_.level <= b)
                                         : (a > req_.level && req_.level >= b);
    // The time-out is tested only when a sample arrives and the ring is full.
    if (!fire && req_.timeout > 0 && s.time - started_ >= req_.timeout) {
      fire = true;
      timed_out_ = true;
    }
  }
  if (!fire) {
    ring_.push_back(s);
    while (ring_.size() > before) ring_.pop_front();
    ++seen_;
    return;
  }
  trigger_time_ = s.time;
  // With pretrigger 0 the ring's single sample served only the edge test, so skip is 1 and nothing
  // is copied.
  size_t skip = ring_.size() - static_cast<size_t>(req_.pretrigger);
  for (size_t i = skip; i < ring_.size(); ++i) block_.push_back(ring_[i]);
  ring_.clear();
  block_.push_back(s);
  state_ = DV_ACQ_CAPTURE;
  // The trigger sample alone can fill the block, when pretrigger is count - 1.
  if (static_cast<int32_t>(block_.size()) >= req_.count) finish();
}

}  // namespace dravilo::texte
