// The demonstration driver's synthetic signals and its block capture.
// Each signal is a function of a time on the driver's own clock, in whole
// nanoseconds, so that a program-timed read (ead) and a capture of the
// same channel give the same value for the same instant, and a test can
// compute every sample exactly.
#pragma once

#include <stdint.h>

#include "dravilo_driver.h"

namespace systempc {

// The synthetic inputs are d-family channels kFirstSynthetic ... +4, after
// the clock and memory channels.
constexpr int kFirstSynthetic = 4;
constexpr int kSyntheticCount = 5;
extern const char* const kSyntheticNames[kSyntheticCount];

// Signal `index` (0 sine, 1 square, 2 RC, 3 damped, 4 the RC circuit that
// binary output 1 drives) at time t_ns >= 0. The last one depends on the
// times output 1 changed: call rc_output() first, so that a switch at a
// capture's trigger that is due by now has been made.
double synthetic(int index, int64_t t_ns);

// The driver's clock: nanoseconds since its first reading.
int64_t clock_ns();

// Binary output 1, which charges (1) or discharges (0) the capacitor of
// synthetic input 4 through its resistor. set_rc_output switches it now,
// on the driver's clock; rc_output reads its level back. Both first bring
// a capture up to the clock, so that a switch at its trigger comes before.
void set_rc_output(int level);
int rc_output();
// The capacitor's voltage now (ead 8), after the same bringing up.
double rc_voltage();

// Block capture of the synthetic channels (the five optional functions),
// and the output switched at the trigger of the next capture (acqsortie).
int32_t capture_limits(int32_t nchannels, double* shortest, int32_t* most);
int32_t capture_start(int32_t nchannels, const int32_t* channels, int32_t count, double interval,
                      int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                      double timeout);
int32_t capture_state(int32_t* progress);
int32_t capture_read(int32_t channel, double* times, double* values, int32_t max);
int32_t capture_stop();
int32_t capture_output(int32_t output, int32_t level);

}  // namespace systempc
