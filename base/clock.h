// The millisecond clock: wall-clock milliseconds counted from the whole
// second of the program's first reading, as a 32-bit integer. Runs take
// whole seconds of it as their time base and the formula function TSEC
// reads it. Code that uses it takes a Clock& so that tests can run a whole
// acquisition in microseconds with a fake clock.
#pragma once

#include <cstdint>

namespace dravilo {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int32_t now_ms() = 0;
};

// The real clock, one for the whole process (one origin for everybody).
Clock& system_clock();

// A clock that only moves when told to.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int32_t start_ms = 0) : ms_(start_ms) {}
  int32_t now_ms() override { return ms_; }
  void set(int32_t ms) { ms_ = ms; }
  void advance(int32_t ms) { ms_ += ms; }

 private:
  int32_t ms_;
};

}  // namespace dravilo
