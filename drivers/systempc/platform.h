// What the PC-system driver needs from the system it runs on. The channels
// and memories (systempc.cpp) are the same everywhere; platform_linux.cpp
// and platform_windows.cpp supply these few functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dravilo_driver.h"

namespace systempc {

// Local wall-clock date and time, broken down.
struct LocalTime {
  int year, month, day;       // month 1..12, day 1..31
  int hour, minute, second;   // second 0..59 (60 on a leap second)
};
LocalTime local_time();

// The millisecond counter: since the first reading (Linux, whole second of
// that reading taken as origin) or since the system started (Windows).
int64_t milliseconds();

// A monotonic clock in nanoseconds from an arbitrary origin, for the
// synthetic signals and the block capture.
int64_t monotonic_ns();

// Binary output n set to v: drives the CD tray on Windows, nothing on Linux.
void binary_output(dv_channel n, dv_channel v);

// A modal box with one OK button; returns when the user has closed it.
// Both texts are UTF-8.
void message_box(const char* title, const char* text);

// The buffer every returned text is written into (kTextUnits units). It
// lives from load to unload.
constexpr size_t kTextUnits = 128;
dv_char* text_buffer();

}  // namespace systempc
