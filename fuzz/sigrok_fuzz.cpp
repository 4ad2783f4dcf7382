// The sigrok driver's capture window fed any stream a device could send:
// the capture's settings from the first bytes, then packets of any
// channel, any length and any values (NaN, infinities, huge numbers),
// arriving at any times, with a stop at any moment. Checks what the
// program relies on: never more than `count` samples, every captured
// channel the same length, times at exact steps with 0 at the trigger.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/sigrok/capture_window.h"

using dravilo::sigrok::CaptureSettings;
using dravilo::sigrok::CaptureState;
using dravilo::sigrok::CaptureWindow;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <class T>
  T get() {
    T v{};
    const size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

void check(const CaptureWindow& w, const CaptureSettings& settings) {
  if (w.state() != CaptureState::done && w.state() != CaptureState::done_timeout) return;
  const size_t n = w.values(0).size();
  if (n > size_t(settings.count)) abort();
  for (int c = 0; c < settings.channels; ++c) {
    if (w.values(c).size() != n || w.times(c).size() != n) abort();
    if (settings.dt > 0)
      for (size_t i = 0; i < n; ++i)
        if (w.times(c)[i] != double(int64_t(i) - settings.pretrigger) * settings.dt) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  CaptureSettings settings;
  settings.channels = 1 + r.get<uint8_t>() % 4;
  settings.count = 1 + int32_t(r.get<uint16_t>() % 2000);
  settings.edge = r.get<uint8_t>() % 3;
  settings.pretrigger = settings.edge ? int32_t(r.get<uint16_t>() % uint32_t(settings.count)) : 0;
  settings.trigger = r.get<uint8_t>() % settings.channels;
  settings.level = double(r.get<float>());
  settings.deadline_ms = (r.get<uint8_t>() & 1) ? int64_t(r.get<uint8_t>()) : -1;
  settings.dt = (r.get<uint8_t>() & 1) ? 0.001 : 0.0;
  int64_t now = 0;
  CaptureWindow w(settings, now);
  std::vector<float> buf;
  while (r.n > 0) {
    const uint8_t op = r.get<uint8_t>();
    if (op == 0xff) {
      w.stop();
      check(w, settings);
      continue;
    }
    now += r.get<uint8_t>();
    const size_t len = r.get<uint8_t>() % 64;
    buf.resize(len);
    for (float& f : buf) f = r.get<float>();
    w.add(op % (settings.channels + 1), buf.data(), len, now);  // one channel too many, too
    if (w.taken() > settings.count) abort();
    check(w, settings);
  }
  return 0;
}
