#include "drivers/sigrok/capture_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dravilo::sigrok {

namespace {
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
// Samples kept before the trigger is found, beyond the pre-trigger ones, so
// that a channel whose packets run ahead of the trigger channel's loses none.
constexpr size_t kSlack = size_t(1) << 16;
}  // namespace

CaptureWindow::CaptureWindow(const CaptureSettings& settings, int64_t now_ms)
    : settings_(settings), prev_(kMissing) {
  settings_.channels = std::max(1, settings_.channels);
  settings_.count = std::max<int32_t>(1, settings_.count);
  settings_.pretrigger = settings_.edge == 0 ? 0 : std::clamp<int32_t>(settings_.pretrigger, 0, settings_.count - 1);
  if (settings_.trigger < 0 || settings_.trigger >= settings_.channels) settings_.trigger = 0;
  const size_t n = size_t(settings_.channels);
  values_.assign(n, {});
  arrival_.assign(n, {});
  base_.assign(n, 0);
  seen_.assign(n, 0);
  out_t_.assign(n, {});
  out_v_.assign(n, {});
  if (settings_.edge == 0) {
    start_ = 0;
    state_ = CaptureState::capturing;
    trigger_arrival_ms_ = now_ms;
  }
}

int32_t CaptureWindow::taken() const {
  if (start_ < 0) return 0;
  int64_t least = std::numeric_limits<int64_t>::max();
  for (size_t c = 0; c < values_.size(); ++c)
    least = std::min(least, base_[c] + int64_t(values_[c].size()) - start_);
  return int32_t(std::clamp<int64_t>(least, 0, settings_.count));
}

bool CaptureWindow::add(int c, const float* v, size_t n, int64_t now_ms) {
  if (state_ != CaptureState::waiting && state_ != CaptureState::capturing) return false;
  if (c < 0 || c >= settings_.channels || (!v && n)) return false;
  const size_t pos = size_t(c);
  const bool watch = c == settings_.trigger;
  for (size_t j = 0; j < n; ++j) {
    const double x = std::isfinite(v[j]) ? double(v[j]) : kMissing;
    const int64_t k = seen_[pos]++;
    // Past the window's end nothing more is kept for this channel.
    if (start_ >= 0 && k >= start_ + settings_.count) break;
    values_[pos].push_back(x);
    arrival_[pos].push_back(double(now_ms) / 1000.0);
    if (start_ < 0 && watch && k >= settings_.pretrigger && k >= 1) {
      const double a = prev_, b = x;
      const bool up = settings_.edge == 1 && a < settings_.level && settings_.level <= b;
      const bool down = settings_.edge == 2 && a > settings_.level && settings_.level >= b;
      const bool late = settings_.deadline_ms >= 0 && now_ms >= settings_.deadline_ms;
      if (up || down || late) {
        start_ = k - settings_.pretrigger;
        by_timeout_ = !(up || down);
        state_ = CaptureState::capturing;
        trigger_arrival_ms_ = now_ms;
      }
    }
    if (watch) prev_ = x;
  }
  if (start_ < 0) {
    // Before the trigger only the samples it may still need are kept.
    const size_t keep = size_t(settings_.pretrigger) + kSlack;
    if (values_[pos].size() > 2 * keep) {
      const size_t drop = values_[pos].size() - keep;
      values_[pos].erase(values_[pos].begin(), values_[pos].begin() + long(drop));
      arrival_[pos].erase(arrival_[pos].begin(), arrival_[pos].begin() + long(drop));
      base_[pos] += int64_t(drop);
    }
    return false;
  }
  // Samples of other channels that came before the window are not needed.
  if (base_[pos] < start_) {
    const size_t drop = size_t(std::min<int64_t>(start_ - base_[pos], int64_t(values_[pos].size())));
    values_[pos].erase(values_[pos].begin(), values_[pos].begin() + long(drop));
    arrival_[pos].erase(arrival_[pos].begin(), arrival_[pos].begin() + long(drop));
    base_[pos] += int64_t(drop);
  }
  if (taken() < settings_.count) return false;
  finish(by_timeout_ ? CaptureState::done_timeout : CaptureState::done);
  return true;
}

void CaptureWindow::finish(CaptureState s) {
  const int32_t n = taken();
  const bool keep = s == CaptureState::done || s == CaptureState::done_timeout;
  const int64_t trigger = start_ + settings_.pretrigger;
  for (size_t c = 0; c < values_.size(); ++c) {
    out_t_[c].clear();
    out_v_[c].clear();
    if (!keep) continue;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t k = start_ + i;
      // A channel that ran so far ahead of the trigger channel that its
      // first samples were let go has them missing.
      const bool have = k >= base_[c] && size_t(k - base_[c]) < values_[c].size();
      const size_t at = have ? size_t(k - base_[c]) : 0;
      out_v_[c].push_back(have ? values_[c][at] : kMissing);
      // At the device's interval from the trigger sample, or when it
      // arrived for a device that keeps its own time.
      out_t_[c].push_back(settings_.dt > 0 ? double(k - trigger) * settings_.dt
                          : have ? arrival_[c][at] - double(trigger_arrival_ms_) / 1000.0
                                 : kMissing);
    }
  }
  values_.assign(values_.size(), {});
  arrival_.assign(arrival_.size(), {});
  state_ = s;
}

CaptureState CaptureWindow::stop() {
  if (state_ == CaptureState::waiting || (state_ == CaptureState::capturing && taken() == 0)) {
    finish(CaptureState::idle);
    return state_;
  }
  if (state_ == CaptureState::capturing)
    finish(by_timeout_ ? CaptureState::done_timeout : CaptureState::done);
  return state_;
}

}  // namespace dravilo::sigrok
