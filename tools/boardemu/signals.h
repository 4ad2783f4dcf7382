// The voltages boardemu plays on the analog inputs, as functions of the
// emulated clock, so that a capture can be checked against the exact
// signal. Times are board seconds since the emulator started; voltages
// are millivolts, clamped to 0..5000 where the ADC reads them.
#pragma once

#include <math.h>

#include <string>
#include <utility>
#include <vector>

namespace boardemu {

struct Signal {
  enum Kind { kConstant, kSine, kSquare, kRc, kRamp, kTable };
  Kind kind = kConstant;
  // kConstant: a = mV. kSine: a = Hz, b = amplitude, c = offset, d = phase
  // in degrees. kSquare: a = Hz, b = low, c = high, d = duty in %.
  // kRamp: a = mV at t0, b = mV per second, c = t0.
  double a = 0, b = 0, c = 0, d = 0;
  // kTable: (seconds, mV) in rising time order, joined by straight lines,
  // held before the first and after the last.
  std::vector<std::pair<double, double>> table;
  // kRc: an output pin through R to a capacitor on the input. The pin's
  // level sets the target (low or high mV); the voltage moves towards it
  // with the time constant tau (seconds) from v0 at the change time t0.
  int pin = 0;
  double tau = 1, low = 0, high = 5000, v0 = 0, t0 = 0, target = 0;

  double at(double t) const {
    switch (kind) {
      case kConstant: return a;
      case kSine: return c + b * sin(2 * M_PI * a * t + d * M_PI / 180);
      case kSquare: {
        double phase = a * t - floor(a * t);
        return phase < d / 100 ? c : b;
      }
      case kRc: return t <= t0 ? v0 : target + (v0 - target) * exp(-(t - t0) / tau);
      case kRamp: return a + b * (t - c);
      case kTable: {
        if (table.empty()) return 0;
        if (t <= table.front().first) return table.front().second;
        for (size_t i = 1; i < table.size(); ++i) {
          if (t <= table[i].first) {
            const auto& p = table[i - 1];
            const auto& q = table[i];
            return p.second + (q.second - p.second) * (t - p.first) / (q.first - p.first);
          }
        }
        return table.back().second;
      }
    }
    return 0;
  }

  // The RC input's pin changed level at time t.
  void pin_changed(double t, bool level) {
    v0 = at(t);
    t0 = t;
    target = level ? high : low;
  }

  // The millivolts the ADC is given.
  int millivolts(double t) const {
    double v = at(t);
    if (!(v > 0)) return 0;
    if (v > 5000) return 5000;
    return int(lround(v));
  }
};

}  // namespace boardemu
