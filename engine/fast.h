// Fast captures: many samples of slots P, A and S at a short interval, in
// one of two ways.
//
//  - Board-timed: slot P's driver has the five optional capture functions
//    (dravilo_driver.h) and accepts the channels. The driver samples on its
//    own clock; the engine starts the capture, asks its state every few
//    milliseconds and, once it has finished, reads the block. A driver
//    that receives the samples while they are taken (its optional
//    cacqflux) hands them over at each look, and the block's read then
//    brings only the rows not yet handed over.
//  - Program-timed: the engine reads the slots itself on absolute deadlines
//    of the monotonic clock (clock_nanosleep with TIMER_ABSTIME). Each
//    sample is stamped with the middle of its reads; a deadline that has
//    passed when the previous sample ends is skipped, not made up, so the
//    reads are never bunched and never faster than they allow.
//
// Both give raw values (the drivers' units); the formulas are run by the
// GUI thread. Times are seconds from the trigger sample (from the first
// sample without a trigger). A trigger watches slot P's raw value.
//
// ProgramSampler and BoardCapture are steps without threads or waiting of
// their own: the engine's worker drives them (ThreadedEngine) or the test
// does (SyncEngine, injected clocks).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/host.h"

namespace dravilo {

// The shortest interval and the most samples of a program-timed capture.
constexpr double kProgramShortestS = 0.001;
constexpr int32_t kFastMostSamples = 1000000;

// What the GUI asks for.
struct FastRequest {
  Slots slots;
  bool board = false;       // board-timed through slot P's driver
  double interval_s = 0.01;
  int32_t count = 100;
  int32_t edge = 0;         // DV_FRONT_AUCUN, DV_FRONT_MONTANT, DV_FRONT_DESCENDANT
  double level = 0.0;       // raw units of slot P's channel
  int32_t pretrigger = 0;   // samples kept before the trigger sample, 0 .. count-1
  // With a trigger: seconds after the start after which, the level not
  // crossed, the capture goes on as if the sample then reached were the
  // trigger sample (status timed_out); 0 waits for "stop".
  double timeout_s = 0.0;
  // Board: the binary output of slot P's driver set to `output_level` at
  // the trigger sample (its optional cacqsortie, called right before the
  // capture starts); -1 sets none and calls nothing.
  int32_t trigger_output = -1;
  int32_t output_level = 1;
};

// One sample. `late_s`: the sample's measured time against its deadline
// (program-timed only, 0 for a board).
struct FastSample {
  double t = 0.0;
  double x[3] = {0, 0, 0};
  bool read[3] = {false, false, false};
  double late_s = 0.0;
};

enum class FastPhase { idle, waiting, sampling, transfer, done, failed };

struct FastStatus {
  FastPhase phase = FastPhase::idle;
  bool board = false;
  int32_t progress = 0;  // samples taken (board: or transferred) so far
  int32_t count = 0;
  int32_t kept = 0;      // samples delivered in all
  int64_t skipped = 0;   // program-timed: deadlines skipped
  double achieved_rate = 0.0;   // program-timed: samples per second obtained
  double requested_rate = 0.0;
  int32_t driver_state = 0;     // board: the last cacqetat
  bool timed_out = false;       // the time-out started it, not the trigger
  std::string report;           // board: the driver's report of the capture, "" none
};

// Nanoseconds of the monotonic clock and absolute sleeps, injectable.
class NsClock {
 public:
  virtual ~NsClock() = default;
  virtual int64_t now_ns() = 0;
  virtual void sleep_until_ns(int64_t t) = 0;
};
// CLOCK_MONOTONIC and clock_nanosleep(TIMER_ABSTIME).
NsClock& monotonic_ns_clock();

// The program-timed sampler's schedule and trigger, without I/O.
class ProgramSampler {
 public:
  ProgramSampler(const FastRequest& r, int64_t start_ns);
  // When the next sample is due.
  int64_t deadline_ns() const { return start_ns_ + k_ * step_ns_; }
  // The earliest time the next read may start: its deadline, and half a
  // step after the previous read began, so that two samples are never
  // closer than half a step.
  int64_t earliest_read_ns() const;
  // Skips, counting them, the deadlines that `now` has passed by a whole
  // step or more: the read is for the latest deadline passed, never made
  // up for the ones before it.
  void skip_missed(int64_t now);
  // The sample read from t0 to t1 (for the current deadline); `now` is the
  // time after it. Delivers to `out` what the trigger lets through, then
  // moves to the next deadline not yet missed at `now`.
  void record(int64_t t0, int64_t t1, const double x[3], const bool read[3], int64_t now,
              std::vector<FastSample>& out);
  // "stop": no further sample; while waiting for the trigger nothing is kept.
  void stop() { stopped_ = true; }
  bool finished() const { return stopped_ || kept_ >= count_; }
  bool triggered() const { return triggered_; }
  FastStatus status() const;

 private:
  void deliver(FastSample s, std::vector<FastSample>& out);

  int64_t start_ns_, step_ns_;
  int64_t k_ = 0;
  int32_t count_, pre_, edge_;
  double level_;
  int64_t timeout_ns_ = 0;         // 0: none
  bool stopped_ = false, triggered_ = false, timed_out_ = false;
  bool have_prev_ = false;
  double prev_ = 0.0;
  int64_t t_origin_ns_ = 0;        // the time that is t = 0
  std::deque<std::pair<int64_t, FastSample>> held_;  // before the trigger, with their ns times
  int32_t kept_ = 0;
  int64_t skipped_ = 0;
  int64_t first_ns_ = 0, last_ns_ = 0;
  int64_t last_read_ns_ = 0;
  int64_t taken_ = 0;
};

// Reads the slots of `r` once for a sample: stamps t0 and t1 around it.
void read_fast_sample(DriverHost& host, NsClock& clock, const Slots& slots, double x[3],
                      bool read[3], int64_t& t0, int64_t& t1);

// A board-timed capture: start, poll, read.
class BoardCapture {
 public:
  // DV_ACQ_OK or the driver's error (then nothing started). With a
  // trigger output, the driver is told it first; a refusal of it starts
  // nothing, and a refused capture takes the setting back.
  int32_t start(DriverHost& host, const FastRequest& r);
  // One look at the driver's state; reads the block into `out` once it has
  // finished. False once finished (done or failed).
  bool poll(DriverHost& host, std::vector<FastSample>& out);
  void stop(DriverHost& host);
  FastStatus status() const { return status_; }

 private:
  // The rows the driver holds from row delivered_ on (its optional
  // cacqflux), into `out`, while the capture runs.
  void take_flow(DriverHost& host, std::vector<FastSample>& out);
  // Row k of the channels' arrays as a sample.
  FastSample row(const std::vector<std::vector<double>>& t,
                 const std::vector<std::vector<double>>& v, size_t k) const;

  FastRequest r_;
  int32_t delivered_ = 0;          // rows handed over so far
  std::vector<int32_t> channels_;  // distinct channels captured
  int list_channel_[3] = {-1, -1, -1};  // index into channels_ per list
  FastStatus status_;
};

}  // namespace dravilo
