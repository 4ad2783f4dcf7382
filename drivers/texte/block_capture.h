// A block capture built on the computer from samples that a device sends
// by itself (lines of a sketch, a Firmata board's reports), for the five
// capture functions of the driver interface: the trigger is looked for in
// the samples as they come, the samples before it are kept in a ring, and
// the block ends once `count` samples per channel are held.
//
// The producer (a driver's port thread) calls push() for every sample, with
// its time in seconds on a monotonic clock and the value of every channel
// the device has (NaN: missing); the acquisition worker calls the rest.
// Every call returns at once. Thread-safe.
//
// The capture's interval: a sample is kept only when it comes at least an
// interval after the grid point of the last one kept (the first sample
// opens the grid), so a sketch that prints faster than asked is thinned to
// the interval; 0 keeps every sample. Times given by read() are those of
// the samples kept, from the trigger sample (the first sample without a
// trigger, the sample the time-out chose after a time-out).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace dravilo::texte {

struct CaptureRequest {
  std::vector<int32_t> channels;  // channel numbers, distinct
  int32_t count = 0;              // samples per channel
  double interval = 0;            // seconds; 0 keeps every sample
  int32_t trig_channel = 0;       // one of channels (with an edge)
  int32_t edge = 0;               // DV_FRONT_*
  double level = 0;
  int32_t pretrigger = 0;         // samples before the trigger sample
  double timeout = 0;             // seconds; 0 or less waits for ever
};

// The request of acqdebut's arguments (`channels` holding n >= 1 numbers),
// the channel numbers, the trigger's too, kept to the width of Channel
// (the build's dv_channel).
template <typename Channel>
CaptureRequest capture_request(int32_t n, const int32_t* channels, int32_t count, double interval,
                               int32_t trig_channel, int32_t edge, double level,
                               int32_t pretrigger, double timeout) {
  CaptureRequest r;
  for (int32_t i = 0; i < n; ++i) r.channels.push_back(static_cast<Channel>(channels[i]));
  r.count = count;
  r.interval = interval;
  r.trig_channel = static_cast<Channel>(trig_channel);
  r.edge = edge;
  r.level = level;
  r.pretrigger = pretrigger;
  r.timeout = timeout;
  return r;
}

class BlockCapture {
 public:
  // Checks the request against the channels the device has (`nchannels`)
  // and the most samples; DV_ACQ_OK and the capture started, or the error
  // of the driver interface (nothing started then). `now` is the clock of
  // push()'s times, from which the time-out counts (NaN: from the first
  // sample).
  int32_t start(const CaptureRequest& request, int nchannels, int32_t most, double now);
  // DV_ACQ_* state and its progress (see the driver interface).
  int32_t state(int32_t* progress);
  int32_t read(int32_t channel, double* times, double* values, int32_t max);
  int32_t stop();
  // A sample: `values[c]` for channel c (fewer than a channel's number:
  // missing).
  void push(double time, const std::vector<double>& values);
  // The device is gone: a capture under way fails.
  void fail();

 private:
  struct Sample {
    double time;
    std::vector<double> values;  // one per captured channel
  };
  void keep(const Sample& s);
  void finish();

  std::mutex mutex_;
  CaptureRequest req_;
  int32_t state_ = 0;  // DV_ACQ_REPOS
  int trig_index_ = 0;
  bool timed_out_ = false;
  double started_ = 0;
  double next_due_ = 0;
  bool grid_open_ = false;
  std::deque<Sample> ring_;  // before the trigger: the last pretrigger + 1
  std::vector<Sample> block_;
  double trigger_time_ = 0;
  uint64_t seen_ = 0;  // samples kept while waiting
};

}  // namespace dravilo::texte
