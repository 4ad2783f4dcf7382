// The Firmata driver's core: a board running StandardFirmata (or any
// Firmata 2.x firmware) on a serial port at 57600 baud, read by a port
// thread (drivers/texte/port_thread.h) through the packet reader
// (protocol.h). No GTK: the port dialog and the boxes come in as
// functions.
//
// Connection: the firmware query is sent (again every 250 ms) until the
// board names its firmware; then the capability and analog-mapping
// queries give the channel lists. A board that sends anything else for
// kNotFirmataMs after its first byte, or nothing at all for
// kSilentMs, is not a Firmata board: the driver says so (not_firmata())
// and every reading is missing.
//
// Channels, from the board's answer:
//   ead / nead   analog inputs "A0 (V)" …: pins with the analog mode, in
//                the order of their analog number; 10 bits on a 5 V
//                reference (both settable), the latest report of the
//                board, missing when older than kStaleMs
//   eb / neb     digital inputs "D2" …: pins with the input mode and no
//                analog mode; the pin is made an input, its port reported
//   sb / nsb     digital outputs "D2" …: pins with the output mode and no
//                analog mode; the pin is made an output
//   sad / nsad   PWM outputs "D3 PWM (V)" …: 0 to the reference in volts
//                as a duty cycle of 0 .. 255
// Captures: the board reports the chosen analog inputs (only those) every
// sampling interval (whole milliseconds); a sample is stamped on the
// board's interval: one interval after the one before, or, after a gap of
// more than three intervals and 50 ms (reports lost), by the arrival time
// rounded to the interval. The trigger is looked for on the computer
// (drivers/texte/block_capture.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/firmata/protocol.h"
#include "drivers/serial/link.h"
#include "drivers/texte/block_capture.h"
#include "drivers/texte/port_thread.h"

namespace dravilo::firmata {

constexpr int kStaleMs = 1000;
constexpr int kNotFirmataMs = 500;
constexpr int kSilentMs = 3000;
constexpr int kDefaultIntervalMs = 19;  // StandardFirmata's own
constexpr int32_t kMostSamples = 100000;

enum class Connection { waiting, firmata, not_firmata, silent, no_port };

class Board {
 public:
  explicit Board(serial::LinkClock& clock = serial::system_link_clock());
  ~Board();

  // Opens `path` at 57600 baud and connects (waits at most kSilentMs +
  // a little, returns as soon as the board's answer is complete or it is
  // found not to be Firmata).
  void open(const std::string& path);
  void close();
  Connection connection() const;
  // The board's firmware, "StandardFirmata.ino 2.4", "" before it said.
  std::string firmware() const;
  // A sentence for the user when the board is not a Firmata board ("" if
  // it is), with what it sent instead.
  std::string problem() const;
  const std::string& path() const { return path_; }

  void set_reference(double volts) { reference_ = volts; }

  std::string nead(int32_t ch) const;
  std::string neb(int32_t ch) const;
  std::string nsb(int32_t ch) const;
  std::string nsad(int32_t ch) const;
  double ead(int32_t ch);
  int32_t eb(int32_t ch);
  int32_t sb(int32_t ch, int32_t v);
  double sad(int32_t ch, double v);
  int32_t state() const;

  int32_t limits(int32_t n, double* shortest, int32_t* most) const;
  int32_t capture_start(const texte::CaptureRequest& r);
  int32_t capture_state(int32_t* progress);
  int32_t capture_read(int32_t ch, double* t, double* v, int32_t max);
  int32_t capture_stop();
  // The shortest interval for n channels, in ms: the sketch's own limit
  // (10 ms up to StandardFirmata 2.4, 1 ms from 2.5 on: its
  // MINIMUM_SAMPLING_INTERVAL; measured on the emulated board in bench/),
  // and the wire's room for three bytes per channel and sample.
  int shortest_ms(int n) const;

  // Feeds bytes as if received at `now_us` (the port thread; fuzzing).
  void received(const uint8_t* data, size_t n, int64_t now_us);

 private:
  void message(const Message& m, int64_t now_us);
  void send(const std::string& bytes);
  // Waits (at most ms) until pred holds, with mutex_ held by `lock`.
  template <typename P>
  bool wait(std::unique_lock<std::mutex>& lock, int ms, P pred);
  int analog_pin(int32_t ch) const;  // with mutex_ held
  void end_capture_reports();        // with mutex_ held

  serial::LinkClock& clock_;
  std::unique_ptr<serial::Link> link_;
  std::unique_ptr<texte::PortThread> thread_;
  std::string path_;
  double reference_ = 5.0;
  int resolution_ = 1024;  // 10 bits: volts = report * reference / 1024, as the Arduino driver

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  PacketReader reader_;
  Connection connection_ = Connection::no_port;
  Firmware firmware_;
  bool have_firmware_ = false, have_capabilities_ = false, have_mapping_ = false;
  int64_t first_byte_us_ = 0;
  std::string foreign_;  // the first bytes of a board that is not Firmata
  std::vector<Pin> pins_;
  std::vector<int> analog_pins_, input_pins_, output_pins_, pwm_pins_;
  std::vector<int> mode_;            // per pin: the mode last set (-1 unknown)
  std::vector<int> port_out_;        // per port: output bits
  std::vector<int> port_in_;         // per port: last reported bits (-1 none)
  std::vector<int> analog_value_;    // per analog number: latest report
  std::vector<int64_t> analog_us_;   // and its time
  std::vector<bool> reporting_;      // per analog number
  int64_t last_message_us_ = 0;

  texte::BlockCapture capture_;
  bool capturing_ = false;
  std::vector<int32_t> capture_channels_;  // analog numbers
  std::vector<double> capture_values_;
  int capture_last_ = -1;      // the highest analog number captured
  double capture_interval_ = 0;
  int64_t capture_prev_us_ = 0;
  int64_t capture_k_ = -1;
  std::vector<bool> saved_reporting_;
};

}  // namespace dravilo::firmata
