// The "Flux texte" driver's core: a serial device that prints lines of
// numbers, read by a thread of its own (port_thread.h) through the line
// reader (line_reader.h), with the latest value of every channel for the
// readings and a block capture of the next lines (block_capture.h). No
// GTK here: the port dialog comes in as a function.
//
// Time of a sample: its line's arrival (the time its last byte was read),
// or, when the user named a time column, that column's value in
// milliseconds (millis() of the sketch). Readings go stale: a channel
// whose last value is older than kStaleMs, or than kStalePeriods times the
// sketch's last line period when it prints more slowly (a sensor read
// every few seconds; the shorter of its last two gaps, so that one stall
// does not make the next one slow to show), reads as missing (NaN), and the link state says "no
// answer", so that a sketch that stopped printing shows as such and never
// as its last number.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/serial/link.h"
#include "drivers/texte/block_capture.h"
#include "drivers/texte/line_reader.h"
#include "drivers/texte/port_thread.h"

namespace dravilo::texte {

constexpr int kStaleMs = 1000;
constexpr double kStalePeriods = 2.5;
// Bytes that come this soon after the port opened were on their way
// already: the line they end was cut into, and is dropped. (A board that
// restarts when its port opens speaks only later, so its first line, the
// names line maybe, is kept.)
constexpr int kCutInMs = 100;
constexpr int kDefaultBaud = 9600;
constexpr int32_t kMostSamples = 100000;
// The shortest capture interval offered: lines come when the sketch prints
// them; a shorter interval keeps every line.
constexpr double kShortestInterval = 0.0001;

// The speeds offered, 9600 to 2000000 baud.
const std::vector<int>& speeds();

// The 42 candidates of the port dialog's proposal, those of every serial
// driver: /dev/ttyUSB0 .. 20, /dev/ttyACM0 .. 20.
using serial::default_candidates;

// What the port dialog gives: the path ("" closed), the speed, the time
// column's name ("" none).
struct PortChoice {
  std::string path;
  int baud = kDefaultBaud;
  std::string time_column;
};

// The dialog: its message ("disponibles : |/dev/ttyACM0"), the proposed
// path; gives the choice.
using PortDialog = std::function<PortChoice(const std::string& message, const std::string& proposal)>;

class Stream {
 public:
  explicit Stream(serial::LinkClock& clock = serial::system_link_clock());
  ~Stream();

  // Loading: probe, dialog, open at the chosen speed; the error box
  // through open_failed. Then waits up to `first_line_ms` for the first
  // sample so that the channel list has its names, and starts the thread.
  void load(const PortDialog& dialog,
            const std::function<void(const std::string&, int)>& open_failed,
            int first_line_ms = 2500);
  // For tests: the path and speed without a dialog.
  void open(const PortChoice& choice, int first_line_ms = 2500);
  void close();

  // The channels found so far (at least one name: "valeur 1").
  std::string name(int32_t ch) const;
  size_t channels() const;
  double read(int32_t ch) const;
  // DV_ETAT_*: lost (no port), no answer (nothing for kStaleMs), ok.
  int32_t state() const;

  int32_t limits(int32_t n, double* shortest, int32_t* most) const;
  int32_t capture_start(const CaptureRequest& r);
  BlockCapture& capture() { return capture_; }

  // What the reader counted: lines read as samples, lines dropped as too
  // long.
  uint64_t samples() const;
  uint64_t dropped() const;
  int baud() const { return baud_; }

  // Feeds bytes as if received at `now_us` (the port thread's callback;
  // the fuzz target).
  void received(const char* data, size_t n, int64_t now_us);

 private:
  void line(const std::string& text, int64_t now_us);
  double now_s() const;
  // How old a value may be, in µs (with mutex_ held).
  int64_t stale_us() const;

  serial::LinkClock& clock_;
  std::unique_ptr<serial::Link> link_;
  std::unique_ptr<PortThread> thread_;
  mutable std::mutex mutex_;
  std::condition_variable first_;
  LineCutter cutter_;
  ChannelTable table_;
  std::vector<double> latest_;
  std::vector<int64_t> latest_us_;
  std::string time_column_;
  int64_t opened_us_ = 0;
  bool first_bytes_ = true;   // none received since the port opened
  bool skip_to_end_ = false;  // dropping a line cut into
  int baud_ = kDefaultBaud;
  uint64_t samples_ = 0;
  int64_t last_sample_us_ = 0;
  int64_t period_us_ = 0;  // the shorter of the last two gaps between samples
  int64_t last_gap_us_ = 0;
  BlockCapture capture_;
};

}  // namespace dravilo::texte
