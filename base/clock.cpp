/*
 * Reads the system's wall and monotonic clocks as milliseconds. The two counted readings each
 * subtract a whole second stored by their first call under its own once_flag; the Unix reading
 * needs no origin.
 */
#include "base/clock.h"

#include <sys/time.h>
#include <time.h>

#include <mutex>

namespace dravilo {

namespace {

class SystemClock : public Clock {
 public:
  int32_t now_ms() override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Only whole seconds are stored, so a first reading at 5.250 s gives 250, not 0.
    std::call_once(wall_once_, [&] { wall_origin_ = tv.tv_sec; });
    const int64_t ms = int64_t(tv.tv_sec - wall_origin_) * 1000 + tv.tv_usec / 1000;
    return static_cast<int32_t>(ms);
  }

  int64_t unix_ms() override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  }

  int64_t monotonic_ms() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::call_once(mono_once_, [&] { mono_origin_ = ts.tv_sec; });
    return int64_t(ts.tv_sec - mono_origin_) * 1000 + ts.tv_nsec / 1000000;
  }

 private:
  std::once_flag wall_once_, mono_once_;
  time_t wall_origin_ = 0;
  time_t mono_origin_ = 0;
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace dravilo
