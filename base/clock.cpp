#include "base/clock.h"

#include <sys/time.h>

namespace dravilo {

namespace {

class SystemClock : public Clock {
 public:
  int32_t now_ms() override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    if (!started_) {
      origin_ = tv.tv_sec;
      started_ = true;
    }
    const int64_t ms = int64_t(tv.tv_sec - origin_) * 1000 + tv.tv_usec / 1000;
    return static_cast<int32_t>(ms);
  }

 private:
  bool started_ = false;
  time_t origin_ = 0;
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace dravilo
