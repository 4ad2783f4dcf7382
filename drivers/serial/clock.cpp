// Time for the serial link (see clock.h).
#include "drivers/serial/clock.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace dravilo::serial {

namespace {

// A negative time becomes zero, since the system calls refuse a negative timespec. 1500000 us
// gives 1 s and 500000000 ns.
timespec to_timespec(int64_t us) {
  if (us < 0) us = 0;
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

class SystemLinkClock : public LinkClock {
 public:
  int64_t now_us() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep_us(int64_t us) override {
    if (us <= 0) return;
    timespec ts = to_timespec(us);
    // nanosleep leaves the remaining time in ts, so a sleep cut by a signal resumes with the rest
    // and does not start over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  short wait_readable(int fd, int64_t us) override {
    pollfd p{fd, POLLIN, 0};
    timespec ts = to_timespec(us);
    // A time-out, a signal and an error all come back as 0.
    if (ppoll(&p, 1, &ts, nullptr) <= 0) return 0;
    return p.revents;
  }
};

}  // namespace

LinkClock& system_link_clock() {
  static SystemLinkClock clock;
  return clock;
}

void ManualClock::sleep_us(int64_t us) {
  if (us <= 0) return;
  now_ += us;
  slept_ += us;
}

short ManualClock::wait_readable(int fd, int64_t us) {
  pollfd p{fd, POLLIN, 0};
  int64_t grace_us = static_cast<int64_t>(grace_ms_) * 1000;
  // The real wait is the shorter of the two times: with a grace of 20 ms, a silent one-second wait
  // costs 20 ms but moves now_ by 1000000. Input found leaves now_ alone.
  timespec ts = to_timespec(us < grace_us ? us : grace_us);
  if (ppoll(&p, 1, &ts, nullptr) > 0 && p.revents) return p.revents;
  if (us > 0) now_ += us;
  return 0;
}

}  // namespace dravilo::serial
