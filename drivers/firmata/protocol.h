// The Firmata 2.x protocol as the stock StandardFirmata sketch speaks it
// at 57600 baud: the reader of what the board sends (analog and digital
// reports, the protocol version, sysex replies), the meaning of its
// capability and analog-mapping replies, and the messages the driver
// sends. Plain C++: the port thread feeds the reader, the fuzz target and
// the tests feed it bytes directly.
//
// Bytes on the wire: a byte with its top bit set starts a message, data
// bytes carry 7 bits each.
//   0xE0|ch lsb msb       analog report of analog input ch (14 bits)
//   0x90|port lsb msb     digital report of port (8 pins, 8 bits)
//   0xF9 major minor      protocol version
//   0xF0 cmd data... 0xF7 sysex: 0x79 firmware name and version, 0x6C
//                         capabilities, 0x6A analog mapping
// A data byte outside a message, a message cut short by the next command
// byte, an unknown command, and a sysex longer than kMaxSysex are junk:
// counted and left out, never read as a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dravilo::firmata {

constexpr size_t kMaxSysex = 1024;
constexpr int kBaud = 57600;

// Pin modes of the capability reply and of the "set pin mode" message.
enum PinMode : uint8_t {
  kInput = 0,
  kOutput = 1,
  kAnalog = 2,
  kPwm = 3,
};

struct Message {
  enum Kind { analog, digital, version, sysex } kind;
  int channel = 0;          // analog input, or digital port
  int value = 0;            // 14 bits
  std::vector<uint8_t> data;  // sysex: its command byte, then its data
};

class PacketReader {
 public:
  // Feeds bytes; calls on_message(const Message&) for each complete one.
  template <typename F>
  void feed(const uint8_t* p, size_t n, F&& on_message) {
    for (size_t i = 0; i < n; ++i)
      if (step(p[i])) on_message(static_cast<const Message&>(msg_));
  }
  uint64_t junk() const { return junk_; }
  uint64_t messages() const { return messages_; }
  void reset();

 private:
  bool step(uint8_t b);

  uint8_t command_ = 0;  // 0: between messages
  size_t need_ = 0;
  uint8_t data_[2] = {};
  size_t have_ = 0;
  bool in_sysex_ = false;
  bool sysex_too_long_ = false;
  Message msg_{Message::analog, 0, 0, {}};
  uint64_t junk_ = 0;
  uint64_t messages_ = 0;
};

// What the firmware reply (sysex 0x79) says: "StandardFirmata.ino" 2.4.
struct Firmware {
  int major = 0, minor = 0;
  std::string name;
};
bool parse_firmware(const std::vector<uint8_t>& sysex, Firmware* out);

// A pin of the capability reply: the modes it offers (bit per mode) and,
// from the analog mapping, its analog input number (-1 none).
struct Pin {
  uint32_t modes = 0;
  int analog = -1;
  bool has(PinMode m) const { return modes >> m & 1u; }
};
// The capability reply (sysex 0x6C) as pins 0, 1, 2 …; false when malformed.
bool parse_capabilities(const std::vector<uint8_t>& sysex, std::vector<Pin>* pins);
// The analog mapping reply (sysex 0x6A) onto pins; false when malformed.
bool parse_analog_mapping(const std::vector<uint8_t>& sysex, std::vector<Pin>* pins);

// Messages to the board.
std::string query_firmware();                    // F0 79 F7
std::string query_capabilities();                // F0 6B F7
std::string query_analog_mapping();              // F0 69 F7
std::string set_pin_mode(int pin, PinMode mode);  // F4 pin mode
std::string report_analog(int channel, bool on);  // C0|ch 0/1
std::string report_digital(int port, bool on);    // D0|port 0/1
std::string digital_port(int port, int bits);     // 90|port lsb msb
std::string analog_write(int pin, int value);     // E0|pin lsb msb (pin < 16)
std::string sampling_interval(int ms);            // F0 7A lsb msb F7

}  // namespace dravilo::firmata
