// Channels of the Arduino driver and the board's wire protocol (see
// channels.h for the bytes on the wire).
#include "drivers/arduino/channels.h"

#include <limits>

#include "base/numtext.h"
#include "dravilo_driver_export.h"

namespace dravilo::arduino {

namespace {

constexpr char kCR = '\r';

// Board pins, in channel order.
constexpr int kBinaryInputPins[4] = {2, 4, 7, 8};
constexpr int kAnalogOutputPins[4] = {3, 5, 6, 9};
constexpr int kBinaryOutputPins[4] = {10, 11, 12, 13};

// Channel names, exactly as the host lists them (spaces included: the
// integer name of analog output 0 has a space before "(PWM)", its d name
// has none).
const char* const kBinaryInputNames[4] = {"EB0 br 2", "EB1 br 4", "EB2 br 7", "EB3 br8"};
const char* const kAnalogOutputNames[4] = {"SA 0..255 (PWM) br3", "SA 0..255(PWM) br5",
                                           "SA 0..255(PWM) br6", "SA 0..255(PWM) br9"};
const char* const kAnalogOutputDNames[4] = {"SA 0..255(PWM) br3", "SA 0..255(PWM) br5",
                                            "SA 0..255(PWM) br6", "SA 0..255(PWM) br9"};
const char* const kBinaryOutputNames[4] = {"SB0 br. 10", "SB1 br11", "SB2 br 12",
                                           "SB3 br 13 (diode)"};
constexpr uint32_t kAnalogInputs = 6;

const char* const kAuthor = "les contributeurs de Dravilo";

}  // namespace

int binary_input_pin(uint32_t n) { return n < 4 ? kBinaryInputPins[n] : 0; }
int analog_output_pin(uint32_t n) { return n < 4 ? kAnalogOutputPins[n] : -1; }
int binary_output_pin(uint32_t n) { return n < 4 ? kBinaryOutputPins[n] : 0; }

std::string ea_command(uint32_t n) {
  // One character whose code is 48 + n: the digit for 0..9, then ":" ";"
  // and on through the code table; the line carries bytes, so the code
  // keeps its low 8 bits.
  return std::string("EA") + static_cast<char>((48 + n) & 0xFF) + kCR;
}

std::string ead_command(uint32_t n) { return "EA" + std::to_string(n) + kCR; }

std::string eb_command(uint32_t n) { return "EB" + std::to_string(binary_input_pin(n)) + kCR; }

std::string sa_command(uint32_t n, int32_t v) {
  int pin = analog_output_pin(n);
  if (pin < 0) return "";
  return "SA" + std::to_string(pin) + std::to_string(v) + kCR;
}

std::string sb_command(uint32_t n, int32_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("SB") + kHex[binary_output_pin(n)] + (v == 1 ? '1' : '0') + kCR;
}

int64_t reply_integer(const std::string& reply) { return text_to_int(reply); }

bool board_reading(const std::string& reply, bool ended, int* value) {
  if (!ended || reply.empty() || reply.size() > 4) return false;
  int v = 0;
  for (char c : reply) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 1023) return false;
  *value = v;
  return true;
}

int32_t whole_number(double v) { return dv_round(v); }

std::string title_text(Variant v) { return v == Variant::plain ? "Arduino 9600" : "Arduino"; }

std::string detail_text(Variant v) {
  if (v == Variant::plain)
    return std::string("Pilote pour Arduino lumo9600, par ") + kAuthor + ", le 21 avril 2011";
  return std::string("Arduino 2009, par ") + kAuthor + ", le 23 février 2011";
}

std::string nea_text(uint32_t n) { return n < kAnalogInputs ? "EA" + std::to_string(n) : ""; }
std::string nead_text(uint32_t n) { return n < kAnalogInputs ? nea_text(n) + " (V)" : ""; }
std::string neb_text(uint32_t n) { return n < 4 ? kBinaryInputNames[n] : ""; }
std::string nsa_text(uint32_t n) { return n < 4 ? kAnalogOutputNames[n] : ""; }
std::string nsad_text(uint32_t n) { return n < 4 ? kAnalogOutputDNames[n] : ""; }
std::string nsb_text(uint32_t n) { return n < 4 ? kBinaryOutputNames[n] : ""; }

bool Channels::reading(const std::string& command, int* value) {
  std::string reply = link_.exchange(command);
  // No reply at all (no port, a silent board) is the link state's to tell.
  bad_reply_ = false;
  if (reply.empty() && !link_.line_ended()) return false;
  bad_reply_ = !board_reading(reply, link_.line_ended(), value);
  return !bad_reply_;
}

int32_t Channels::ea(int32_t ch) {
  int v = 0;
  return reading(ea_command(channel(ch)), &v) ? v : 0;
}

double Channels::ead(int32_t ch) {
  int v = 0;
  if (reading(ead_command(channel(ch)), &v)) return static_cast<double>(v) * 5.0 / 1024.0;
  // No answer reads 0 as it always has (the link state marks it); a reply
  // that is no reading is never a number.
  return bad_reply_ ? std::numeric_limits<double>::quiet_NaN() : 0.0;
}

int32_t Channels::eb(int32_t ch) {
  link_.discard_input();
  link_.send(eb_command(channel(ch)));
  int byte = link_.read_byte(kReplyTimeoutMs, /*skip_line_ends=*/true);
  return byte > 0 ? 1 : 0;
}

int32_t Channels::sa(int32_t ch, int32_t v) {
  analog_memory_ = v;
  link_.send(sa_command(channel(ch), v));
  return static_cast<int16_t>(v / 2);
}

double Channels::sad(int32_t ch, double v) {
  double_memory_ = v;
  return sa(ch, whole_number(v)) / 2.0;
}

int32_t Channels::sb(int32_t ch, int32_t v) {
  uint32_t n = channel(ch);
  int32_t value = static_cast<int32_t>(static_cast<uint32_t>(v) & width_.char_mask);
  link_.send(sb_command(n, value));
  if (n >= kBinarySlots) return static_cast<int16_t>(value);
  binary_table_[n] = static_cast<int16_t>(value);
  return binary_table_[n];
}

int32_t Channels::rsa(int32_t) const { return static_cast<int16_t>(analog_memory_); }

double Channels::rsad(int32_t) const { return double_memory_; }

int32_t Channels::rsb(int32_t ch) const {
  uint32_t n = channel(ch);
  return n < kBinarySlots ? binary_table_[n] : 0;
}

}  // namespace dravilo::arduino
