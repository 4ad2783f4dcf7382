// The capture functions of the PC-system driver under one naming variant,
// and what the capture tests share: reading a channel's block back,
// waiting for a capture's end, comparing with exact values.
#pragma once

#include <math.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravilo_driver.h"
#include "loaded_driver.h"

namespace systempc_test {

// The capture functions of one naming variant ("", "std" or "c").
struct Api {
  drvtest::DriverFn<dv_cacqlim_fn> lim;
  drvtest::DriverFn<dv_cacqdebut_fn> debut;
  drvtest::DriverFn<dv_cacqetat_fn> etat;
  drvtest::DriverFn<dv_cacqlire_fn> lire;
  drvtest::DriverFn<dv_cacqarret_fn> arret;
};

inline Api api(drvtest::LoadedDriver& d, const std::string& v) {
  return {d.fn<dv_cacqlim_fn>(v + "acqlim"), d.fn<dv_cacqdebut_fn>(v + "acqdebut"),
          d.fn<dv_cacqetat_fn>(v + "acqetat"), d.fn<dv_cacqlire_fn>(v + "acqlire"),
          d.fn<dv_cacqarret_fn>(v + "acqarret")};
}

// One channel's samples as read back.
struct Block {
  int32_t n = -1;
  std::vector<double> t, v;
};

inline Block read(const Api& a, int32_t ch, int32_t room) {
  Block b;
  b.t.assign(room, NAN);
  b.v.assign(room, NAN);
  b.n = a.lire(ch, b.t.data(), b.v.data(), room);
  return b;
}

// Polls the state until the capture is over. Every capture here lasts
// a few seconds at most; one still running after a minute never ends (a
// trigger never seen), and gives -1 instead of hanging the test.
inline int32_t wait_end(const Api& a, int32_t* progress = nullptr) {
  int32_t dummy = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    const int32_t s = a.etat(progress ? progress : &dummy);
    if (s != DV_ACQ_ATTENTE && s != DV_ACQ_CAPTURE && s != DV_ACQ_TRANSFERT) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  a.arret();
  return -1;
}

// `x` rounded to a double. On the x87 a computed value may be held with
// more precision than a double until it is stored; the driver's samples
// are stored doubles, so every expected value is compared as one too.
inline double stored(double x) {
  volatile double v = x;
  return v;
}

// Every time is exactly (i - pre) dt, in seconds.
inline ::testing::AssertionResult times_on_grid(const Block& b, int64_t dt, int32_t pre) {
  for (int32_t i = 0; i < b.n; ++i)
    if (b.t[i] != stored((double)((i - pre) * dt) / 1e9))
      return ::testing::AssertionFailure() << "time " << i << " is " << b.t[i];
  return ::testing::AssertionSuccess();
}

}  // namespace systempc_test
