// The board's command parser: turns the bytes that arrive on the serial
// line into one action per complete command line. Plain C++ with no
// Arduino header, so that the same code runs on the board and in the
// host's unit tests.
//
// Command lines (CR is 13, LF is 10; either ends a line):
//
//   "EA" c            analog read. c = '0'..'5' reads analog input c - '0'
//                     and answers its 10-bit value in decimal + LF; any
//                     other text after "EA" ("EA9", "EA12", "EA:") answers
//                     "0" + LF. The driver sends a second CR after the
//                     line: it is an empty line and is ignored.
//   "EB" pin          digital read of pin (decimal): pins 2, 4, 7, 8 answer
//                     one raw byte, 0 or 1; any other pin answers the byte 0
//                     so the driver never waits for nothing.
//   "SA" d value      PWM on pin d (one digit: 3, 5, 6 or 9), value in
//                     decimal with an optional sign, clamped to 0..255.
//                     No answer. Other pins are ignored.
//   "SB" h level      pin h (one upper-case hex digit: A..D are pins 10..13)
//                     set high for level '1', low for '0'. No answer. Any
//                     other pin (0, the serial pins 0 and 1, the inputs and
//                     PWM pins) is ignored.
//
// Answers end with one LF, not CR LF: the driver stops reading at the
// first line end and discards what is left only when it sends its next
// command. At 9600 baud a second line-end byte is still on the wire then
// (it comes a millisecond later), lands after the discard and is taken as
// the next, empty, answer: every read made right after another would read
// 0 and the replies would shift by one.
//
// Empty lines, unknown commands, malformed or truncated ones give no action
// and no answer. A line longer than the buffer is dropped whole, up to and
// including its line end.
#ifndef DRAVILO_BOARD_PROTOCOL_H
#define DRAVILO_BOARD_PROTOCOL_H

#include <stdint.h>

namespace board {

enum ActionKind : uint8_t {
  kNone = 0,       // nothing to do
  kAnalogRead,     // answer analogRead(pin) in decimal + LF
  kAnalogZero,     // answer "0" + LF (EA with an unknown input)
  kDigitalRead,    // answer one raw byte: digitalRead(pin), 0 or 1
  kDigitalZero,    // answer the raw byte 0 (EB with a pin that is no input)
  kPwmWrite,       // analogWrite(pin, value), value already 0..255
  kDigitalWrite    // digitalWrite(pin, value), value 0 or 1
};

struct Action {
  ActionKind kind;
  uint8_t pin;     // analog input number for kAnalogRead, else the pin
  uint8_t value;   // kPwmWrite: 0..255; kDigitalWrite: 0 or 1
};

// The end of an answer line.
const char kLineEnd = '\n';

// Pin tables of the board, shared by the sketch's start-up and the parser.
const uint8_t kDigitalInputs[4] = {2, 4, 7, 8};
const uint8_t kPwmOutputs[4] = {3, 5, 6, 9};
const uint8_t kDigitalOutputs[4] = {10, 11, 12, 13};
const uint8_t kAnalogInputs = 6;

inline bool in_table(const uint8_t* table, uint8_t pin) {
  for (uint8_t i = 0; i < 4; ++i)
    if (table[i] == pin) return true;
  return false;
}

// Reads the whole of text[0..len) as an optionally signed decimal number.
// Gives false when it is not one (empty, no digits, other characters).
// The value saturates at +-100000, far outside what any command needs, so
// long digit runs cannot overflow.
inline bool parse_decimal(const char* text, uint8_t len, int32_t* out) {
  uint8_t i = 0;
  bool negative = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == len) return false;
  int32_t v = 0;
  for (; i < len; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    if (v < 100000) v = v * 10 + (c - '0');
  }
  if (v > 100000) v = 100000;
  *out = negative ? -v : v;
  return true;
}

// The action of one complete line (without its line end).
inline Action parse_line(const char* line, uint8_t len) {
  Action none = {kNone, 0, 0};
  if (len < 3) return none;  // empty line, or a command without argument
  const char* arg = line + 2;
  uint8_t alen = static_cast<uint8_t>(len - 2);
  if (line[0] == 'E' && line[1] == 'A') {
    if (alen == 1 && arg[0] >= '0' && arg[0] < '0' + kAnalogInputs) {
      Action a = {kAnalogRead, static_cast<uint8_t>(arg[0] - '0'), 0};
      return a;
    }
    Action a = {kAnalogZero, 0, 0};
    return a;
  }
  if (line[0] == 'E' && line[1] == 'B') {
    int32_t pin;
    if (!parse_decimal(arg, alen, &pin) || arg[0] == '-' || arg[0] == '+') return none;
    if (pin < 256 && in_table(kDigitalInputs, static_cast<uint8_t>(pin))) {
      Action a = {kDigitalRead, static_cast<uint8_t>(pin), 0};
      return a;
    }
    Action a = {kDigitalZero, 0, 0};
    return a;
  }
  if (line[0] == 'S' && line[1] == 'A') {
    if (arg[0] < '0' || arg[0] > '9') return none;
    uint8_t pin = static_cast<uint8_t>(arg[0] - '0');
    int32_t v;
    if (!in_table(kPwmOutputs, pin) || !parse_decimal(arg + 1, alen - 1, &v)) return none;
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    Action a = {kPwmWrite, pin, static_cast<uint8_t>(v)};
    return a;
  }
  if (line[0] == 'S' && line[1] == 'B') {
    if (alen != 2 || (arg[1] != '0' && arg[1] != '1')) return none;
    uint8_t pin;
    if (arg[0] >= 'A' && arg[0] <= 'F')
      pin = static_cast<uint8_t>(arg[0] - 'A' + 10);
    else
      return none;  // digits 0..9 are the serial, input and PWM pins
    if (!in_table(kDigitalOutputs, pin)) return none;
    Action a = {kDigitalWrite, pin, static_cast<uint8_t>(arg[1] - '0')};
    return a;
  }
  return none;
}

// Gathers bytes into lines. feed() gives the action of the line that the
// byte ends, kNone for every other byte.
class LineReader {
 public:
  static const uint8_t kCapacity = 20;  // longest real command: "SA9-2147483648"

  LineReader() : len_(0), overflow_(false) {}

  Action feed(char c) {
    if (c == '\r' || c == '\n') {
      Action a = {kNone, 0, 0};
      if (!overflow_) a = parse_line(buf_, len_);
      len_ = 0;
      overflow_ = false;
      return a;
    }
    if (len_ < kCapacity)
      buf_[len_++] = c;
    else
      overflow_ = true;
    Action none = {kNone, 0, 0};
    return none;
  }

 private:
  char buf_[kCapacity];
  uint8_t len_;
  bool overflow_;
};

}  // namespace board

#endif  // DRAVILO_BOARD_PROTOCOL_H
