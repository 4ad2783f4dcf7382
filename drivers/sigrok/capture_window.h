// A block capture's samples as they arrive from a device that streams:
// the trigger found on the computer (with the samples before it kept), the
// window of `count` samples per channel from there, the time-out, a stop
// that keeps what was taken, and the times of the finished samples. Pure
// C++ (no device library), so that any stream of values can be fed to it
// (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravilo::sigrok {

// A capture's state, as the driver interface numbers it (DV_ACQ_*).
enum class CaptureState : int32_t {
  idle = 0, waiting = 1, capturing = 2, transferring = 3, done = 4, done_timeout = 5, failed = 6,
};

struct CaptureSettings {
  int channels = 1;         // channels captured together, 1 or more
  int32_t count = 1;        // samples per channel, 1 or more
  int32_t pretrigger = 0;   // of them before the trigger sample, 0 .. count - 1
  int trigger = 0;          // the channel (0 .. channels - 1) the trigger watches
  int32_t edge = 0;         // 0 none, 1 rising (a < level <= b), 2 falling (a > level >= b)
  double level = 0;
  int64_t deadline_ms = -1; // the time-out's end; -1 none
  double dt = 0;            // seconds between samples; 0: stamped by arrival
};

class CaptureWindow {
 public:
  CaptureWindow(const CaptureSettings& settings, int64_t now_ms);

  // Channel `c`'s next `n` samples, arrived at `now_ms`; non-finite values
  // are kept as missing (NaN). Samples beyond the window are dropped.
  // True once every channel has its `count` samples: the capture is done.
  bool add(int c, const float* v, size_t n, int64_t now_ms);

  CaptureState state() const { return state_; }
  // Samples per channel taken in the window so far.
  int32_t taken() const;
  // Ends the capture: with samples (done, done_timeout) they become
  // readable, trimmed to what every channel has; otherwise nothing is.
  void finish(CaptureState s);
  // "stop": waiting or nothing taken → idle (nothing kept); sampling → done
  // with what was taken; a finished capture stays as it is.
  CaptureState stop();

  // The finished samples of channel `c` (empty before the end): times from
  // the trigger sample (0 there), values.
  const std::vector<double>& times(int c) const { return out_t_[size_t(c)]; }
  const std::vector<double>& values(int c) const { return out_v_[size_t(c)]; }

 private:
  CaptureSettings settings_;
  CaptureState state_ = CaptureState::waiting;
  bool by_timeout_ = false;
  int64_t start_ = -1;          // first sample of the window, -1 until known
  double prev_;                 // the trigger channel's previous sample
  int64_t trigger_arrival_ms_ = 0;
  // Per channel: samples from base_[c] on, their arrival times, and how
  // many arrived in all.
  std::vector<std::vector<double>> values_, arrival_;
  std::vector<int64_t> base_, seen_;
  std::vector<std::vector<double>> out_t_, out_v_;
};

}  // namespace dravilo::sigrok
