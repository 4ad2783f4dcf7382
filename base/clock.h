// Two clocks behind one interface.
//
// - now_ms(): the millisecond clock of the formulas: wall-clock
//   milliseconds counted from the whole second of the program's first
//   reading, as a 32-bit integer. The formula function TSEC reads it.
// - unix_ms(): the same wall clock as milliseconds since 1970-01-01 UTC,
//   for the date (the formula function TDATE) and the random seed.
// - monotonic_ms(): milliseconds of the monotonic clock, counted from the
//   whole second of its first reading. Runs, ticks and the acquisition
//   engine are timed on it, so that a step of the wall clock (a time
//   server, the user setting the date) changes nothing in a run.
//
// Code that uses time takes a Clock& so that tests can run a whole
// acquisition in microseconds with a fake clock.
#pragma once

#include <cstdint>

namespace dravilo {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int32_t now_ms() = 0;
  virtual int64_t monotonic_ms() = 0;
  virtual int64_t unix_ms() = 0;
};

// The real clock, one for the whole process (one origin for everybody).
// Safe to read from any thread.
Clock& system_clock();

// A clock that only moves when told to. set() and advance() move both
// clocks together; step_wall() moves the wall clock alone, as a time
// server or the user would. Its wall clock's origin is 1970-01-01 00:00:00
// UTC until set_unix_ms() places the present elsewhere; unix_ms() then
// moves with now_ms().
class FakeClock : public Clock {
 public:
  explicit FakeClock(int32_t start_ms = 0) : ms_(start_ms), mono_(start_ms) {}
  int32_t now_ms() override { return ms_; }
  int64_t monotonic_ms() override { return mono_; }
  int64_t unix_ms() override { return unix_origin_ + ms_; }
  void set(int32_t ms) { ms_ = ms; mono_ = ms; }
  void advance(int32_t ms) { ms_ += ms; mono_ += ms; }
  void step_wall(int32_t ms) { ms_ += ms; }
  // The wall clock reads `ms` since 1970 now (now_ms() is unchanged).
  void set_unix_ms(int64_t ms) { unix_origin_ = ms - ms_; }

 private:
  int32_t ms_;
  int64_t mono_;
  int64_t unix_origin_ = 0;
};

}  // namespace dravilo
