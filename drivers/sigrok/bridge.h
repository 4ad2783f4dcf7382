// The bridge from the driver interface to libsigrok: one device of any
// sigrok hardware driver (a USB multimeter, an oscilloscope, a data logger,
// the "demo" device), its analog channels, their latest values from a
// continuous acquisition, and block captures at the device's own sample
// rate with the trigger applied here.
//
// Threads. Every libsigrok session runs in the bridge's own thread, on a
// GLib main context of its own, so that nothing of it runs on the
// program's main loop. The calls of the interface (latest values, capture
// state, capture reads) only read what that thread left under a mutex and
// return at once. Opening, scanning and closing run on the caller's thread.
//
// Values. A channel that has sent nothing yet, or whose last value is not
// a finite number, reads as a missing value (NaN), never as a number made
// up by the bridge.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sigrok/capture_window.h"

struct sr_context;
struct sr_dev_inst;
struct sr_dev_driver;
struct sr_channel;
struct sr_session;
struct sr_datafeed_packet;

namespace dravilo::sigrok {

// A device found by a scan.
struct FoundDevice {
  std::string driver;       // the sigrok driver's name ("demo", "uni-t-ut61e")
  std::string description;  // vendor, model and connection, for the dialog
  std::string device;         // what open() takes to open this very device
};

// The names of sigrok's hardware drivers, sorted.
std::vector<std::string> driver_names();

// Scans with `driver` ("" for every driver; slow: each probes its ports)
// and gives what it found. `conn` ("" none): the connection option
// (a serial port such as "/dev/ttyUSB0", a USB address "1.5").
std::vector<FoundDevice> scan(const std::string& driver, const std::string& conn = "");

// Ends libsigrok's context (and the threads of the USB library it holds),
// once every Bridge is closed: before the driver library is unloaded, so
// that nothing of libsigrok runs on when the library goes.
void release_context();

// One analog channel of the open device.
struct AnalogChannel {
  std::string name;  // sigrok's channel name ("A0", "P1")
  std::string unit;  // as sigrok writes the quantity's unit ("V DC"), once known
};


class Bridge {
 public:
  Bridge();
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Opens the device named by `device` ("demo", "demo:analog_channels=2",
  // "fx2lafw:conn=1.5": a driver name, then options key=value separated by
  // colons, as scan() gives them), keeps its analog channels, starts the
  // continuous acquisition and waits up to `learn_ms` for a first value of
  // each channel, so that the units are known. False (and no device) when
  // the string names no driver or no device was found or opened.
  bool open(const std::string& device, int learn_ms = 1000);
  void close();
  bool is_open() const { return sdi_ != nullptr; }
  const std::string& model() const { return model_; }

  // The analog channels, in the device's order.
  std::vector<AnalogChannel> channels() const;
  // The latest value of analog channel `i`; NaN when none (yet) or no
  // such channel.
  double latest(size_t i) const;
  // Milliseconds since the last value of any channel arrived (a large
  // number when none ever did).
  int64_t ms_since_last_value() const;

  // Sample rates the device accepts: whether it can be set at all, and the
  // highest one (Hz). A device whose rate cannot be set (most multimeters)
  // reports on its own clock.
  bool rate_settable() const { return rate_settable_; }
  uint64_t max_rate() const { return max_rate_; }

  // Block capture (see the driver interface's capture functions, whose
  // arguments these take after the checks of the export layer). Channel
  // numbers are indexes into channels().
  int32_t capture_start(const std::vector<int>& channels, int32_t count, double interval,
                        int trig_index, int32_t edge, double level, int32_t pretrigger,
                        double timeout);
  CaptureState capture_state(int32_t* progress) const;
  int32_t capture_read(int channel, double* times, double* values, int32_t max) const;
  CaptureState capture_stop();

 private:
  struct Capture;
  struct Channel;
  void run_session(bool for_capture);
  void start_session(bool for_capture);
  void stop_session();
  static void on_packet(const sr_dev_inst* sdi, const sr_datafeed_packet* packet, void* self);
  void packet(const sr_datafeed_packet* packet);
  void capture_samples(size_t channel, const float* v, size_t n);
  void back_to_live_locked();

  sr_context* ctx_ = nullptr;
  sr_dev_inst* sdi_ = nullptr;
  std::string model_;
  bool rate_settable_ = false;
  uint64_t max_rate_ = 0;
  uint64_t continuous_rate_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Channel> channels_;          // under mu_
  int64_t last_value_ms_ = -1;             // under mu_
  std::unique_ptr<Capture> capture_;       // under mu_

  enum class Mode { continuous, capture, quit };
  Mode mode_ = Mode::continuous;           // under mu_
  // Under mu_: the running session is a capture's, started for the capture
  // numbered session_generation_ (a session still ending after its capture
  // was replaced feeds nothing to the new one).
  bool capture_session_ = false;
  uint64_t session_generation_ = 0;
  uint64_t generations_ = 0;
  std::thread thread_;
  sr_session* session_ = nullptr;          // under mu_ while the thread runs
  std::atomic<bool> session_running_{false};
};

}  // namespace dravilo::sigrok
