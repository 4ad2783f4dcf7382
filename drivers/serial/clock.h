// Time for the serial link: a monotonic clock, a sleep, and the one wait
// the link makes on its port (poll for input). Everything the link does
// with time goes through a LinkClock, so that a test can run a one-second
// time-out, a two-second settle wait or a reopen schedule in microseconds
// with a ManualClock.
//
// This is not the program's millisecond clock (base/clock.h, wall-clock
// time of the runs): the link only measures intervals.
#pragma once

#include <cstdint>

namespace dravilo::serial {

class LinkClock {
 public:
  virtual ~LinkClock() = default;
  // Monotonic time in microseconds, from any origin.
  virtual int64_t now_us() = 0;
  // Sleeps `us` microseconds (nothing for 0 or less).
  virtual void sleep_us(int64_t us) = 0;
  // Waits until `fd` has input, hangs up or fails, or `us` microseconds
  // have passed; gives poll()'s revents, 0 on time-out. A time-out may
  // come early (a signal): callers check the time again.
  virtual short wait_readable(int fd, int64_t us) = 0;
};

// The steady clock, nanosleep and ppoll. One for the whole process.
LinkClock& system_link_clock();

// A clock that moves only when slept on, waited on, or told to. Its wait
// looks at the descriptor for real, but for at most `grace_ms` real
// milliseconds (bytes written a moment ago to a pty may still be on their
// way); when nothing is there it moves its time on by the whole wait.
// For tests: a board that is silent costs `grace_ms` of real time, not a
// second.
class ManualClock : public LinkClock {
 public:
  explicit ManualClock(int64_t start_us = 0, int grace_ms = 20)
      : now_(start_us), grace_ms_(grace_ms) {}
  int64_t now_us() override { return now_; }
  void sleep_us(int64_t us) override;
  short wait_readable(int fd, int64_t us) override;

  void advance_ms(int64_t ms) { now_ += ms * 1000; }
  // Total time slept through sleep_us, in microseconds.
  int64_t slept_us() const { return slept_; }

 private:
  int64_t now_;
  int grace_ms_;
  int64_t slept_ = 0;
};

}  // namespace dravilo::serial
