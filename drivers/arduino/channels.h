// Channels of the Arduino driver and the board's wire protocol: which
// board pin each channel is, the command line each operation sends, how
// replies are read, the output memories, and the channel names and texts.
//
// Wire format (every byte is ASCII; CR is 13, LF is 10):
//
//   analog read, ea(n)        'E' 'A' chr(48+n) CR  + CR added by the exchange
//                             ea(2):  45 41 32 0D 0D
//   analog read, ead(n)       'E' 'A' <n in decimal> CR  + CR of the exchange
//                             ead(12): 45 41 31 32 0D 0D
//      the board answers one line: the reading 0..1023 in decimal (one to
//      four digits), ended by CR and/or LF; outer spaces allowed. The port
//      turns CR into LF; line ends before the first other byte are skipped
//      (the late LF of a CR LF answer), the line ends at the next LF.
//      Within 1000 ms, or the reading is 0 (no answer). Any other reply (a
//      sign, letters, a number beyond 1023, a line cut off by the time-out)
//      is no reading: ead gives NaN, ea 0, and the link state says "no
//      answer" until the next good reply, so the run stores a missing point.
//   binary read, eb(n)        'E' 'B' <pin in decimal> CR
//                             eb(1):  45 42 34 0D
//      the board answers ONE raw byte: 0x00 for low, anything else for high
//      (a CR or LF byte is passed over: the late end of an earlier line).
//   analog output, sa(n, v)   'S' 'A' <pin digit> <v in decimal, '-' if < 0> CR
//                             sa(1, 128): 53 41 35 31 32 38 0D
//   binary output, sb(n, v)   'S' 'B' <pin as one upper-case hex digit> '1'|'0' CR
//                             sb(3, 1): 53 42 44 31 0D     sb(0, 0): 53 42 41 30 0D
//      nothing is read after SA or SB; whatever the board says then stays
//      in the input until the next read command discards it.
//
// Pins: analog inputs 0..5 are the board's A0..A5; binary inputs 0..3 are
// pins 2, 4, 7, 8; analog (PWM) outputs 0..3 are pins 3, 5, 6, 9; binary
// outputs 0..3 are pins 10, 11, 12, 13 (13 carries the board's LED).
#pragma once

#include <cstdint>
#include <string>

#include "drivers/arduino/link.h"

namespace dravilo::arduino {

// The width of a build: the bits of a channel number it keeps, and the
// bits of sb's value (its character width).
struct Width {
  uint32_t channel_mask;
  uint32_t char_mask;
};
constexpr Width kWideBuild{0xFFFF, 0xFFFF};  // drv_arduino: 16-bit texts
constexpr Width kAnsiBuild{0xFF, 0xFF};      // drv_arduino_ansi: 8-bit texts

// Number of slots of the binary output table: outputs 0 to 8.
constexpr uint32_t kBinarySlots = 9;

// Pin codes. A binary input or binary output number outside 0..3 gives
// pin code 0; analog_output_pin gives -1 outside 0..3 (nothing is sent).
int binary_input_pin(uint32_t n);
int analog_output_pin(uint32_t n);
int binary_output_pin(uint32_t n);

// The command lines, each ending with its CR (the exchange of ea and ead
// adds one more when it sends).
std::string ea_command(uint32_t n);   // "EA" + chr((48 + n) & 255) + CR
std::string ead_command(uint32_t n);  // "EA" + decimal n + CR
std::string eb_command(uint32_t n);   // "EB" + decimal pin + CR
std::string sa_command(uint32_t n, int32_t v);  // "SA" + pin digit + v + CR; "" for n > 3
std::string sb_command(uint32_t n, int32_t v);  // "SB" + hex pin + "1"/"0" + CR

// A reply line read as a whole number (blanks and tabs skipped, optional
// sign, "$" hex, "%" binary or decimal; no digits gives 0), wrapping in 64
// bits.
int64_t reply_integer(const std::string& reply);

// The board's reading in a reply line (outer spaces already removed): true
// with the value for one to four decimal digits of at most 1023 that
// `ended` at a line end; false for anything else.
bool board_reading(const std::string& reply, bool ended, int* value);

// The double family's conversion of a double to a whole number (dv_round
// of the driver interface): narrowed to float, rounded half away from zero
// in float; NaN and values beyond the 32-bit range give INT32_MIN. sad
// makes its value whole with it before handing it to sa.
int32_t whole_number(double v);

// The texts of the driver, in UTF-8 (every character is Latin-1).
enum class Variant { plain, std_or_c };
std::string title_text(Variant v);
std::string detail_text(Variant v);

// The names of channel n ("" for a channel the driver does not have).
std::string nea_text(uint32_t n);
std::string nead_text(uint32_t n);
std::string neb_text(uint32_t n);
std::string nsa_text(uint32_t n);
std::string nsad_text(uint32_t n);
std::string nsb_text(uint32_t n);

// The channel operations over a link, with the driver's memories (all zero
// at the start). Channel numbers arrive as 32-bit arguments and keep the
// build's low bits. The double family is generated around these by the
// export macros of the driver interface (exports.cpp).
class Channels {
 public:
  Channels(serial::Link& link, Width width) : link_(link), width_(width) {}

  int32_t ea(int32_t ch);
  double ead(int32_t ch);
  int32_t eb(int32_t ch);
  int32_t sa(int32_t ch, int32_t v);
  double sad(int32_t ch, double v);
  // Above output 8 there is no slot: the command still goes out (pin code
  // 0) and the result is v, but nothing is stored, and rsb gives 0 there.
  int32_t sb(int32_t ch, int32_t v);
  int32_t rsa(int32_t ch) const;
  double rsad(int32_t ch) const;
  int32_t rsb(int32_t ch) const;

  // The state of the link, as the optional link-state export gives it:
  // 0 the board answers, 1 no answer to the last exchange (or a reply that
  // was no reading), 2 no port.
  int32_t etat() const {
    int32_t s = static_cast<int32_t>(link_.state());
    return s == 0 && bad_reply_ ? 1 : s;
  }

  std::string nea(int32_t ch) const { return nea_text(channel(ch)); }
  std::string nead(int32_t ch) const { return nead_text(channel(ch)); }
  std::string neb(int32_t ch) const { return neb_text(channel(ch)); }
  std::string nsa(int32_t ch) const { return nsa_text(channel(ch)); }
  std::string nsad(int32_t ch) const { return nsad_text(channel(ch)); }
  std::string nsb(int32_t ch) const { return nsb_text(channel(ch)); }

 private:
  uint32_t channel(int32_t ch) const { return static_cast<uint32_t>(ch) & width_.channel_mask; }

  serial::Link& link_;
  // The reading of an ea/ead exchange: true with the value; false (and
  // bad_reply_ set) for a reply that is no reading, and for none.
  bool reading(const std::string& command, int* value);

  Width width_;
  bool bad_reply_ = false;      // the last analog read's reply was no reading
  int32_t analog_memory_ = 0;   // last v of sa, any channel
  double double_memory_ = 0.0;  // last v of sad, any channel
  int16_t binary_table_[kBinarySlots] = {};  // last v of sb, per output 0..8
};

}  // namespace dravilo::arduino
